/*
 * Runs the embedding client against local HTTP servers, checking both the requests it sends and
 * how it reads the replies. Small cases use a scripted service with prepared answers, whose
 * recorded requests are compared literally. The batching case uses a fake that computes each
 * answer from the request, so that order and batch limits are tested over hundreds of texts.
 */
#include "vemo_inference/google_em_invoker.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "vemo_testing/http_server.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scripted_http_service.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"

namespace vemo_inference {
namespace {

using namespace std::chrono_literals;
using vemo_core::List;
using vemo_core::Value;
using vemo_testing::HttpAnswer;
using vemo_testing::ScriptedHttpService;

GoogleEMInvoker invoker_for(const ScriptedHttpService& service) {
  EndpointSettings endpoint;
  // The version segment belongs to the base URL, since the client appends just the model resource
  // and the method.
  endpoint.base_url = service.base_url() + "/v1beta";
  return GoogleEMInvoker("em-key", "gemini-embedding-001", vemo_core::RetryConfig(), std::move(endpoint));
}

// The first call must use embedContent and the second batchEmbedContents, matching the order of
// the prepared answers. The value 3 in the first answer also checks that a whole number is read as
// a floating-point one.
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

// batchEmbedContents as the service answers it: at most 100 requests per call, each naming the model of the URL;
// the text "t<n>" embeds as [n].
class FakeGeminiEmbeddings {
 public:
  FakeGeminiEmbeddings()
      : server_([this](httplib::Server& s) {
          s.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        }) {}

