#include "vemo_inference/google_em_invoker.hpp"

#include <gtest/gtest.h>

#include "vemo_testing/run.hpp"
#include "vemo_testing/scripted_http_service.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_inference {
namespace {

using namespace std::chrono_literals;
using vemo_core::List;
using vemo_core::Value;
using vemo_testing::HttpAnswer;
using vemo_testing::ScriptedHttpService;

GoogleEMInvoker invoker_for(const ScriptedHttpService& service) {
  EndpointSettings endpoint;
  endpoint.base_url = service.base_url() + "/v1beta";
  return GoogleEMInvoker("em-key", "gemini-embedding-001", vemo_core::RetryConfig(), std::move(endpoint));
}

TEST(GoogleEMInvoker, EmbedsOneTextOrABatchInOrder) {
  ScriptedHttpService service({HttpAnswer::json(R"({"embedding": {"values": [0.1, -0.2, 3]}})"),
                               HttpAnswer::json(R"({"embeddings": [{"values": [1.0]}, {"values": [2.0]}]})")});
  GoogleEMInvoker invoker = invoker_for(service);
  EXPECT_EQ(vemo_testing::run(invoker.invoke(Value("hello"))), (Embedding{0.1, -0.2, 3.0}));
  EXPECT_EQ(vemo_testing::run(invoker.invoke(List{"a", "b"})), (std::vector<Embedding>{{1.0}, {2.0}}));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1beta/models/gemini-embedding-001:embedContent");
  EXPECT_EQ(requests[0].body, R"({"content": {"parts": [{"text": "hello"}]}})");
  EXPECT_EQ(requests[1].target, "/v1beta/models/gemini-embedding-001:batchEmbedContents");
  EXPECT_EQ(requests[1].body,
            R"({"requests": [{"model": "models/gemini-embedding-001", "content": {"parts": [{"text": "a"}]}}, )"
            R"({"model": "models/gemini-embedding-001", "content": {"parts": [{"text": "b"}]}}]})");
  for (const auto& request : requests) EXPECT_EQ(request.header("x-goog-api-key"), "em-key");
}

TEST(GoogleEMInvoker, RefusesBytesAndRepliesOfTheWrongShape) {
  ScriptedHttpService service(
      {HttpAnswer::json(R"({"embeddings": [{"values": [1.0]}]})"), HttpAnswer::json(R"({"embedding": {"values": ["x"]}})")});
  GoogleEMInvoker invoker = invoker_for(service);
  EXPECT_THROW(vemo_testing::run(invoker.invoke(Value(vemo_core::Bytes("png")))), vemo_core::ValueError);
  EXPECT_THROW(vemo_testing::run(invoker.invoke(List{"a", "b"})), vemo_core::ValueError);
  EXPECT_THROW(vemo_testing::run(invoker.invoke(Value("a"))), vemo_core::ValueError);
  EXPECT_EQ(service.requests().size(), 2u);
  EXPECT_TRUE(vemo_testing::run(invoker.invoke(List())).empty());
}

}  // namespace
}  // namespace vemo_inference
