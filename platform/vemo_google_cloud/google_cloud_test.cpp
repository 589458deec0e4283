#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_google_cloud/credentials.hpp"
#include "vemo_google_cloud/speech.hpp"
#include "vemo_google_cloud/storage.hpp"
#include "vemo_google_cloud/testing/service_account.hpp"
#include "vemo_http/http.hpp"
#include "vemo_testing/echo_server.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/scripted_http_service.hpp"

namespace vemo_google_cloud {
namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;
using vemo_testing::HttpAnswer;
using vemo_testing::ScriptedHttpService;

constexpr const char* TOKEN_REPLY = R"({"access_token": "tok-1", "expires_in": 3599, "token_type": "Bearer"})";

std::string base64url_decode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  return vemo_core::base64_decode(text);
}

std::string form_value(const std::string& body, const std::string& name) {
  const std::size_t at = body.find(name + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 1;
  return body.substr(start, body.find('&', start) - start);
}

bool signature_holds(const std::string& jwt) {
  const std::size_t last_dot = jwt.rfind('.');
  const std::string input = jwt.substr(0, last_dot);
  const std::string signature = base64url_decode(jwt.substr(last_dot + 1));
  const std::string pem = testing::service_account_public_key();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool holds =
      EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return holds;
}

std::shared_ptr<AccessTokenSource> tokens_at(const ScriptedHttpService& service) {
  return std::make_shared<AccessTokenSource>(ServiceAccountCredentials::from_service_account_info(
      testing::service_account_info(service.base_url() + "/token")));
}

TEST(ServiceAccount, ASignedAssertionIsExchangedOnceForACachedToken) {
  ScriptedHttpService service({HttpAnswer::json(TOKEN_REPLY)});
  const auto tokens = tokens_at(service);
  EXPECT_EQ(tokens->token(), "tok-1");
  EXPECT_EQ(tokens->token(), "tok-1");
  ASSERT_EQ(service.requests().size(), 1u);

  const vemo_testing::SeenRequest request = service.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/token");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(form_value(request.body, "grant_type"), "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer");
  const std::string jwt = form_value(request.body, "assertion");
  EXPECT_TRUE(signature_holds(jwt));
  const std::size_t dot = jwt.find('.');
  const Value header = vemo_core::parse_json(base64url_decode(jwt.substr(0, dot)));
  EXPECT_EQ(header, Value(Dict{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "key-1"}}));
  const Dict claims = vemo_core::parse_json(base64url_decode(jwt.substr(dot + 1, jwt.rfind('.') - dot - 1))).as_dict();
  EXPECT_EQ(claims.get("iss"), Value("tester@project.iam.gserviceaccount.com"));
  EXPECT_EQ(claims.get("scope"), Value("https://www.googleapis.com/auth/cloud-platform"));
  EXPECT_EQ(claims.get("aud"), Value(service.base_url() + "/token"));
  EXPECT_EQ(claims.get("exp").as_int() - claims.get("iat").as_int(), 3600);

  // A token that expires within the renewal margin is fetched again at the next use.
  ScriptedHttpService short_lived({HttpAnswer::json(R"({"access_token": "a", "expires_in": 30})"),
                                   HttpAnswer::json(R"({"access_token": "b", "expires_in": 30})")});
  const auto renewing = tokens_at(short_lived);
  EXPECT_EQ(renewing->token(), "a");
  EXPECT_EQ(renewing->token(), "b");
}

