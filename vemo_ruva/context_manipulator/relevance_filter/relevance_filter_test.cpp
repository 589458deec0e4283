/*
 * Tests the input checks and the hand-over that the base class does for each relevance filter. Two
 * small subclasses stand in for real filters: one records what reaches it, the other calls the
 * base body. Both are driven through `run`, so the checks come before `filter` as they do in use.
 */
#include "vemo_ruva/context_manipulator/relevance_filter/relevance_filter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <type_traits>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_ruva::context_manipulator::relevance_filter {
namespace {

using vemo_core::Chunk;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Set;
using vemo_core::Task;
using vemo_core::Value;

static_assert(std::is_abstract_v<BaseRelevanceFilter>);

class RecordingFilter : public BaseRelevanceFilter {
 public:
  // Stays empty until `filter` is called, which shows whether a run got past the checks.
  std::optional<List> chunks;
  std::string query;
  Task<List> filter(List chunks_, std::string query_) override {
    chunks = chunks_;
    query = query_;
    co_return List();
  }
};

class CallsUp : public BaseRelevanceFilter {
 public:
  // An abstract method can still have a body, reached only by a qualified call like this one.
  Task<List> filter(List chunks, std::string query) override { return BaseRelevanceFilter::filter(chunks, query); }
};

constexpr const char* CHUNKS_MESSAGE = "The input kwargs must include a 'chunks' key of type list[Chunk].";
constexpr const char* QUERY_MESSAGE =
    "The input kwargs must include a 'query' key of type str and it should not be empty.";

TEST(BaseRelevanceFilter, RejectsInvalidInputsWithTheFirstFailingMessage) {
  const Value chunk = std::make_shared<Chunk>("a");
  struct Case {
    Kwargs inputs;
    const char* message;
  };
  // The case with a Set and a blank query fails both checks and expects the chunks message, which
  // fixes their order.
  const Case cases[] = {
      {{{"chunks", List{chunk}}, {"query", "   "}}, QUERY_MESSAGE},
      {{{"chunks", List{chunk}}}, QUERY_MESSAGE},
      {{{"chunks", List{chunk}}, {"query", Value()}}, QUERY_MESSAGE},
      {{{"chunks", Set{"a"}}, {"query", " "}}, CHUNKS_MESSAGE},
      {{{"chunks", List{1}}, {"query", "q"}}, CHUNKS_MESSAGE},
      {{{"query", "q"}}, CHUNKS_MESSAGE},
  };
  for (const Case& c : cases) {
    RecordingFilter filter;
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(filter.run(c.inputs)); }),
              c.message);
    EXPECT_FALSE(filter.chunks);
  }
}

TEST(BaseRelevanceFilter, HandsOnTheListAndTheQueryUnchanged) {
  const List chunks;
  RecordingFilter filter;
  // The extra input `event_emitter` must not make the run fail.
  vemo_testing::run(filter.run({{"chunks", chunks}, {"query", " q "}, {"event_emitter", 1}}));
  ASSERT_TRUE(filter.chunks);
  // Tests identity, so an equal copy of the list would not pass.
  EXPECT_TRUE(filter.chunks->is(chunks));
  EXPECT_EQ(filter.query, " q ");
}

TEST(BaseRelevanceFilter, TheAbstractBodyRaisesNotImplemented) {
  CallsUp filter;
  EXPECT_EQ(vemo_testing::message_of<vemo_core::NotImplementedError>([&] {
              vemo_testing::run(filter.run({{"chunks", List()}, {"query", "q"}}));
            }),
            "");
}

}  // namespace
}  // namespace vemo_ruva::context_manipulator::relevance_filter
