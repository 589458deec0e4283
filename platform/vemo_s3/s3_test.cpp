#include "vemo_s3/s3.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_http/http.hpp"
#include "vemo_testing/echo_server.hpp"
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

// A proxy that echoes the request's signature where S3 puts its error code: the code is quoted, the signature not.
TEST(S3ClientTest, AnEchoedSignatureReachesNoErrorText) {
  const vemo_testing::EchoServer echo([](const std::string& request) {
    const std::size_t at = request.find("Signature=") + 10;
    const std::string signature = request.substr(at, request.find('\n', at) - at);
    return HttpAnswer{
        .status = 403, .body = "<Error><Code>" + signature + "</Code></Error>", .content_type = "application/xml"};
  });
  const vemo_s3::S3Client client({.credentials = vemo_s3::Credentials{"AKID", "s3cr3t", ""},
                                  .region = "us-east-1",
                                  .endpoint_url = echo.base_url()});
  EXPECT_EQ(vemo_testing::message_of<vemo_core::OSError>([&] { client.get_object("photos", "cat.png"); }),
            "S3 GetObject answered 403 Forbidden: *** for s3://photos/cat.png");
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

// The region a request was signed for: the third field of the Authorization header's credential scope.
std::string signed_region(const vemo_testing::SeenRequest& request) {
  const std::string authorization = request.header("Authorization");
  const std::size_t credential = authorization.find("Credential=");
  if (credential == std::string::npos) return {};
  std::size_t start = credential;
  for (int slash = 0; slash < 2; ++slash) start = authorization.find('/', start) + 1;
  return authorization.substr(start, authorization.find('/', start) - start);
}

std::vector<std::string> signed_regions(const ScriptedHttpService& service) {
  std::vector<std::string> regions;
  for (const auto& request : service.requests()) regions.push_back(signed_region(request));
  return regions;
}

HttpAnswer moved(int status, std::string region, std::string code = "PermanentRedirect") {
  HttpAnswer answer{
      .status = status, .body = "<Error><Code>" + code + "</Code></Error>", .content_type = "application/xml"};
  if (!region.empty()) answer.headers.emplace_back("x-amz-bucket-region", std::move(region));
  return answer;
}

HttpAnswer malformed_authorization(const std::string& code, const std::string& region) {
  return HttpAnswer{.status = 400,
                    .body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
                            "</Code><Message>The authorization header is malformed; the region 'us-east-1' is wrong; "
                            "expecting 'eu-west-1'</Message><Region>" +
                            region + "</Region><RequestId>R1</RequestId></Error>",
                    .content_type = "application/xml"};
}

// A bucket in another region: S3 names its region, and the read is signed for it and sent once more, to the same
// configured endpoint. Anything else S3 answers stands as it is.
TEST(S3ClientTest, FollowsTheRegionThatS3NamesForABucket) {
  HttpAnswer object;
  object.body = "object bytes";
  const std::string moved_error =
      "S3 GetObject answered 301 Moved Permanently: PermanentRedirect for s3://photos/cat.png";
  struct Case {
    const char* name;
    std::vector<HttpAnswer> answers;
    std::vector<std::string> regions;  // signed for, request by request
    std::string error{};               // empty: the object is read
  };
  const Case cases[] = {
      {"301 with x-amz-bucket-region", {moved(301, "eu-west-1"), object}, {"us-east-1", "eu-west-1"}},
      {"302 with x-amz-bucket-region", {moved(302, "eu-west-1", "Found"), object}, {"us-east-1", "eu-west-1"}},
      {"307 with x-amz-bucket-region",
       {moved(307, "ap-southeast-2", "TemporaryRedirect"), object},
       {"us-east-1", "ap-southeast-2"}},
      {"400 AuthorizationHeaderMalformed with <Region>",
       {malformed_authorization("AuthorizationHeaderMalformed", "eu-west-1"), object},
       {"us-east-1", "eu-west-1"}},
      {"once more only", {moved(301, "eu-west-1"), moved(301, "eu-west-2")}, {"us-east-1", "eu-west-1"}, moved_error},
      {"403 is a refusal",
       {moved(403, "eu-west-1", "AccessDenied")},
       {"us-east-1"},
       "S3 GetObject answered 403 Forbidden: AccessDenied for s3://photos/cat.png"},
      {"another 400",
       {malformed_authorization("InvalidRequest", "eu-west-1")},
       {"us-east-1"},
       "S3 GetObject answered 400 Bad Request: InvalidRequest for s3://photos/cat.png"},
      {"301 naming no region", {moved(301, "")}, {"us-east-1"}, moved_error},
      {"301 naming the region signed for", {moved(301, "us-east-1")}, {"us-east-1"}, moved_error},
      {"301 naming what no region can be", {moved(301, "eu-west-1.attacker.example")}, {"us-east-1"}, moved_error},
      {"301 naming an upper-case region", {moved(301, "EU-WEST-1")}, {"us-east-1"}, moved_error},
      {"400 with a <Region> that no region can be",
       {malformed_authorization("AuthorizationHeaderMalformed", "x/evil#")},
       {"us-east-1"},
       "S3 GetObject answered 400 Bad Request: AuthorizationHeaderMalformed for s3://photos/cat.png"},
  };
  for (const Case& c : cases) {
    ScriptedHttpService service(c.answers);
    const vemo_s3::S3Client client({.credentials = vemo_s3::Credentials{"AKID", "secret", ""},
                                    .region = "us-east-1",
                                    .endpoint_url = service.base_url() + "/base"});
    if (c.error.empty()) {
      EXPECT_EQ(client.get_object("photos", "cat.png"), "object bytes") << c.name;
    } else {
      EXPECT_EQ(vemo_testing::message_of<vemo_core::OSError>([&] { client.get_object("photos", "cat.png"); }), c.error)
          << c.name;
    }
    EXPECT_EQ(signed_regions(service), c.regions) << c.name;
    for (const auto& request : service.requests()) EXPECT_EQ(request.target, "/base/photos/cat.png") << c.name;
  }
}

// The region learnt is the client's: its later reads of the bucket are signed for it at once, other buckets and
// other clients start from the configured region.
TEST(S3ClientTest, KeepsTheRegionLearntForTheBucket) {
  HttpAnswer object;
  object.body = "object bytes";
  ScriptedHttpService service({moved(301, "eu-west-1"), object, object, object, object});
  const vemo_s3::ClientSettings settings{.credentials = vemo_s3::Credentials{"AKID", "secret", "token"},
                                         .region = "us-east-1",
                                         .endpoint_url = service.base_url()};
  const vemo_s3::S3Client client(settings);
  EXPECT_EQ(client.get_object("photos", "cat.png"), "object bytes");
  EXPECT_EQ(client.get_object("photos", "dog.png"), "object bytes");
  EXPECT_EQ(client.get_object("archive", "cat.png"), "object bytes");
  EXPECT_EQ(vemo_s3::S3Client(settings).get_object("photos", "cat.png"), "object bytes");
  EXPECT_EQ(signed_regions(service),
            (std::vector<std::string>{"us-east-1", "eu-west-1", "eu-west-1", "us-east-1", "us-east-1"}));
  EXPECT_EQ(service.requests().at(1).header("x-amz-security-token"), "token");
  EXPECT_EQ(client.region(), "us-east-1");
}

// A host keeps clients in containers, optionals and members of its own.
static_assert(std::is_copy_constructible_v<vemo_s3::S3Client> && std::is_copy_assignable_v<vemo_s3::S3Client>);
static_assert(std::is_move_constructible_v<vemo_s3::S3Client> && std::is_move_assignable_v<vemo_s3::S3Client>);

// Copies share what they learn, whichever of them learns it, and so does a client moved elsewhere.
TEST(S3ClientTest, CopiesShareTheRegionsLearnt) {
  HttpAnswer object;
  object.body = "object bytes";
  ScriptedHttpService service({moved(301, "eu-west-1"), object, object,
                               moved(307, "ap-southeast-2", "TemporaryRedirect"), object, object, object});
  const vemo_s3::ClientSettings settings{.credentials = vemo_s3::Credentials{"AKID", "secret", ""},
                                         .region = "us-east-1",
                                         .endpoint_url = service.base_url()};
  const vemo_s3::S3Client client(settings);
  EXPECT_EQ(client.get_object("photos", "cat.png"), "object bytes");
  const vemo_s3::S3Client copy = client;
  EXPECT_EQ(copy.get_object("photos", "dog.png"), "object bytes");
  vemo_s3::S3Client assigned(settings);
  assigned = copy;
  EXPECT_EQ(assigned.get_object("archive", "cat.png"), "object bytes");
  EXPECT_EQ(client.get_object("archive", "dog.png"), "object bytes");
  std::vector<vemo_s3::S3Client> held;
  held.push_back(std::move(assigned));
  EXPECT_EQ(held.at(0).get_object("photos", "cow.png"), "object bytes");
  EXPECT_EQ(signed_regions(service), (std::vector<std::string>{"us-east-1", "eu-west-1", "eu-west-1", "us-east-1",
                                                               "ap-southeast-2", "ap-southeast-2", "eu-west-1"}));
}

TEST(S3ClientTest, TheRegionAHostNames) {
  struct Case {
    const char* host;
    std::optional<std::string> region;
  };
  const Case cases[] = {
      {"photos.s3.eu-west-1.amazonaws.com", "eu-west-1"},
      {"photos.s3-eu-west-1.amazonaws.com", "eu-west-1"},
      {"s3.ap-southeast-2.amazonaws.com", "ap-southeast-2"},
      {"s3-us-gov-west-1.amazonaws.com", "us-gov-west-1"},
      {"photos.s3.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {"photos.s3.eu-isoe-west-1.amazonaws.com", "eu-isoe-west-1"},
      {"photos.s3.amazonaws.com", std::nullopt},
      {"photos.s3.dualstack.eu-west-1.amazonaws.com", std::nullopt},
      {"photos.s3-accelerate.amazonaws.com", std::nullopt},
      {"photos.s3-external-1.amazonaws.com", std::nullopt},
      {"photos.s3-website-us-east-1.amazonaws.com", std::nullopt},
      {"photos.s3-website.eu-west-1.amazonaws.com", std::nullopt},
      {"ec2.eu-west-1.amazonaws.com", std::nullopt},
      {"photos.s3.eu-west-1", std::nullopt},
      {"photos.s3.EU-WEST-1.amazonaws.com", std::nullopt},
      {"photos.s3.eu--west-1.amazonaws.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vemo_s3::region_of_host(c.host), c.region) << c.host;
}

// AWS's endpoints lie under the domain of the region's partition; us-east-1 is addressed as any other region is.
TEST(S3ClientTest, TheAddressOfAnObjectFollowsTheRegionsPartition) {
  struct Case {
    const char* region;
    const char* bucket;
    const char* url;
  };
  const Case cases[] = {
      {"us-east-1", "photos", "https://photos.s3.us-east-1.amazonaws.com/a%20cat.png"},
      {"eu-west-1", "photos", "https://photos.s3.eu-west-1.amazonaws.com/a%20cat.png"},
      {"us-gov-west-1", "photos", "https://photos.s3.us-gov-west-1.amazonaws.com/a%20cat.png"},
      {"cn-north-1", "photos", "https://photos.s3.cn-north-1.amazonaws.com.cn/a%20cat.png"},
      {"cn-northwest-1", "photos", "https://photos.s3.cn-northwest-1.amazonaws.com.cn/a%20cat.png"},
      {"us-east-1", "my.photos", "https://s3.us-east-1.amazonaws.com/my.photos/a%20cat.png"},
      {"eu-west-1", "my.photos", "https://s3.eu-west-1.amazonaws.com/my.photos/a%20cat.png"},
      {"us-gov-west-1", "my.photos", "https://s3.us-gov-west-1.amazonaws.com/my.photos/a%20cat.png"},
      {"cn-north-1", "my.photos", "https://s3.cn-north-1.amazonaws.com.cn/my.photos/a%20cat.png"},
      {"cn-northwest-1", "my.photos", "https://s3.cn-northwest-1.amazonaws.com.cn/my.photos/a%20cat.png"},
  };
  for (const Case& c : cases) {
    const vemo_s3::ObjectAddress address = vemo_s3::object_address("", c.bucket, "a cat.png", c.region);
    EXPECT_EQ(address.url, c.url) << c.region << " " << c.bucket;
    EXPECT_TRUE(address.url.ends_with(address.canonical_uri)) << address.canonical_uri;
  }
  // A configured endpoint is used as it is, whatever the region.
  const vemo_s3::ObjectAddress local =
      vemo_s3::object_address("http://127.0.0.1:9000/base", "photos", "a", "cn-north-1");
  EXPECT_EQ(local.url, "http://127.0.0.1:9000/base/photos/a");
  EXPECT_EQ(local.canonical_uri, "/base/photos/a");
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