TEST(ServiceAccount, ATokenLivesAsLongAsItsHeldLifetime) {
  // How many token requests two calls make: one while the token lives, two once it is spent at once. Lifetimes past
  // the clock's range are held (no overflow, seen by the sanitizers) and what is not a number counts as an hour.
  struct Case {
    const char* expires_in;
    std::size_t requests;
  };
  const Case cases[] = {
      {"9300000000", 1},  {"9223372036854775807", 1},
      {"1e300", 1},       {"Infinity", 1},
      {"3599.5", 1},      {"\"3600\"", 1},
      {"null", 1},        {"NaN", 1},
      {"0", 2},           {"-1", 2},
      {"-9300000000", 2}, {"-1e300", 2},
      {"-Infinity", 2},   {"0.5", 2},
  };
  for (const Case& c : cases) {
    const std::string reply = std::string(R"({"access_token": "tok", "expires_in": )") + c.expires_in + "}";
    ScriptedHttpService service({HttpAnswer::json(reply), HttpAnswer::json(reply)});
    const auto tokens = tokens_at(service);
    EXPECT_EQ(tokens->token(), "tok");
    EXPECT_EQ(tokens->token(), "tok");
    EXPECT_EQ(service.requests().size(), c.requests) << "expires_in " << c.expires_in;
  }
}

TEST(ServiceAccount, BadKeysAndRefusedTokensFailWithoutShowingSecrets) {
  Dict missing = testing::service_account_info("http://127.0.0.1:1/token");
  missing.erase("token_uri");
  missing.erase("client_email");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>(
                [&] { ServiceAccountCredentials::from_service_account_info(missing); }),
            "Service account info was not in the expected format, missing fields client_email, token_uri.");
  Dict garbled = testing::service_account_info("http://127.0.0.1:1/token");
  garbled.set("private_key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>(
                [&] { ServiceAccountCredentials::from_service_account_info(garbled); }),
            "Could not deserialize key data.");
  EXPECT_THROW(ServiceAccountCredentials::from_service_account_file("/nonexistent/key.json"), vemo_core::OSError);

  ScriptedHttpService service(
      {HttpAnswer::json(R"({"error": "invalid_grant", "error_description": "Invalid JWT Signature."})", 400)});
  const auto tokens = tokens_at(service);
  const std::string message = vemo_testing::message_of<vemo_core::OSError>([&] { tokens->token(); });
  EXPECT_EQ(message, "Token request failed: 400 Bad Request: invalid_grant: Invalid JWT Signature.");
}

// An error reply nested deeper than the JSON reader goes is read as one that is not JSON: the error stays the
// client's OSError, with the start of the body where it has no message to show.
TEST(ErrorReplies, ANestingTooDeepToReadIsAnUnreadableReply) {
  const std::string deep(100000, '[');
  {
    ScriptedHttpService service({HttpAnswer::json(deep, 400)});
    const auto tokens = tokens_at(service);
    EXPECT_EQ(vemo_testing::message_of<vemo_core::OSError>([&] { tokens->token(); }),
              "Token request failed: 400 Bad Request");
  }
  {
    ScriptedHttpService service({HttpAnswer::json(TOKEN_REPLY), HttpAnswer::json(deep, 400)});
    RestSpeechClient client(tokens_at(service), SpeechSettings{.base_url = service.base_url()});
    EXPECT_EQ(vemo_testing::message_of<vemo_core::OSError>([&] { client.long_running_recognize({}, {}); }),
              "Speech-to-Text answered 400 Bad Request: " + deep.substr(0, 200));
  }
  {
    ScriptedHttpService service({HttpAnswer::json(TOKEN_REPLY), HttpAnswer::json(deep, 404)});
    RestStorageClient client(tokens_at(service), StorageSettings{.base_url = service.base_url()});
    EXPECT_EQ(vemo_testing::message_of<vemo_core::OSError>([&] { client.bucket("b").blob("o").remove(); }),
              "Cloud Storage answered 404 Not Found: " + deep.substr(0, 200));
  }
}

