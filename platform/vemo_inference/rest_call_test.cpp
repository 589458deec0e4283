/*
 * Drives `post_json` through real HTTP exchanges with scripted or echoing test servers, then calls
 * the text helpers behind it directly. A scripted server is given its answers in order, so a test
 * can compare the reply or error with the requests received and the retry warnings logged. The
 * first tests share `post_to`, whose millisecond backoff keeps retries quick. The last three need
 * no server: they feed bodies and header values to `service_message`, `retry_after_delay` and
 * `retry_info_delay`.
 */
#include "vemo_inference/rest_call.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_testing/echo_server.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scripted_http_service.hpp"

namespace vemo_inference {
namespace {

using namespace std::chrono_literals;
using vemo_core::Value;

// Travels in the `x-api-key` header, so `secrets_of` picks it up; the tests then search error
// texts and log lines for it.
constexpr const char* KEY = "SECRET-KEY-123";

using Answer = vemo_testing::HttpAnswer;

// The default body is what the succeeding cases of the table compare against, as `{'ok': True}`.
Answer answer(int status, std::string body = R"({"ok": true})") {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}
// Asks for 1000 ms, but `backoff_for` holds the wait to the 5 ms cap of `post_to`, so the test
// does not sit out a whole second.
Answer retry_after_one_second(Answer a) {
  a.headers.emplace_back("Retry-After", "1");
  return a;
}
Answer cut(Answer a) {
  a.cut = true;
  return a;
}
// The pause has to outlast the case's time-out to provoke a `TimeoutError`: 2000 ms against 0.5 s
// in the table.
Answer paused(Answer a, std::chrono::milliseconds pause) {
  a.pause = pause;
  return a;
}

// With these settings the waits run 1, 2, 4 ms and then stay at 5. A `timeout` of 0 leaves the
// request's own time-out untouched, because `post_json` sets one only for values above 0. The
// logger's name must match the one given to `LogCapture`, or the warnings are not captured.
JsonPost post_to(const vemo_testing::ScriptedHttpService& service, int max_retries, double timeout = 0) {
  JsonPost post;
  post.service = "Test API";
  post.url = service.base_url() + "/v1/run";
  post.headers = {{"x-api-key", KEY}};
  post.body = R"({"q": 1})";
  post.retry = vemo_core::RetryConfig(max_retries, timeout);
  post.endpoint.first_backoff = 1ms;
  post.endpoint.max_backoff = 5ms;
  post.logger = vemo_core::LoggerManager().get_logger("RestCallTest");
  return post;
}

TEST(PostJson, RetriesWhatMayPassAndReportsTheRest) {
  // The service quotes the key back inside its own message, so the expected text shows both the
  // masking and the "status: message" form.
  const std::string key_error = std::string(R"({"error": {"code": 400, "message": "API key not valid: )") + KEY +
                                R"(", "status": "INVALID_ARGUMENT"}})";
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    int max_retries;
    double timeout;
    // Counts the first attempt too: two retries that all fail make three requests, and the third
    // answer is the one raised.
    std::size_t requests;
    std::string error_kind;  // empty: the call succeeds
    // Left empty where the text is not checked, as for transport errors, whose wording comes from
    // the HTTP layer.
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
      // Time-outs past any integer count of milliseconds are no practical limit.
      {"an infinite time-out", {answer(200)}, 0, std::numeric_limits<double>::infinity(), 1, "", ""},
      {"a time-out of 1e300 seconds", {answer(200)}, 0, 1e300, 1, "", ""},
  };
  // A new service and log capture for each case keep request and warning counts from carrying
  // over.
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
    // `kind` stays empty when nothing is thrown, so this also catches a call that succeeds where
    // an error was expected.
    EXPECT_EQ(kind, c.error_kind) << message;
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    const auto requests = service.requests();
    // The expected count is at least 1 in the table, so the unsigned subtraction below cannot
    // wrap.
    EXPECT_EQ(requests.size(), c.requests);
    // One warning per retry.
    EXPECT_EQ(log.messages(vemo_core::LogLevel::WARNING).size(), c.requests - 1);
    // Each attempt sends a fresh copy of the request, so a retry must arrive with the same target,
    // key and body as the first.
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
    // An exception of another type would escape this inner handler and fail the test, so the
    // cause's type is checked along with its status.
    try {
      std::rethrow_exception(vemo_core::cause_of(e));
    } catch (const vemo_http::HttpStatusError& cause) {
      EXPECT_EQ(cause.status(), 404);
    }
  }
}

