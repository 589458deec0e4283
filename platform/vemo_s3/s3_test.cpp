#include "vemo_s3/s3.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "vemo_core/errors.hpp"
#include "vemo_http/http.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"
#include "vemo_testing/scoped_env.hpp"
#include "vemo_testing/scripted_http_service.hpp"

namespace {

using vemo_testing::HttpAnswer;
using vemo_testing::ScriptedHttpService;

// AWS's published example of a signed GetObject request.
TEST(SignatureV4Test, MatchesAwsGetObjectExample) {
  const vemo_s3::SigningInput input{
      .method = "GET",
      .canonical_uri = "/test.txt",
      .headers = {{"host", "examplebucket.s3.amazonaws.com"},
                  {"range", "bytes=0-9"},
                  {"x-amz-content-sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                  {"x-amz-date", "20130524T000000Z"}},
      .payload_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      .amz_date = "20130524T000000Z",
      .region = "us-east-1",
      .service = "s3"};
  const vemo_s3::Credentials credentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
  EXPECT_EQ(vemo_s3::authorization_header(input, credentials),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(S3ClientTest, ReadsAnObjectPathStyleFromItsEndpoint) {
  HttpAnswer object;
  object.body = "object bytes";
  object.content_type = "application/octet-stream";
  ScriptedHttpService service({object});
  const vemo_s3::S3Client client({.credentials = vemo_s3::Credentials{"AKID", "secret", "token"},
                                  .region = "eu-west-1",
                                  .endpoint_url = service.base_url()});
  EXPECT_EQ(client.get_object("photos", "2024/a cat.png"), "object bytes");
  const auto seen = service.requests().at(0);
  EXPECT_EQ(seen.target, "/photos/2024/a%20cat.png");
  EXPECT_EQ(seen.header("x-amz-security-token"), "token");
  EXPECT_EQ(seen.header("Authorization").rfind("AWS4-HMAC-SHA256 Credential=AKID/", 0), 0U);
  EXPECT_NE(seen.header("Authorization").find("/eu-west-1/s3/aws4_request"), std::string::npos);
}

TEST(S3ClientTest, ErrorsNameTheCodeAndNoSecret) {
  ScriptedHttpService service(
      {HttpAnswer{.status = 404, .body = "<Error><Code>NoSuchKey</Code></Error>", .content_type = "application/xml"}});
  const vemo_s3::S3Client client(
      {.credentials = vemo_s3::Credentials{"AKID", "s3cr3t", ""}, .endpoint_url = service.base_url()});
  const std::string message =
      vemo_testing::message_of<vemo_core::OSError>([&] { client.get_object("photos", "cat.png"); });
  EXPECT_EQ(message, "S3 GetObject answered 404 Not Found: NoSuchKey for s3://photos/cat.png");
  EXPECT_EQ(message.find("s3cr3t"), std::string::npos);
}

TEST(S3ClientTest, RefusesBucketNamesThatCouldSteerTheRequest) {
  const vemo_s3::S3Client client(
      {.credentials = vemo_s3::Credentials{"AKID", "secret", ""}, .endpoint_url = vemo_testing::refused_base_url()});
  for (const char* bucket : {"evil.com:80@", "a/b", "UPPER", "", "ab"}) {
    EXPECT_THROW(client.get_object(bucket, "key"), vemo_core::ValueError) << bucket;
  }
  EXPECT_THROW(client.get_object("photos", ""), vemo_core::ValueError);
}

// The path goes out exactly as it was signed: normalising "../" or "./" would read another object, or one outside
// the bucket and the endpoint's base path.
TEST(S3ClientTest, SendsDotSegmentsOfAKeyAsTheyStand) {
  struct Case {
    const char* key;
    const char* target;
  };
  const Case cases[] = {
      {"../../other-bucket/secret.png", "/base/photos/../../other-bucket/secret.png"},
      {"a/./b/../c.png", "/base/photos/a/./b/../c.png"},
      {"./", "/base/photos/./"},
  };
  for (const Case& c : cases) {
    HttpAnswer object;
    object.body = "bytes";
    ScriptedHttpService service({object});
    const vemo_s3::S3Client client({.credentials = vemo_s3::Credentials{"AKID", "secret", ""},
                                    .region = "us-east-1",
                                    .endpoint_url = service.base_url() + "/base"});
    EXPECT_EQ(client.get_object("photos", c.key), "bytes") << c.key;
    ASSERT_EQ(service.requests().size(), 1U) << c.key;
    EXPECT_EQ(service.requests()[0].target, c.target) << c.key;
  }
}

// A region goes into the host name and the signature: one that no region can be is refused before anything is
// sent, whether it comes from the settings or from the environment.
TEST(S3ClientTest, RefusesRegionsThatCouldSteerTheRequest) {
  ScriptedHttpService service;
  for (const char* region : {"x.evil#", "eu-west-1.attacker.example", "us-east-1/", "a b", "EU-WEST-1", "-us-east-1",
                             "us-east-1-", "us_east_1", "\u00e9u-west-1"}) {
    EXPECT_THROW(vemo_s3::S3Client({.credentials = vemo_s3::Credentials{"AKID", "secret", ""},
                                    .region = region,
                                    .endpoint_url = service.base_url()}),
                 vemo_core::ValueError)
        << region;
    vemo_testing::ScopedEnv env;
    env.set("AWS_REGION", region);
    EXPECT_THROW(vemo_s3::S3Client({.credentials = vemo_s3::Credentials{"AKID", "secret", ""}}), vemo_core::ValueError)
        << region;
  }
  EXPECT_TRUE(service.requests().empty());
  for (const char* region : {"us-east-1", "eu-central-2", "us-gov-west-1", "cn-northwest-1", "eu-isoe-west-1"}) {
    EXPECT_EQ(vemo_s3::S3Client({.region = region}).region(), region);
  }
}

TEST(S3ClientTest, ReadsAnObjectOfAnySize) {
  constexpr std::size_t size = vemo_http::DEFAULT_MAX_RESPONSE_BYTES + (std::size_t{1} << 20);
  const vemo_testing::HttpServer server([](httplib::Server& s) {
    s.Get("/photos/huge.bin", [](const httplib::Request&, httplib::Response& res) {
      vemo_testing::set_padded_content(res, "object", size, "application/octet-stream");
    });
  });
  const vemo_s3::S3Client client(
      {.credentials = vemo_s3::Credentials{"AKID", "secret", ""}, .endpoint_url = server.base_url()});
  const std::string object = client.get_object("photos", "huge.bin");
  EXPECT_EQ(object.size(), size);
  EXPECT_TRUE(object.starts_with("object"));
}

}  // namespace