TEST(Speech, StartsARecognitionAndPollsItsOperationUntilDone) {
  ScriptedHttpService service({
      HttpAnswer::json(TOKEN_REPLY),
      HttpAnswer::json(R"({"name": "op/1?x"})"),
      HttpAnswer::json(R"({"name": "op/1?x", "done": false})"),
      HttpAnswer::json(R"({"name": "op/1?x", "done": true, "response": {"results": [
          {"alternatives": [{"transcript": "halo", "confidence": 0.9}, {"transcript": "hallo"}],
           "resultEndTime": "4.700s", "languageCode": "id-id"},
          {"alternatives": [], "resultEndTime": "9s", "languageCode": "en-us"}]}})"),
  });
  RestSpeechClient client(tokens_at(service), SpeechSettings{.base_url = service.base_url(),
                                                             .first_poll_interval = std::chrono::milliseconds(5),
                                                             .max_poll_interval = std::chrono::milliseconds(10)});
  const RecognitionConfig config{.enable_automatic_punctuation = true,
                                 .language_code = "id-ID",
                                 .alternative_language_codes = {"en-US"},
                                 .model = "latest_long",
                                 .audio_channel_count = 1};
  const RecognizeResponse response =
      client.long_running_recognize(config, RecognitionAudio{.content = std::string("fLaC\0x", 6)})
          ->result(std::chrono::seconds(30));

  ASSERT_EQ(response.results.size(), 2u);
  EXPECT_EQ(response.results[0].alternatives[1].transcript, "hallo");
  EXPECT_EQ(response.results[0].result_end_time.seconds, 4);
  EXPECT_EQ(response.results[0].result_end_time.nanos, 700000000);
  EXPECT_EQ(response.results[0].language_code, "id-id");
  EXPECT_TRUE(response.results[1].alternatives.empty());
  EXPECT_EQ(response.results[1].result_end_time.seconds, 9);

  const std::vector<vemo_testing::SeenRequest> requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].target, "/v1/speech:longrunningrecognize");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(vemo_core::parse_json(requests[1].body),
            vemo_core::parse_json(R"({"config": {"languageCode": "id-ID", "alternativeLanguageCodes": ["en-US"],
                "model": "latest_long", "audioChannelCount": 1, "enableAutomaticPunctuation": true},
                "audio": {"content": ")" +
                                  vemo_core::base64_encode(std::string("fLaC\0x", 6)) + R"("}})"));
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].target, "/v1/operations/op%2F1%3Fx");
  EXPECT_EQ(requests[3].target, "/v1/operations/op%2F1%3Fx");
  EXPECT_EQ(config.text(),
            "language_code: \"id-ID\"\naudio_channel_count: 1\nenable_automatic_punctuation: true\n"
            "model: \"latest_long\"\nalternative_language_codes: \"en-US\"\n");
}

TEST(Speech, ServiceErrorsFailedOperationsAndTheTimeOut) {
  const SpeechSettings fast{.first_poll_interval = std::chrono::milliseconds(5),
                            .max_poll_interval = std::chrono::milliseconds(5)};
  {
    ScriptedHttpService service(
        {HttpAnswer::json(TOKEN_REPLY),
         HttpAnswer::json(R"({"error": {"code": 403, "message": "The caller does not have permission",
                                     "status": "PERMISSION_DENIED"}})",
                          403)});
    SpeechSettings settings = fast;
    settings.base_url = service.base_url();
    RestSpeechClient client(tokens_at(service), settings);
    const std::string message =
        vemo_testing::message_of<vemo_core::OSError>([&] { client.long_running_recognize({}, {}); });
    EXPECT_EQ(message, "Speech-to-Text answered 403 Forbidden: PERMISSION_DENIED: The caller does not have permission");
    EXPECT_EQ(message.find("tok-1"), std::string::npos);
  }
  {
    ScriptedHttpService service(
        {HttpAnswer::json(TOKEN_REPLY), HttpAnswer::json(R"({"name": "7", "done": true, "error": {"code": 3,
                                     "message": "bad audio"}})")});
    SpeechSettings settings = fast;
    settings.base_url = service.base_url();
    RestSpeechClient client(tokens_at(service), settings);
    auto operation = client.long_running_recognize({}, {});
    EXPECT_EQ(vemo_testing::message_of<vemo_core::OSError>([&] { operation->result(std::chrono::seconds(5)); }),
              "Speech recognition failed: bad audio");
  }
  {
    ScriptedHttpService service({HttpAnswer::json(TOKEN_REPLY), HttpAnswer::json(R"({"name": "7"})")});
    for (int i = 0; i < 400; ++i) service.push(HttpAnswer::json(R"({"name": "7", "done": false})"));
    SpeechSettings settings = fast;
    settings.base_url = service.base_url();
    RestSpeechClient client(tokens_at(service), settings);
    auto operation = client.long_running_recognize({}, {});
    EXPECT_EQ(vemo_testing::message_of<vemo_core::TimeoutError>([&] { operation->result(std::chrono::seconds(1)); }),
              "Operation did not complete within the designated timeout.");
  }
}

