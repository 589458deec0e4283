/*
 * Runs the encoder against local HTTP servers and checks the payloads, headers, vectors and errors
 * that result. `FakeTEI` picks its answer from the document text and records each request, so a
 * test chooses a behaviour by its words and then reads back what was sent. Its handlers can run at
 * the same time, which is why the records sit behind a mutex and the finished count is atomic. A
 * separate echo server covers an error answer that repeats the key.
 */
#include "vemo_ruva/router/aurelio_semantic_router/encoders/tei_encoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_testing/echo_server.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"
#include "vemo_testing/run.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::encoders {
namespace {

using vemo_core::Embedding;
using vemo_core::List;

// A text-embeddings-inference endpoint: POST /embed {"inputs": "<text>", ...} answers [[...]]. The text picks the
// answer: "slow" waits, "empty" answers [], "garbled" is not JSON, "fail" is a 500; other texts embed as
// [length, 1].
class FakeTEI {
 public:
  FakeTEI()
      : server_([this](httplib::Server& s) {
          s.Post("/embed", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        }) {}
  std::string url() const { return server_.base_url() + "/embed"; }
  // Returns a copy made under the lock, since a handler may still be appending on a server thread.
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }
  std::atomic<int> finished{0};

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    const std::string text = vemo_core::parse_json(req.body).as_dict().at("inputs").as_str();
    {
      // The lock covers just the recording. Holding it through the pause below would make a slow
      // request block the others, and the tests need them to overtake it.
      std::lock_guard lock(mutex_);
      bodies_.push_back(req.body);
      authorizations_.push_back(req.get_header_value("Authorization"));
    }
    if (text == "slow") server_.pause(std::chrono::milliseconds(300));
    if (text == "empty") {
      res.set_content("[]", "application/json");
    } else if (text == "garbled") {
      res.set_content("<html>", "text/html");
    } else if (text == "fail") {
      res.status = 500;
      res.set_content(R"({"error": "model crashed"})", "application/json");
    } else {
      // The second row is a decoy: `hi` answers [[2, 1], [9, 9]], and a caller reading beyond
      // element 0 would show 9s.
      res.set_content("[[" + std::to_string(text.size()) + ", 1], [9, 9]]", "application/json");
    }
    ++finished;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::vector<std::string> authorizations_;
  // Declared last so that it is built after the members its handler uses and destroyed before
  // them.
  vemo_testing::HttpServer server_;
};

TEST(TEIEncoder, OneRequestPerDocumentInDocumentOrder) {
  FakeTEI tei;
  TEIEncoder encoder(tei.url());
  EXPECT_EQ(encoder.name, "tei-encoder");
  EXPECT_EQ(encoder.huggingface_api_key, "<empty>");
  // "slow" answers last; the vectors still follow the documents. Only element 0 of each answer is used.
  EXPECT_EQ(vemo_testing::run(encoder.acall(List{"slow", "hi", "hey"}, {{"ignored", 1}})),
            (std::vector<Embedding>{{4, 1}, {2, 1}, {3, 1}}));
  // Each request has its own worker thread, so the order of arrival is not fixed.
  EXPECT_THAT(tei.bodies(), ::testing::UnorderedElementsAre(R"({"inputs": "slow", "parameters": {}})",
                                                             R"({"inputs": "hi", "parameters": {}})",
                                                             R"({"inputs": "hey", "parameters": {}})"));
  EXPECT_THAT(tei.authorizations(), ::testing::Each(""));
  EXPECT_TRUE(vemo_testing::run(encoder.acall(List())).empty());
  EXPECT_TRUE(encoder(List()).empty());
  // Still the three from the first call: neither call with an empty list sent a request.
  EXPECT_EQ(tei.bodies().size(), 3u);
}

TEST(TEIEncoder, AFailedRequestIsAValueErrorWithItsCause) {
  FakeTEI tei;
  TEIEncoder encoder(tei.url(), "tei", "secret-key");
  struct Case {
    List docs;
    std::string message;
    std::string cause_kind;
  };
  // In the last case `fail` answers while `slow` is still paused, so the first failure in time is
  // the one reported.
  const Case cases[] = {
      {List{"empty"}, "No embeddings returned for document. Error: list index out of range", "IndexError"},
      {List{"garbled"}, "No embeddings returned for document. Error: Expecting value: line 1 column 1 (char 0)",
       "JSONDecodeError"},
      {List{"slow", "fail"},
       "No embeddings returned for document. Error: The embeddings endpoint " + tei.url() +
           " answered 500 Internal Server Error: {\"error\": \"model crashed\"}",
       "OSError"},
  };
  for (const Case& c : cases) {
    try {
      vemo_testing::run(encoder.acall(c.docs));
      ADD_FAILURE() << "no error";
    } catch (const vemo_core::ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
      // The description begins with the error's kind, so comparing that many leading characters is
      // enough.
      EXPECT_EQ(vemo_core::describe(vemo_core::cause_of(e)).substr(0, c.cause_kind.size()), c.cause_kind);
      EXPECT_EQ(std::string(e.what()).find("secret-key"), std::string::npos);
    }
  }
  // One request each for `empty` and `garbled`, two for the last case.
  EXPECT_EQ(tei.finished.load(), 4);  // the slow request ran to its end
  EXPECT_THAT(tei.authorizations(), ::testing::Each("Bearer secret-key"));
}

TEST(TEIEncoder, AnEchoedKeyReachesNoErrorText) {
  constexpr const char* CANARY = "hf_canary0123456789";
  const vemo_testing::EchoServer echo;
  TEIEncoder encoder(echo.base_url() + "/embed", "tei", CANARY);
  const std::string failure =
      vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(encoder.acall(List{"hi"})); });
  EXPECT_THAT(failure, ::testing::StartsWith("No embeddings returned for document. Error: The embeddings endpoint " +
                                             echo.base_url() + "/embed answered 400 Bad Request: POST "));
  // The masked header shows that the echo did repeat the header, so the key is missing because it
  // was replaced, not because the line was absent.
  EXPECT_THAT(failure, ::testing::HasSubstr("Authorization: ***"));
  EXPECT_EQ(failure.find(CANARY), std::string::npos) << failure;
}

TEST(TEIEncoder, TheSynchronousCallWorksFromInsideACoroutine) {
  FakeTEI tei;
  TEIEncoder encoder(tei.url());
  const auto from_a_coroutine = [&]() -> vemo_core::Task<std::vector<Embedding>> { co_return encoder(List{"abc", "de"}); };
  EXPECT_EQ(vemo_testing::run(from_a_coroutine()), (std::vector<Embedding>{{3, 1}, {2, 1}}));
  // A failing request is a ValueError, so the bridge does not retry: one request.
  const auto failing = [&]() -> vemo_core::Task<void> {
    encoder(List{"fail"});
    co_return;
  };
  EXPECT_THROW(vemo_testing::run(failing()), vemo_core::ValueError);
  // Two documents from the call that succeeded and one from the call that failed.
  EXPECT_EQ(tei.bodies().size(), 3u);
}

}  // namespace
}  // namespace vemo_ruva::router::aurelio_semantic_router::encoders