  std::string base_url() const { return server_.base_url() + "/v1beta"; }
  // The path and the number of texts of every call, in the order they came.
  std::vector<std::pair<std::string, std::size_t>> calls() const {
    // Requests are handled on the server's threads while the test reads from its own, so the list
    // is copied under the lock.
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Answers in the shape of a Google error body with status 400, so a request that breaks a rule
  // surfaces as a failed call in the test.
  static void refuse(httplib::Response& res, const std::string& message) {
    res.status = 400;
    res.set_content(
        vemo_core::to_json(vemo_core::Dict{
            {"error", vemo_core::Dict{{"code", 400}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}}),
        "application/json");
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    const std::string suffix = ":batchEmbedContents";
    const std::string prefix = "/v1beta/";
    const List requests = vemo_core::parse_json(req.body)["requests"].as_list();
    {
      // The call is recorded before any check, so refused requests show up in calls() too. The
      // lock covers just this step and is not held while the answer is built.
      std::lock_guard lock(mutex_);
      calls_.emplace_back(req.path, requests.size());
    }
    if (!req.path.starts_with(prefix) || !req.path.ends_with(suffix)) return refuse(res, "unknown method");
    // Cuts the model resource out of the path:
    // "/v1beta/models/gemini-embedding-001:batchEmbedContents" leaves
    // "models/gemini-embedding-001", the form each request must repeat.
    const std::string model = req.path.substr(prefix.size(), req.path.size() - prefix.size() - suffix.size());
    if (requests.size() > 100) {
      return refuse(res, "* BatchEmbedContentsRequest.requests: at most 100 requests can be in one batch\n");
    }
    List embeddings;
    for (const Value& request : requests) {
      if (request["model"] != Value(model)) return refuse(res, "Model in request must match the model in the URL");
      const std::string text = request["content"]["parts"][0]["text"].as_str();
      // Dropping the leading letter turns "t42" into the embedding [42], so a misplaced result is
      // visible in its value.
      embeddings.append(vemo_core::Dict{{"values", List{std::stod(text.substr(1))}}});
    }
    res.set_content(vemo_core::to_json(vemo_core::Dict{{"embeddings", embeddings}}), "application/json");
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::size_t>> calls_;
  // Members are destroyed in reverse order, so the server goes before the mutex and the list that
  // its handler touches.
  vemo_testing::HttpServer server_;  // last: its handler uses the members above
};

// The sizes lie around the limit: 250 needs several batches, 100 fills one exactly, and 101 spills
// a single text into a second. Text i must come back as [i], which would fail if batches were
// joined in another order.
TEST(GoogleEMInvoker, SendsAtMostAHundredTextsPerCallAndKeepsTheirOrder) {
  FakeGeminiEmbeddings service;
  EndpointSettings endpoint;
  endpoint.base_url = service.base_url();
  GoogleEMInvoker invoker("em-key", "gemini-embedding-001", vemo_core::RetryConfig(), endpoint);
  for (const std::size_t n : {std::size_t{250}, std::size_t{100}, std::size_t{101}}) {
    SCOPED_TRACE(n);
    List texts;
    std::vector<Embedding> expected;
    for (std::size_t i = 0; i < n; ++i) {
      texts.append("t" + std::to_string(i));
      expected.push_back({static_cast<double>(i)});
    }
    EXPECT_EQ(vemo_testing::run(invoker.invoke(texts)), expected);
  }
  const std::string path = "/v1beta/models/gemini-embedding-001:batchEmbedContents";
  // The six entries are the three runs in sequence: 100, 100 and 50 for 250 texts, 100 for 100,
  // then 100 and 1 for 101. No empty batch follows the exact fit.
  EXPECT_EQ(service.calls(), (std::vector<std::pair<std::string, std::size_t>>{
                                 {path, 100}, {path, 100}, {path, 50}, {path, 100}, {path, 100}, {path, 1}}));
}

// Both spellings must give the same URLs and the same model in the batch body, with the prefix
// present once and not doubled.
TEST(GoogleEMInvoker, TakesTheModelNameWithOrWithoutItsPrefix) {
  for (const char* model : {"text-embedding-004", "models/text-embedding-004"}) {
    SCOPED_TRACE(model);
    ScriptedHttpService service({HttpAnswer::json(R"({"embedding": {"values": [1]}})"),
                                 HttpAnswer::json(R"({"embeddings": [{"values": [2]}]})")});
    EndpointSettings endpoint;
    endpoint.base_url = service.base_url() + "/v1beta";
    GoogleEMInvoker invoker("em-key", model, vemo_core::RetryConfig(), endpoint);
    vemo_testing::run(invoker.invoke(Value("a")));
    vemo_testing::run(invoker.invoke(List{"b"}));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1beta/models/text-embedding-004:embedContent");
    EXPECT_EQ(requests[1].target, "/v1beta/models/text-embedding-004:batchEmbedContents");
    EXPECT_EQ(requests[1].body,
              R"({"requests": [{"model": "models/text-embedding-004", "content": {"parts": [{"text": "b"}]}}]})");
  }
}

// The order of the calls matters. Bytes are refused without using up an answer, so the list of two
// gets the first reply, which holds one embedding, and the single text gets the second, whose
// value is a text and no number.
TEST(GoogleEMInvoker, RefusesBytesAndRepliesOfTheWrongShape) {
  ScriptedHttpService service(
      {HttpAnswer::json(R"({"embeddings": [{"values": [1.0]}]})"), HttpAnswer::json(R"({"embedding": {"values": ["x"]}})")});
  GoogleEMInvoker invoker = invoker_for(service);
  EXPECT_THROW(vemo_testing::run(invoker.invoke(Value(vemo_core::Bytes("png")))), vemo_core::ValueError);
  EXPECT_THROW(vemo_testing::run(invoker.invoke(List{"a", "b"})), vemo_core::ValueError);
  EXPECT_THROW(vemo_testing::run(invoker.invoke(Value("a"))), vemo_core::ValueError);
  // Two requests for three failing calls show that the bytes never left the client.
  EXPECT_EQ(service.requests().size(), 2u);
  // Both prepared answers are used up by now; an empty list needs none because it sends nothing.
  EXPECT_TRUE(vemo_testing::run(invoker.invoke(List())).empty());
}

}  // namespace
}  // namespace vemo_inference
