/*
 * Checks the encoder against a fake embeddings object that counts how often each operation is
 * reached. One test drives all the paths in sequence, so its counters add up and the order of its
 * steps matters. Coroutines are driven to completion by `run`.
 */
#include "vemo_ruva/router/aurelio_semantic_router/encoders/langchain_encoder.hpp"

#include <gtest/gtest.h>

#include "vemo_core/errors.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::encoders {
namespace {

using vemo_core::Embedding;
using vemo_core::List;

class CountingEmbeddings : public vemo_lm_framework::Embeddings {
 public:
  std::vector<Embedding> embed_documents(const List& docs) override {
    ++sync_calls;
    running_a_loop = vemo_core::EventLoop::running_in_this_thread();
    if (fail) throw vemo_core::ValueError("bad input");
    // The two operations give different vectors, {1, 2} here and {3} in the async one, so a
    // swapped call would show.
    return std::vector<Embedding>(docs.size(), Embedding{1, 2});
  }
  vemo_core::Task<std::vector<Embedding>> aembed_documents(List docs) override {
    ++async_calls;
    co_return std::vector<Embedding>(docs.size(), Embedding{3});
  }
  int sync_calls = 0;
  int async_calls = 0;
  bool fail = false;
  bool running_a_loop = false;
};

TEST(LangchainEmbeddingsEncoder, CallsEachOperationsCounterpart) {
  auto embeddings = std::make_shared<CountingEmbeddings>();
  LangchainEmbeddingsEncoder encoder(embeddings);
  EXPECT_EQ(encoder.name, "langchain-embeddings-encoder");
  EXPECT_EQ(encoder.score_threshold, 0.5);
  const auto from_a_coroutine = [&]() -> vemo_core::Task<std::vector<Embedding>> { co_return encoder(List{"a"}); };
  EXPECT_EQ(vemo_testing::run(from_a_coroutine()), (std::vector<Embedding>{{1, 2}}));
  EXPECT_TRUE(embeddings->running_a_loop);  // on the caller's own thread and loop
  EXPECT_EQ(vemo_testing::run(encoder.acall(List{"a", "b"})).size(), 2u);
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([&] { vemo_testing::run(encoder.acall(List{"a"}, {{"x", 1}})); }),
            "LangchainEmbeddingsEncoder.acall() got an unexpected keyword argument 'x'");
  // One, not two: the call with `x` was refused before it reached the embeddings object.
  EXPECT_EQ(embeddings->async_calls, 1);
  embeddings->fail = true;
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { encoder(List{"a"}); }), "bad input");
  // The failing call counts too, since `sync_calls` rises before the throw: one success plus one
  // failure.
  EXPECT_EQ(embeddings->sync_calls, 2);
}

}  // namespace
}  // namespace vemo_ruva::router::aurelio_semantic_router::encoders