TEST(Speech, AHugeTimeOutIsNoLimitYetThePollsGoOn) {
  for (const std::chrono::seconds timeout : {std::chrono::seconds::max(), std::chrono::seconds(9'300'000'000'000)}) {
    ScriptedHttpService service({HttpAnswer::json(TOKEN_REPLY), HttpAnswer::json(R"({"name": "7"})"),
                                 HttpAnswer::json(R"({"name": "7", "done": false})"),
                                 HttpAnswer::json(R"({"name": "7", "done": true, "response": {"results": [
                                     {"alternatives": [{"transcript": "halo"}], "resultEndTime": "2s"}]}})")});
    RestSpeechClient client(tokens_at(service), SpeechSettings{.base_url = service.base_url(),
                                                               .first_poll_interval = std::chrono::milliseconds(5),
                                                               .max_poll_interval = std::chrono::milliseconds(5)});
    const RecognizeResponse response = client.long_running_recognize({}, {})->result(timeout);
    ASSERT_EQ(response.results.size(), 1u) << timeout.count();
    EXPECT_EQ(response.results[0].alternatives[0].transcript, "halo");
    EXPECT_EQ(service.requests().size(), 4u);
  }
}

TEST(Storage, UploadsAndDeletesWithEncodedNames) {
  ScriptedHttpService service({HttpAnswer::json(TOKEN_REPLY), HttpAnswer::json(R"({"name": "audio-files/a b.flac"})"),
                               HttpAnswer::json("", 204),
                               HttpAnswer::json(R"({"error": {"code": 404, "message": "No such object"}})", 404)});
  RestStorageClient client(tokens_at(service), StorageSettings{.base_url = service.base_url()});
  const Blob blob = client.bucket("my-bucket").blob("audio-files/a b.flac");
  blob.upload_from_string(std::string("fLaC\0", 5));
  blob.remove();
  EXPECT_EQ(vemo_testing::message_of<vemo_core::OSError>([&] { blob.remove(); }),
            "Cloud Storage answered 404 Not Found: No such object");

  const std::vector<vemo_testing::SeenRequest> requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/upload/storage/v1/b/my-bucket/o?uploadType=media&name=audio-files%2Fa%20b.flac");
  EXPECT_EQ(requests[1].body, std::string("fLaC\0", 5));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[2].target, "/storage/v1/b/my-bucket/o/audio-files%2Fa%20b.flac");
}

