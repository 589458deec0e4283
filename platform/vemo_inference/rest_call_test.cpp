#include "vemo_inference/rest_call.hpp"

#include <gtest/gtest.h>

#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scripted_http_service.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_inference {
namespace {

using namespace std::chrono_literals;
using vemo_core::Value;

constexpr const char* KEY = "SECRET-KEY-123";

using Answer = vemo_testing::HttpAnswer;

Answer answer(int status, std::string body = R"({"ok": true})") {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}
Answer retry_after_one_second(Answer a) {
  a.headers.emplace_back("Retry-After", "1");
  return a;
}
Answer cut(Answer a) {
  a.cut = true;
  return a;
}
Answer paused(Answer a, std::chrono::milliseconds pause) {
  a.pause = pause;
  return a;
}

JsonPost post_to(const vemo_testing::ScriptedHttpService& service, int max_retries, double timeout = 0) {
  JsonPost post;
  post.service = "Test API";
  post.url = service.base_url() + "/v1/run";
  post.headers = {{"x-api-key", KEY}};
  post.body = R"({"q": 1})";
  post.secret = KEY;
  post.retry = vemo_core::RetryConfig(max_retries, timeout);
  post.endpoint.first_backoff = 1ms;
  post.endpoint.max_backoff = 5ms;
  post.logger = vemo_core::LoggerManager().get_logger("RestCallTest");
  return post;
}

TEST(PostJson, RetriesWhatMayPassAndReportsTheRest) {
  const std::string key_error = std::string(R"({"error": {"code": 400, "message": "API key not valid: )") + KEY +
                                R"(", "status": "INVALID_ARGUMENT"}})";
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    int max_retries;
    double timeout;
    std::size_t requests;
    std::string error_kind;  // empty: the call succeeds
    std::string message;
  };
  const std::vector<Case> cases = {
      {"429 then 200", {retry_after_one_second(answer(429, "{}")), answer(200)}, 2, 0, 2, "", ""},
      {"500 twice then 200", {answer(500), answer(503), answer(200)}, 2, 0, 3, "", ""},
      {"500 without retries",
       {answer(500, R"({"error": {"message": "boom"}})")},
       0,
       0,
       1,
       "OSError",
       "Test API answered 500 Internal Server Error: boom"},
      {"503 until the retries run out",
       {answer(503, "busy"), answer(503, "busy"), answer(503, "busy")},
       2,
       0,
       3,
       "OSError",
       "Test API answered 503 Service Unavailable: busy"},
      {"400 is not retried and hides the key",
       {answer(400, key_error)},
       3,
       0,
       1,
       "OSError",
       "Test API answered 400 Bad Request: INVALID_ARGUMENT: API key not valid: ***"},
      {"a cut-off body", {cut(answer(200, R"({"ok": tr)"))}, 0, 0, 1, "ConnectionError", ""},
      {"a cut-off body, then a whole one", {cut(answer(200, R"({"ok": tr)")), answer(200)}, 1, 0, 2, "", ""},
      {"invalid JSON",
       {answer(200, "<html>oops</html>")},
       2,
       0,
       1,
       "JSONDecodeError",
       "The Test API answered with invalid JSON: Expecting value: line 1 column 1 (char 0)"},
      {"an attempt that times out", {paused(answer(200), 2000ms)}, 0, 0.5, 1, "TimeoutError", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vemo_testing::ScriptedHttpService service(c.answers);
    vemo_testing::LogCapture log("RestCallTest");
    std::string kind;
    std::string message;
    try {
      const Value reply = vemo_testing::run(post_json(post_to(service, c.max_retries, c.timeout)));
      EXPECT_EQ(vemo_core::repr(reply), "{'ok': True}");
    } catch (const std::exception& e) {
      kind = vemo_core::error_kind(e);
      message = e.what();
    }
    EXPECT_EQ(kind, c.error_kind) << message;
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    const auto requests = service.requests();
    EXPECT_EQ(requests.size(), c.requests);
    // One warning per retry.
    EXPECT_EQ(log.messages(vemo_core::LogLevel::WARNING).size(), c.requests - 1);
    for (const auto& request : requests) {
      EXPECT_EQ(request.target, "/v1/run");
      EXPECT_EQ(request.header("x-api-key"), KEY);
      EXPECT_EQ(request.body, R"({"q": 1})");
    }
    EXPECT_EQ(message.find(KEY), std::string::npos);
    for (const std::string& line : log.messages()) EXPECT_EQ(line.find(KEY), std::string::npos) << line;
  }
}

TEST(PostJson, AnHttpErrorCarriesTheStatusAsItsCause) {
  vemo_testing::ScriptedHttpService service(
      {answer(404, R"({"error": {"message": "models/x is not found", "status": "NOT_FOUND"}})")});
  try {
    vemo_testing::run(post_json(post_to(service, 0)));
    FAIL();
  } catch (const vemo_core::OSError& e) {
    EXPECT_STREQ(e.what(), "Test API answered 404 Not Found: NOT_FOUND: models/x is not found");
    try {
      std::rethrow_exception(vemo_core::cause_of(e));
    } catch (const vemo_http::HttpStatusError& cause) {
      EXPECT_EQ(cause.status(), 404);
    }
  }
}

TEST(PostJson, LogsEachRetryWithItsWait) {
  vemo_testing::ScriptedHttpService service({retry_after_one_second(answer(429, "{}")), answer(200)});
  vemo_testing::LogCapture log("RestCallTest");
  vemo_testing::run(post_json(post_to(service, 1)));
  // Retry-After asked for a second; the backoff cap allows 5 ms.
  EXPECT_EQ(
      log.messages(vemo_core::LogLevel::WARNING),
      std::vector<std::string>{"Test API failed with 429 Too Many Requests; retrying in 0.005 s (retry 1 of 1)."});
}

TEST(WithoutSecret, ReplacesEveryOccurrence) {
  EXPECT_EQ(without_secret("k=abc, again abc", "abc"), "k=***, again ***");
  EXPECT_EQ(without_secret("nothing to hide", ""), "nothing to hide");
}

}  // namespace
}  // namespace vemo_inference