TEST(PostJson, LogsEachRetryWithTheWaitAskedForHeldToTheCap) {
  const auto retry_info = [](const std::string& delay) {
    return R"({"error": {"code": 429, "details": [{"@type": "type.googleapis.com/google.rpc.RetryInfo", )"
           R"("retryDelay": ")" +
           delay + R"("}]}})";
  };
  // The wait is the longest of the backoff and what the service asked for, then held to the cap.
  // With a header of "0" and a body of "0.004s", the asked-for wait is 4 ms, which beats the 1 ms
  // backoff and stays under 5 ms.
  struct Case {
    std::string retry_after;
    std::string body;
    std::string wait;  // seconds, as logged
  };
  // The backoff starts at 1 ms and stops at 5 ms.
  const Case cases[] = {
      {"", "{}", "0.001"},
      {"1", "{}", "0.005"},
      // Waits past what milliseconds can count, and one past what strtol can read.
      {"9300000000000000", "{}", "0.005"},
      {"9223372036854775807", "{}", "0.005"},
      {"99999999999999999999", "{}", "0.005"},
      // Google's RetryInfo in the body; the longer of two asked-for waits.
      {"", retry_info("0.003s"), "0.003"},
      {"", retry_info("13s"), "0.005"},
      {"0", retry_info("0.004s"), "0.004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after + " " + c.body);
    Answer busy = answer(429, c.body);
    // An empty text sends no header at all, unlike "0", which is a header asking for no wait.
    if (!c.retry_after.empty()) busy.headers.emplace_back("Retry-After", c.retry_after);
    vemo_testing::ScriptedHttpService service({busy, answer(200)});
    vemo_testing::LogCapture log("RestCallTest");
    vemo_testing::run(post_json(post_to(service, 1)));
    EXPECT_EQ(log.messages(vemo_core::LogLevel::WARNING),
              std::vector<std::string>{"Test API failed with 429 Too Many Requests; retrying in " + c.wait +
                                       " s (retry 1 of 1)."});
  }
}

TEST(PostJson, AnEchoedKeyReachesNoErrorTextNorLogLine) {
  constexpr const char* CANARY = "AIza-canary-3c5d7e";
  for (const auto& shape : {vemo_testing::EchoServer::json_error(503), vemo_testing::EchoServer::text(503)}) {
    const vemo_testing::EchoServer echo(shape);
    vemo_testing::LogCapture log("EchoTest");
    JsonPost post;
    post.service = "Gemini API";
    // The query value begins with the header's key, so one search for `CANARY` finds a leak of
    // either.
    post.url = echo.base_url() + "/v1beta/models/m:generateContent?key=" + CANARY + "-in-query";
    post.headers = {{"x-goog-api-key", CANARY}};
    // One retry gives both outputs to search: the first 503 is logged, the second is raised.
    post.retry = vemo_core::RetryConfig(1, 0);
    post.endpoint.first_backoff = 1ms;
    post.endpoint.max_backoff = 1ms;
    post.logger = vemo_core::LoggerManager().get_logger("EchoTest");
    std::string message;
    try {
      vemo_testing::run(post_json(std::move(post)));
    } catch (const vemo_core::OSError& e) {
      message = e.what();
    }
    EXPECT_THAT(message, ::testing::StartsWith("Gemini API answered 503 Service Unavailable: "));
    EXPECT_THAT(message, ::testing::HasSubstr(":generateContent?key=***"));
    // The text form is cut before the headers; the JSON form shows them all.
    if (message.find("x-goog-api-key") != std::string::npos) {
      EXPECT_THAT(message, ::testing::HasSubstr("x-goog-api-key: ***"));
    }
    EXPECT_EQ(message.find(CANARY), std::string::npos) << message;
    EXPECT_EQ(log.messages(vemo_core::LogLevel::WARNING).size(), 1u);
    for (const std::string& line : log.messages()) EXPECT_EQ(line.find(CANARY), std::string::npos) << line;
  }
}