TEST(EchoedRequests, NoTokenNorGrantReachesAnErrorText) {
  constexpr const char* CANARY = "canary-token-4b1d7e9c";
  ScriptedHttpService token_service(
      {HttpAnswer::json(std::string(R"({"access_token": ")") + CANARY + R"(", "expires_in": 3600})")});
  const auto tokens = tokens_at(token_service);
  for (const auto& shape : {vemo_testing::EchoServer::json_error(), vemo_testing::EchoServer::text()}) {
    const vemo_testing::EchoServer echo(shape);
    RestSpeechClient speech(tokens, SpeechSettings{.base_url = echo.base_url()});
    const std::string recognition =
        vemo_testing::message_of<vemo_core::OSError>([&] { speech.long_running_recognize({}, {}); });
    EXPECT_THAT(recognition, ::testing::StartsWith("Speech-to-Text answered 400 Bad Request: "));
    EXPECT_THAT(recognition, ::testing::HasSubstr("Authorization: Bearer ***"));
    EXPECT_EQ(recognition.find(CANARY), std::string::npos) << recognition;

    RestStorageClient storage(tokens, StorageSettings{.base_url = echo.base_url()});
    const std::string upload =
        vemo_testing::message_of<vemo_core::OSError>([&] { storage.bucket("b").blob("o").upload_from_string("x"); });
    EXPECT_THAT(upload, ::testing::StartsWith("Cloud Storage answered 400 Bad Request: "));
    EXPECT_THAT(upload, ::testing::HasSubstr("Authorization: Bearer ***"));
    EXPECT_EQ(upload.find(CANARY), std::string::npos) << upload;
  }

  // An operation whose poll is answered with its echo in the field a text quotes: the failed recognition's message,
  // an unreadable end time, a language tag (which the converter quotes when it does not parse).
  struct Case {
    const char* field;
    std::function<Dict(const std::string& echo)> done;
    const char* shown;  // how the text starts
  };
  const Case cases[] = {
      {"error.message",
       [](const std::string& echo) {
         return Dict{{"error", Dict{{"code", 3}, {"message", echo}}}};
       },
       "Speech recognition failed: GET http://"},
      {"resultEndTime",
       [](const std::string& echo) {
         return Dict{{"response", Dict{{"results", List{Dict{{"resultEndTime", echo}}}}}}};
       },
       "Invalid duration: GET http://"},
      {"languageCode",
       [](const std::string& echo) {
         return Dict{{"response", Dict{{"results", List{Dict{{"languageCode", echo}}}}}}};
       },
       "GET http://"},
  };
  for (const Case& c : cases) {
    const vemo_testing::EchoServer echo([&](const std::string& request) {
      Dict state = request.starts_with("GET ") ? c.done(request) : Dict();
      state.set("name", "7");
      state.set("done", request.starts_with("GET "));
      return HttpAnswer::json(vemo_core::to_json(state));
    });
    RestSpeechClient speech(tokens, SpeechSettings{.base_url = echo.base_url(),
                                                   .first_poll_interval = std::chrono::milliseconds(5),
                                                   .max_poll_interval = std::chrono::milliseconds(5)});
    std::string text;
    try {
      const RecognizeResponse response = speech.long_running_recognize({}, {})->result(std::chrono::seconds(30));
      text = response.results.empty() ? "<no result>" : response.results[0].language_code;
    } catch (const std::exception& e) {
      text = e.what();
    }
    EXPECT_THAT(text, ::testing::StartsWith(c.shown)) << c.field;
    EXPECT_THAT(text, ::testing::HasSubstr("\nAuthorization: ")) << c.field;
    EXPECT_EQ(text.find(CANARY), std::string::npos) << text;
  }

  // The token endpoint itself, echoing the signed grant of the body in its error description.
  const vemo_testing::EchoServer token_echo(
      [](const std::string& echo) {
        return HttpAnswer::json(vemo_core::to_json(Dict{{"error", "invalid_request"}, {"error_description", echo}}),
                                400);
      },
      true);
  AccessTokenSource echoed(ServiceAccountCredentials::from_service_account_info(
      testing::service_account_info(token_echo.base_url() + "/token")));
  const std::string refused = vemo_testing::message_of<vemo_core::OSError>([&] { echoed.token(); });
  EXPECT_THAT(refused, ::testing::StartsWith("Token request failed: 400 Bad Request: invalid_request: POST http://"));
  EXPECT_THAT(refused, ::testing::HasSubstr("&assertion=***"));
  EXPECT_EQ(refused.find("eyJ"), std::string::npos) << refused;  // the start of every JWT
}

}  // namespace
}  // namespace vemo_google_cloud
