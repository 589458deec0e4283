/*
 * Drives the client against local servers and checks both sides of the exchange: the requests the
 * fake service recorded, and the values or errors the caller gets. One concern runs through the
 * tests: the key may appear in the Authorization header of a request to the configured address,
 * and nowhere in an error text or behind a redirect.
 */
#include "vemo_openai/openai.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_http/http.hpp"
#include "vemo_openai/testing/fake_openai.hpp"
#include "vemo_testing/echo_server.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/scoped_env.hpp"

namespace vemo_openai {
namespace {

constexpr const char* KEY = "sk-test-0123456789";

using testing::FakeOpenAI;

// The smallest request the tests need, without language or prompt, so that their absence from the
// form can be checked. The content holds a NUL byte, hence the explicit length of 6; a client that
// treated it as a C string would send only four bytes.
TranscriptionCreateParams params() {
  return {.model = "whisper-1",
          .file = {.filename = "audio.flac", .content = std::string("fLaC\0\x01", 6), .content_type = "audio/flac"},
          .response_format = "verbose_json",
          .timestamp_granularities = {"segment"}};
}

TEST(OpenAITranscriptions, SendsTheMultipartFormWithTheKeyInTheHeaderOnly) {
  FakeOpenAI service;
  vemo_testing::ScopedEnv env;
  // The extra slash must be gone from `base_url()`, or the request path would start with two.
  env.set("OPENAI_BASE_URL", service.base_url() + "/");
  const OpenAI client(KEY);
  EXPECT_EQ(client.base_url(), service.base_url());

  const vemo_core::Value reply = client.create_transcription(params());
  EXPECT_EQ(reply.as_dict().at("language"), vemo_core::Value("english"));

  TranscriptionCreateParams full = params();
  full.language = "id";
  full.prompt = "Halo";
  full.temperature = 0.2;
  full.timestamp_granularities = {"word", "segment"};
  client.create_transcription(full);

  const std::vector<httplib::Request> seen = service.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].get_header_value("Authorization"), std::string("Bearer ") + KEY);
  EXPECT_TRUE(seen[0].get_header_value("Content-Type").starts_with("multipart/form-data; boundary="));
  const httplib::MultipartFormData file = seen[0].get_file_value("file");
  EXPECT_EQ(file.filename, "audio.flac");
  EXPECT_EQ(file.content_type, "audio/flac");
  EXPECT_EQ(file.content, std::string("fLaC\0\x01", 6));
  EXPECT_EQ(seen[0].get_file_value("model").content, "whisper-1");
  EXPECT_EQ(seen[0].get_file_value("response_format").content, "verbose_json");
  // The default temperature is sent as "0", not as "0.000000".
  EXPECT_EQ(seen[0].get_file_value("temperature").content, "0");
  EXPECT_EQ(seen[0].get_file_value("timestamp_granularities[]").content, "segment");
  EXPECT_FALSE(seen[0].has_file("language"));
  EXPECT_FALSE(seen[0].has_file("prompt"));

  EXPECT_EQ(seen[1].get_file_value("language").content, "id");
  EXPECT_EQ(seen[1].get_file_value("prompt").content, "Halo");
  EXPECT_EQ(seen[1].get_file_value("temperature").content, "0.2");
  std::vector<std::string> granularities;
  // Both values share one field name, so a lookup by name would show only one of them. The range
  // gives them all, in the order they were sent.
  const auto [first, last] = seen[1].files.equal_range("timestamp_granularities[]");
  for (auto it = first; it != last; ++it) granularities.push_back(it->second.content);
  EXPECT_EQ(granularities, (std::vector<std::string>{"word", "segment"}));

  // Shows the order of precedence: without the variable the public address applies, and a base URL
  // in the settings is used as given.
  env.set("OPENAI_BASE_URL", std::nullopt);
  EXPECT_EQ(OpenAI(KEY).base_url(), "https://api.openai.com/v1");
  EXPECT_EQ(OpenAI(KEY, {.base_url = "http://host/v1"}).base_url(), "http://host/v1");
}

TEST(OpenAITranscriptions, AnErrorStatusCarriesTheServiceMessageButNeverTheKey) {
  FakeOpenAI service;
  const OpenAI client(KEY, {.base_url = service.base_url()});
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The first body repeats the key, which must come out as `***` while the rest of the sentence
  // stays. The second shows type and message joined by a colon, and the third that a body which is
  // not JSON is quoted as it stands.
  const Case cases[] = {
      {401,
       std::string(R"({"error": {"message": "Incorrect API key provided: )") + KEY +
           R"(.", "type": "invalid_request_error", "param": null, "code": "invalid_api_key"}})",
       "OpenAI API answered 401 Unauthorized: invalid_request_error: Incorrect API key provided: ***."},
      {500, R"({"error": {"message": "The server had an error", "type": "server_error"}})",
       "OpenAI API answered 500 Internal Server Error: server_error: The server had an error"},
      {502, "<html>Bad gateway</html>", "OpenAI API answered 502 Bad Gateway: <html>Bad gateway</html>"},
  };
  for (const Case& c : cases) {
    service.answer(c.status, c.body);
    try {
      client.create_transcription(params());
      ADD_FAILURE() << c.status << " raised nothing";
    } catch (const vemo_core::OSError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      // The HTTP status error must survive as the cause, so callers can still reach it behind the
      // readable message.
      EXPECT_THROW(std::rethrow_exception(vemo_core::cause_of(e)), vemo_http::HttpStatusError);
    }
  }

  // The same body is an error or a result depending on the format asked for: with "verbose_json"
  // it must parse, with "text" it comes back untouched.
  service.answer(200, "{not json");
  EXPECT_THROW(client.create_transcription(params()), vemo_core::JSONDecodeError);
  TranscriptionCreateParams text = params();
  text.response_format = "text";
  EXPECT_EQ(client.create_transcription(text), vemo_core::Value("{not json"));
}

TEST(OpenAITranscriptions, AnEchoedKeyReachesNoErrorText) {
  constexpr const char* CANARY = "sk-canary-7f3e9a1b";
  // The server sends the request's own headers back, once inside a JSON error and once as plain
  // text, so masking is checked for both ways of reading a body.
  for (const auto& shape : {vemo_testing::EchoServer::json_error(), vemo_testing::EchoServer::text()}) {
    const vemo_testing::EchoServer echo(shape);
    const OpenAI client(CANARY, {.base_url = echo.base_url()});
    const std::string message =
        vemo_testing::message_of<vemo_core::OSError>([&] { client.create_transcription(params()); });
    EXPECT_THAT(message, ::testing::StartsWith("OpenAI API answered 400 Bad Request: "));
    // Proves that the header really was echoed and masked; without this, a message that left the
    // echo out would pass the next check too.
    EXPECT_THAT(message, ::testing::HasSubstr("Authorization: ***"));
    EXPECT_EQ(message.find(CANARY), std::string::npos) << message;
  }
}

TEST(OpenAITranscriptions, DoesNotFollowARedirectWithTheKey) {
  FakeOpenAI service;
  const OpenAI client(KEY, {.base_url = service.moved_url()});
  EXPECT_THROW(client.create_transcription(params()), vemo_core::OSError);
  // The redirect surfaces as an error, and the empty record shows that no second request carried
  // the key to the new address.
  EXPECT_TRUE(service.seen().empty());
}

}  // namespace
}  // namespace vemo_openai