TEST(ServiceMessage, MasksTheSecretsBeforeItCutsTheBody) {
  vemo_http::Request request;
  request.headers = {{"x-api-key", "key-at-the-cut-0123456789"}};
  // The body is not JSON, so the raw text is used. The key spans positions 190 to 214: cutting at
  // 200 first would leave its first ten characters showing. Masked first, the text has 202
  // characters, and the cut takes only the last two.
  const std::string shown =
      service_message(std::string(190, '.') + "key-at-the-cut-0123456789 and more", vemo_http::Secrets(request));
  EXPECT_EQ(shown, std::string(190, '.') + "*** and mo...");
  // 205 characters before masking but 183 after, so nothing is cut and no dots are added.
  EXPECT_EQ(service_message(std::string(180, '.') + "key-at-the-cut-0123456789", vemo_http::Secrets(request)),
            std::string(180, '.') + "***");
  EXPECT_EQ(service_message(std::string(250, '.'), vemo_http::Secrets(request)), std::string(200, '.') + "...");
}

TEST(RetryAfterDelay, ReadsDelaySecondsOnly) {
  struct Case {
    const char* value;
    std::optional<std::chrono::milliseconds> wait;
  };
  // The digits must fill the whole trimmed value: "1.5" has one leading digit out of three
  // characters and gives nothing. The count is held to a billion after each digit, so twenty nines
  // cannot overflow.
  const Case cases[] = {
      {"120", 120s},
      {" 7\t", 7s},
      {"0", 0ms},
      {"9300000000000000", std::chrono::seconds(1'000'000'000)},
      {"99999999999999999999", std::chrono::seconds(1'000'000'000)},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"5 s", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retry_after_delay(c.value), c.wait) << "'" << c.value << "'";
  }
}

TEST(RetryInfoDelay, ReadsTheDurationOfGooglesRetryInfo) {
  // `delay` goes in as raw JSON, so a case brings its own quotes, and a bare 13 tests a number
  // where a text is needed. The Help entry comes first to make the search pass over a detail of
  // another type.
  const auto body = [](const std::string& delay) {
    return R"({"error": {"code": 429, "status": "RESOURCE_EXHAUSTED", "details": [)"
           R"({"@type": "type.googleapis.com/google.rpc.Help", "links": []}, )"
           R"({"@type": "type.googleapis.com/google.rpc.RetryInfo", "retryDelay": )" +
           delay + "}]}}";
  };
  struct Case {
    std::string body;
    std::optional<std::chrono::milliseconds> wait;
  };
  // Fractions are padded to nanoseconds and rounded up: "2.123456789s" is 2000 ms plus 123456789
  // ns, which rounds up to 124 ms, giving 2124.
  const Case cases[] = {
      {body(R"("13s")"), 13s},
      {body(R"("0.250s")"), 250ms},
      {body(R"("1.5s")"), 1500ms},
      {body(R"("0.000000001s")"), 1ms},  // rounded up
      {body(R"("2.123456789s")"), 2124ms},
      {body(R"("0s")"), 0ms},
      {body(R"("99999999999999999999s")"), std::chrono::seconds(1'000'000'000)},
      {body(R"("1000000000.5s")"), std::chrono::seconds(1'000'000'000)},  // held after the fraction too
      {body(R"("1.1234567890s")"), std::nullopt},                         // ten decimals
      {body(R"("-3s")"), std::nullopt},
      {body(R"("13")"), std::nullopt},
      {body(R"(".5s")"), std::nullopt},
      {body(R"("1.s")"), std::nullopt},
      {body(R"("1e3s")"), std::nullopt},
      {body(R"(13)"), std::nullopt},
      {R"({"error": {"details": [{"@type": "type.googleapis.com/google.rpc.QuotaFailure", "retryDelay": "9s"}]}})",
       std::nullopt},
      {R"({"error": {"message": "no details"}})", std::nullopt},
      {R"({"error": {"details": {"retryDelay": "9s"}}})", std::nullopt},
      {"not json", std::nullopt},
      {std::string(5000, '['), std::nullopt},  // too deep to read
  };
  for (const Case& c : cases) {
    // The trace is shortened because one body is 5000 brackets long.
    EXPECT_EQ(retry_info_delay(c.body), c.wait) << c.body.substr(0, 200);
  }
}

}  // namespace
}  // namespace vemo_inference
