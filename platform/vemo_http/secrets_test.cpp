#include "vemo_http/secrets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo_http {
namespace {

Request request_of(std::string url, Headers headers = {}) {
  Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

TEST(Secrets, MaskEveryFormOfWhatARequestCarries) {
  struct Case {
    std::string name;
    Request request;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"bearer token, whole value and credential",
       request_of("https://api.test/v1", {{"Authorization", "Bearer tok.en-123456"}}),
       "echo: Authorization: Bearer tok.en-123456; token alone: tok.en-123456.",
       "echo: Authorization: ***; token alone: ***."},
      {"API-key headers of every spelling",
       request_of("https://api.test/v1", {{"x-api-key", "prosa-key-0001"},
                                          {"api-key", "azure-key-0002"},
                                          {"X-Goog-Api-Key", "google-key-0003"},
                                          {"x-amz-security-token", "session-token-0004"},
                                          {"X-Client-Secret", "client-secret-0005"}}),
       "prosa-key-0001 azure-key-0002 google-key-0003 session-token-0004 client-secret-0005", "*** *** *** *** ***"},
      {"headers without secrets stay",
       request_of("https://api.test/v1", {{"Content-Type", "application/json"}, {"Accept", "application/json"}}),
       "Content-Type: application/json", "Content-Type: application/json"},
      {"percent-encoded forms", request_of("https://api.test/v1", {{"x-api-key", "a/b+c=d e&f"}}),
       "raw a/b+c=d e&f, encoded a%2Fb%2Bc%3Dd%20e%26f", "raw ***, encoded ***"},
      {"secret query values, raw and decoded, any letter case",
       request_of("https://api.test/v1?v=video-id-1&KEY=query-key%2B1&Access_Token=access-0006&sig=sas-sig-07"),
       "GET /v1?v=video-id-1&KEY=query-key%2B1&Access_Token=access-0006&sig=sas-sig-07 (query-key+1)",
       "GET /v1?v=video-id-1&KEY=***&Access_Token=***&sig=*** (***)"},
      {"presigned S3 parameters",
       request_of("https://b.s3.test/o?X-Amz-Credential=AKIDEXAMPLE%2F20250101&X-Amz-Signature=0123456789abcdef"),
       "AKIDEXAMPLE/20250101 0123456789abcdef", "*** ***"},
      {"the URL's password and the Basic credential made of it",
       request_of("https://someone:pass%40word99@api.test/v1"),
       "pass%40word99 pass@word99 Basic c29tZW9uZTpwYXNzQHdvcmQ5OQ== someone pass%2540word99",
       "*** *** Basic *** someone ***"},
      {"a user name given without a password, and its Basic credential",
       request_of("https://ghp_0123456789abcdef@api.test/v1"),
       "ghp_0123456789abcdef Basic Z2hwXzAxMjM0NTY3ODlhYmNkZWY6", "*** Basic ***"},
      {"a percent-encoded user name alone, in each form", request_of("https://tok%2Ben-0123456@api.test/v1"),
       "tok%2Ben-0123456 tok+en-0123456 tok%252Ben-0123456 dG9rK2VuLTAxMjM0NTY6", "*** *** *** ***"},
      {"a short user name alone stays", request_of("https://git@api.test/v1"),
       "git Basic Z2l0Og==", "git Basic Z2l0Og=="},
      {"signed Cloud Storage parameters",
       request_of("https://storage.test/b/o?X-Goog-Algorithm=GOOG4-RSA-SHA256&X-Goog-Credential=sa%40p.iam%2F20250101"
                  "&x-goog-signature=0123456789abcdef&generation=1234567890"),
       "GOOG4-RSA-SHA256 sa@p.iam/20250101 0123456789abcdef 1234567890", "*** *** *** 1234567890"},
      {"OAuth and API-key parameters",
       request_of("https://oauth.test/token?apikey=apikey-000001&Client_Secret=client-secret-01"
                  "&refresh_token=refresh-token-01&ID_TOKEN=id.token.000001"),
       "apikey-000001 client-secret-01 refresh-token-01 id.token.000001", "*** *** *** ***"},
      {"a query value echoed encoded once more",
       request_of("https://api.test/v1?key=query-key%2B1&token=a/b+c%2Bdefgh"),
       "next=%2Fv1%3Fkey%3Dquery-key%252B1 a%2Fb%2Bc%252Bdefgh a/b+c%252Bdefgh", "next=%2Fv1%3Fkey%3D*** *** ***"},
      {"a header named for auth is one secret, spaces and all; only Authorization has a scheme",
       request_of("https://api.test/v1", {{"X-Auth-Token", "0123456789abcdef v2"},
                                          {"X-Api-Key", "fedcba9876543210 v2"},
                                          {"Proxy-Authorization", "Basic cHJveHk6c2VjcmV0"}}),
       "0123456789abcdef v2, fedcba9876543210 v2, Basic cHJveHk6c2VjcmV0 (cHJveHk6c2VjcmV0)", "***, ***, *** (***)"},
      {"the signature in an AWS authorization value",
       request_of("https://b.s3.test/o",
                  {{"Authorization",
                    "AWS4-HMAC-SHA256 Credential=AKID/20250101/us-east-1/s3/aws4_request, SignedHeaders=host, "
                    "Signature=fedcba9876543210"}}),
       "<Code>fedcba9876543210</Code>", "<Code>***</Code>"},
      {"secrets shorter than eight characters are left alone",
       request_of("https://user:pw@api.test/v1?key=short",
                  {{"x-api-key", "abc"}, {"Authorization", "Bearer 1234567"}, {"Proxy-Authorization", "Basic 1234"}}),
       "abc short pw Bearer 1234567 and 1234567 Basic 1234", "abc short pw Bearer 1234567 and 1234567 Basic 1234"},
      {"several secrets, every occurrence",
       request_of("https://api.test/v1?token=token-0000001", {{"x-api-key", "key-00000001"}}),
       "key-00000001 token-0000001 key-00000001key-00000001", "*** *** ***"},
      {"overlapping and touching secrets become one mask",
       request_of("https://api.test/v1", {{"x-api-key", "abcdefgh12"}, {"x-other-key", "12345678xy"}}),
       "[abcdefgh12345678xy] [abcdefgh1212345678xy]", "[***] [***]"},
      {"nothing to mask", request_of("https://api.test/v1"), "plain text", "plain text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Secrets(c.request).mask(c.text), c.expected) << c.name;
    EXPECT_EQ(mask_secrets(c.text, c.request), c.expected) << c.name;
  }
}

TEST(Secrets, AddedSecretsAreMaskedLikeCollectedOnes) {
  Secrets secrets;
  EXPECT_TRUE(secrets.empty());
  secrets.add("grant.assertion.value");
  secrets.add("short");
  EXPECT_FALSE(secrets.empty());
  EXPECT_EQ(secrets.mask("a grant.assertion.value, a short one"), "a ***, a short one");
}

TEST(Secrets, NamesThatHoldSecrets) {
  for (const char* name : {"key",
                           "API_KEY",
                           "token",
                           "access_token",
                           "sig",
                           "Signature",
                           "password",
                           "X-Amz-Signature",
                           "x-amz-credential",
                           "X-Amz-Security-Token",
                           "X-Goog-Signature",
                           "x-goog-credential",
                           "X-GOOG-ALGORITHM",
                           "apikey",
                           "ApiKey",
                           "client_secret",
                           "CLIENT_SECRET",
                           "refresh_token",
                           "Refresh_Token",
                           "id_token",
                           "ID_TOKEN"}) {
    EXPECT_TRUE(is_secret_parameter(name)) << name;
  }
  for (const char* name : {"v", "keys", "signed", "api", "x-amz", "list", "t", "x-goog", "goog-signature", "x-goo-sig",
                           "apikeys", "client", "secret", "refresh", "id", "client-secret"}) {
    EXPECT_FALSE(is_secret_parameter(name)) << name;
  }
  for (const char* name : {"Authorization", "Proxy-Authorization", "x-api-key", "api-key", "x-goog-api-key",
                           "x-amz-security-token", "X-aws-ec2-metadata-token", "Client-Secret"}) {
    EXPECT_TRUE(is_secret_header(name)) << name;
  }
  for (const char* name : {"Content-Type", "Accept", "Accept-Language", "Cookie", "x-amz-date", "Host"}) {
    EXPECT_FALSE(is_secret_header(name)) << name;
  }
}

}  // namespace
}  // namespace vemo_http
