#include "vemo_ruva/multimodal_manager/image_to_text/utils.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_http/http.hpp"
#include "vemo_image/image.hpp"
#include "vemo_testing/aws_env.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::LogLevel;
using vemo_core::Value;
using vemo_ruva::multimodal_manager::image_to_text::combine_strings;
using vemo_ruva::multimodal_manager::image_to_text::encode_image_to_base64;
using vemo_ruva::multimodal_manager::image_to_text::get_image_binary;
using vemo_ruva::multimodal_manager::image_to_text::get_image_from_base64;
using vemo_ruva::multimodal_manager::image_to_text::get_image_from_file_path;
using vemo_ruva::multimodal_manager::image_to_text::get_image_from_s3;
using vemo_ruva::multimodal_manager::image_to_text::get_image_from_url;
using vemo_ruva::multimodal_manager::image_to_text::get_image_metadata;
using vemo_ruva::multimodal_manager::image_to_text::get_unique_non_empty_strings;
using vemo_ruva::multimodal_manager::image_to_text::ImageBinary;
using vemo_ruva::multimodal_manager::image_to_text::ImageSource;
using vemo_testing::ScopedEnv;

// Must equal the name under which the module creates its logger, or the captures would see none of
// its lines.
constexpr const char* LOGGER = "vemo_ruva.multimodal_manager.image_to_text.utils";
// Written out in full, so that a change to the module's wording fails a test.
constexpr const char* CREDENTIALS_MESSAGE =
    "AWS credentials not found or invalid. Please ensure valid credentials are available through environment "
    "variables (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN) or default credential providers.";

// A 1x1 PNG.
const std::string& png() {
  static const std::string bytes = vemo_core::base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
  return bytes;
}

// Runs the dispatcher's coroutine to its end and hands back its result, so the tests can stay
// synchronous.
ImageBinary binary_of(ImageSource source) { return vemo_testing::run(get_image_binary(std::move(source))); }

// Gives the message of the `ValueError` with which the dispatcher ends, for sources that no reader
// can take.
std::string dispatch_error(ImageSource source) {
  return vemo_testing::message_of<vemo_core::ValueError>([&] { binary_of(std::move(source)); });
}

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("image_utils_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The stream is a temporary, so it is closed and its content written by the end of this
    // statement, before the path is used.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path dir_;
};

TEST_F(ImageFiles, ImageBytesPassStraightThrough) {
  vemo_testing::LogCapture log(LOGGER);
  const ImageBinary binary = binary_of(Bytes(png()));
  EXPECT_EQ(binary.bytes, png());
  EXPECT_EQ(binary.filename, "Not given");
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Image source is valid binary data"));
  // Each reader logs a line with "Attempting" when it starts, so the absence of one proves that
  // the dispatcher stopped at the first check.
  EXPECT_FALSE(log.contains_fragment(LogLevel::DEBUG, "Attempting"));
}

TEST_F(ImageFiles, FilesAndBase64TextAreRead) {
  const std::string path = write("cat picture.png", png());
  struct Case {
    ImageSource source;
    std::string filename;
  };
  // Each form is given once as text and once as bytes. A file brings its own name, here with a
  // space in it, while base64 text has none and gets "Not given".
  const Case cases[] = {
      {path, "cat picture.png"},
      {Bytes(path), "cat picture.png"},  // bytes that are no image but spell a path
      {vemo_core::base64_encode(png()), "Not given"},
      {Bytes(vemo_core::base64_encode(png())), "Not given"},
  };
  for (const Case& c : cases) {
    const ImageBinary binary = binary_of(c.source);
    EXPECT_EQ(binary.bytes, png());
    EXPECT_EQ(binary.filename, c.filename);
  }
}

TEST_F(ImageFiles, AFileThatIsNoImageGivesNothing) {
  vemo_testing::LogCapture log(LOGGER);
  // The file can be read, so the refusal comes from the type check and not from the file reader.
  const std::string path = write("notes.txt", "just some words\n");
  EXPECT_EQ(get_image_from_file_path(path), std::nullopt);
  EXPECT_TRUE(log.contains(LogLevel::DEBUG,
                           "The provided binary data is not a valid image file with error: Not an image file. "
                           "Detected MIME type: text/plain"));
  // A directory fails in the reading itself, which gives the other log line.
  EXPECT_EQ(get_image_from_file_path(dir_.string()), std::nullopt);
  // The zero byte is added as a counted string, since a literal would end at it. The path before
  // it names an existing file, so cutting the text at that byte would open notes.txt.
  EXPECT_EQ(get_image_from_file_path(path + std::string(1, '\0') + "x"), std::nullopt);
  EXPECT_TRUE(log.contains_fragment(LogLevel::DEBUG, "not a valid image file path with error: Is a directory"));
  EXPECT_TRUE(log.contains(LogLevel::DEBUG,
                           "The provided image source is not a valid image file path with error: embedded null byte"));
}

TEST_F(ImageFiles, ADeviceOrAFifoIsAFailedReadNotAHang) {
  vemo_testing::LogCapture log(LOGGER);
  const std::string fifo = (dir_ / "pipe").string();
  // Opening a FIFO that nobody writes to would normally block, and /dev/zero has no end; a reader
  // that opened either without checking its kind would hang this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(get_image_from_file_path(fifo), std::nullopt);
  EXPECT_EQ(get_image_from_file_path("/dev/zero"), std::nullopt);
  EXPECT_TRUE(log.contains_fragment(LogLevel::DEBUG, "not a valid image file path with error: Not a regular file"));
}

// Each variant is one step away from the valid text: a data URL prefix, a line break after 40
// characters, and the padding removed.
TEST(ImageBase64Test, OnlyStrictBase64IsDecoded) {
  const std::string text = vemo_core::base64_encode(png());
  std::string wrapped = text;
  wrapped.insert(40, "\n");
  std::string unpadded = text;
  while (unpadded.back() == '=') unpadded.pop_back();
  vemo_testing::LogCapture log(LOGGER);
  for (const std::string& source : {"data:image/png;base64," + text, wrapped, unpadded}) {
    EXPECT_EQ(get_image_from_base64(source), std::nullopt) << source;
  }
  EXPECT_TRUE(log.contains_fragment(
      LogLevel::DEBUG, "The provided image source is not a valid base64 encoded image string with error: "));
}

TEST(ImageBinaryTest, EmptyBytesAndUnknownTextAreUnsupported) {
  ScopedEnv env;
  vemo_testing::LogCapture log(LOGGER);
  // Empty bytes pass through every reader and are refused by each; the log shows them as "<0
  // bytes>".
  EXPECT_EQ(dispatch_error(Bytes("")), "Unsupported image format");
  // A text that is neither path, base64, URL nor S3 address ends in the same error, and not in the
  // credentials error, because the S3 reader declines the address before it tries any credentials.
  EXPECT_EQ(dispatch_error(std::string("not an image at all")), "Unsupported image format");
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Failed to get image binary data from source: <0 bytes>"));
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Not a valid S3 URL: not an image at all"));
}

// Beyond the HTTP client's default cap.
constexpr std::size_t HUGE_BODY = vemo_http::DEFAULT_MAX_RESPONSE_BYTES + (std::size_t{1} << 20);

// Serves one path for each outcome the URL reader has to tell apart. The routes are set up in the
// constructor, and each test builds addresses with `url`.
class ImageServer : public ::testing::Test {
 protected:
  ImageServer()
      : server_([this](httplib::Server& server) {
          server.Get("/img/cat.png",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content(png(), "image/png"); });
          // The same image under a path that ends in a slash, which leaves no last component for a
          // file name.
          server.Get("/img/",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content(png(), "image/png"); });
          // Answers 200 with HTML, so that the content check refuses it and not the status.
          server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!DOCTYPE html><html><body>cat</body></html>", "text/html");
          });
          server.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
          // The body begins with the PNG and is padded to a size above the client's default cap.
          server.Get("/img/huge.png", [](const httplib::Request&, httplib::Response& res) {
            vemo_testing::set_padded_content(res, png(), HUGE_BODY, "image/png");
          });
          server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            // Longer than the one-second time-out of the test that asks for it, and also longer
            // than that test's upper limit of four seconds.
            server_.pause(std::chrono::seconds(5));
            res.set_content(png(), "image/png");
          });
        }) {}

  std::string url(const std::string& path) const { return server_.base_url() + path; }

  vemo_testing::HttpServer server_;
};

TEST_F(ImageServer, UrlsGiveTheLastPathComponentAsFileName) {
  struct Case {
    std::string path;
    std::string filename;
  };
  // The second path has a query and a fragment, neither of which may enter the name. The third
  // ends in a slash and gives an empty name, not "Not given".
  const Case cases[] = {{"/img/cat.png", "cat.png"}, {"/img/cat.png?size=large#top", "cat.png"}, {"/img/", ""}};
  for (const Case& c : cases) {
    const ImageBinary binary = binary_of(url(c.path));
    EXPECT_EQ(binary.bytes, png());
    EXPECT_EQ(binary.filename, c.filename) << c.path;
  }
}

TEST_F(ImageServer, ErrorStatusesAndPagesGiveNothing) {
  vemo_testing::LogCapture log(LOGGER);
  EXPECT_EQ(vemo_testing::run(get_image_from_url(url("/missing"))), std::nullopt);
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Failed to download image with response status code: 404"));
  // The same call as above, but stopped at a later step: the status is 200, and the content is
  // what fails.
  EXPECT_EQ(vemo_testing::run(get_image_from_url(url("/page"))), std::nullopt);
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Downloaded content is not a valid image"));
  // Both go on to the S3 reader, which does not take them.
  EXPECT_EQ(dispatch_error(url("/page")), "Unsupported image format");
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Not a valid S3 URL: " + url("/page")));
}

TEST_F(ImageServer, ASlowServerIsGivenUpAfterTheTimeOut) {
  vemo_testing::LogCapture log(LOGGER);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(vemo_testing::run(get_image_from_url(url("/slow"), std::chrono::seconds(1))), std::nullopt);
  // Four seconds lie between the time-out of one second and the server's pause of five, so a
  // reader that waited for the answer would fail here, while a slow machine has room to spare.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(log.contains_fragment(LogLevel::DEBUG, "The provided image source is not a valid URL with error: "));
}

TEST_F(ImageServer, ABodyOfAnySizeIsRead) {
  const std::optional<std::string> read = vemo_testing::run(get_image_from_url(url("/img/huge.png")));
  // The whole size is compared, so a body cut at the default cap would fail; a missing result
  // counts as 0.
  EXPECT_EQ(read ? read->size() : 0, HUGE_BODY);
  EXPECT_TRUE(read && read->starts_with(png()));
}

TEST_F(ImageServer, AGivenSessionStaysUsable) {
  // The session goes through a failed download and then a successful one, and is used directly at
  // the end. Had the reader closed it after either call, a later request would fail.
  vemo_http::Session session;
  EXPECT_EQ(vemo_testing::run(get_image_from_url(url("/missing"), std::chrono::seconds(5), &session)), std::nullopt);
  EXPECT_EQ(vemo_testing::run(get_image_from_url(url("/img/cat.png"), std::chrono::seconds(5), &session)), png());
  EXPECT_EQ(session.send({.url = url("/img/cat.png")}).status, 200);
}

TEST_F(ImageServer, LogLinesShowUrlsWithoutTheirQuery) {
  vemo_testing::LogCapture log(LOGGER);
  binary_of(url("/img/cat.png?X-Amz-Signature=abc123"));
  // The dispatcher logs the source several times on its way to the URL reader, so every captured
  // line is searched and not a single one.
  for (const std::string& line : log.messages()) EXPECT_EQ(line.find("abc123"), std::string::npos) << line;
}

// A stand-in for S3: objects by bucket and key, path-style, answered only to the known access key id; when the
// bucket's region is set, a request signed for another is answered with S3's redirect naming it.
class FakeS3 : public ::testing::Test {
 protected:
  // The handler answers every GET path in a fixed order: record the path, check the key id, check
  // the region, look up the object. Its lambda uses members of this fixture, and the tests reach
  // those through the locking accessors once requests may be running.
  FakeS3()
      : server_([this](httplib::Server& server) {
          server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // Requests are handled on the server's threads while the test reads the same members,
            // so the handler holds the lock for its whole run.
            std::lock_guard lock(mutex_);
            // Recorded before any check, so refused requests count as attempts too.
            seen_.push_back(req.path);
            const std::string authorization = req.get_header_value("Authorization");
            // The key id is the only credential looked at; the signature itself is not verified.
            if (authorization.find("Credential=AKIDGOOD/") == std::string::npos) {
              res.status = 403;
              res.set_content("<Error><Code>InvalidAccessKeyId</Code></Error>", "application/xml");
              return;
            }
            // "Credential=AKIDGOOD/<date>/<region>/s3/aws4_request"
            const std::size_t date = authorization.find('/') + 1;
            const std::size_t region = authorization.find('/', date) + 1;
            // Noted before the region is compared, so a request that is answered with a redirect
            // appears in the list as well.
            signed_regions_.push_back(authorization.substr(region, authorization.find('/', region) - region));
            if (!bucket_region_.empty() && signed_regions_.back() != bucket_region_) {
              res.status = 301;
              res.set_header("x-amz-bucket-region", bucket_region_);
              res.set_content("<Error><Code>PermanentRedirect</Code></Error>", "application/xml");
              return;
            }
            const auto object = objects_.find(req.path);
            if (object == objects_.end()) {
              res.status = 404;
              res.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
              return;
            }
            res.set_content(object->second, "binary/octet-stream");
          });
        }) {
    // The keys have the form "/bucket/key", the path of a path-style request: bucket "photos" with
    // the key "2024/cat.png".
    objects_["/photos/2024/cat.png"] = png();
    objects_["/photos/notes.txt"] = "plain words\n";
    vemo_testing::isolate_aws(env_);
    // Points the S3 client at the local server, whatever host the tested address names.
    env_.set("AWS_ENDPOINT_URL_S3", server_.base_url());
  }

  // Returns a copy made under the lock. The list is not emptied, so counts grow over the whole
  // test.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> signed_regions() {
    std::lock_guard lock(mutex_);
    // Takes the list and leaves an empty one, so each call shows the regions signed since the call
    // before.
    return std::exchange(signed_regions_, {});
  }
  void bucket_in(std::string region) {
    std::lock_guard lock(mutex_);
    bucket_region_ = std::move(region);
  }
  void good_credentials() {
    env_.set("AWS_ACCESS_KEY_ID", "AKIDGOOD");
    env_.set("AWS_SECRET_ACCESS_KEY", "secret-value");
  }
  // Calls the S3 reader directly, without the readers that the dispatcher would run first, so each
  // request seen belongs to an S3 attempt.
  std::string s3_error(const std::string& source) {
    return vemo_testing::message_of<vemo_core::ValueError>([&] { get_image_from_s3(source); });
  }

  ScopedEnv env_;
  std::mutex mutex_;
  std::map<std::string, std::string> objects_;
  std::vector<std::string> seen_;
  std::vector<std::string> signed_regions_;  // of the requests with the known key id
  std::string bucket_region_;                // empty: every region serves the objects
  // Declared last, so it is built after the members its handler uses and destroyed before them; a
  // late request cannot reach a member that is gone.
  vemo_testing::HttpServer server_;
};

TEST_F(FakeS3, ReadsAnS3AddressWithTheKeysLastComponentAsFileName) {
  good_credentials();
  const ImageBinary binary = binary_of(std::string("s3://photos/2024/cat.png"));
  EXPECT_EQ(binary.bytes, png());
  EXPECT_EQ(binary.filename, "cat.png");
  // One request is enough: the default chain finds the key pair in the environment, so the first
  // attempt already reads the object.
  EXPECT_EQ(seen(), std::vector<std::string>{"/photos/2024/cat.png"});
}

TEST_F(FakeS3, ServiceDomainUrlsTakeTheHostsFirstLabelAsBucket) {
  good_credentials();
  EXPECT_EQ(get_image_from_s3(std::string("https://photos.s3.amazonaws.com/2024/cat.png")), png());
  // A bucket name with dots is cut at its first dot.
  EXPECT_EQ(get_image_from_s3(std::string("https://photos.archive.s3.amazonaws.com/2024/cat.png")), png());
  // Both addresses lead to the same object, since "photos.archive" is cut to "photos".
  EXPECT_EQ(seen().front(), "/photos/2024/cat.png");
  EXPECT_EQ(seen().back(), "/photos/2024/cat.png");
}

TEST_F(FakeS3, AddressesOfNeitherFormAreNotTried) {
  good_credentials();
  vemo_testing::LogCapture log(LOGGER);
  // Here the scheme is in upper case; next comes a location that ends in a port and not in the
  // domain, and then an S3 address given as bytes. The first two are declined by the domain test,
  // the third by an error that the reader catches itself.
  EXPECT_EQ(get_image_from_s3(std::string("S3://photos/2024/cat.png")), std::nullopt);
  EXPECT_EQ(get_image_from_s3(std::string("https://photos.s3.amazonaws.com:443/cat.png")), std::nullopt);
  EXPECT_EQ(get_image_from_s3(Bytes("s3://photos/2024/cat.png")), std::nullopt);
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Not a valid S3 URL: S3://photos/2024/cat.png"));
  EXPECT_TRUE(log.contains_fragment(LogLevel::DEBUG, "Failed to get image from S3 with error: "));
  // Good credentials are in place, so the lack of requests is due to the addresses and not to the
  // keys.
  EXPECT_TRUE(seen().empty());
}

TEST_F(FakeS3, NoWorkingCredentialsRaiseTheCredentialsError) {
  vemo_testing::LogCapture log(LOGGER);
  // Goes through the dispatcher, which shows that this error reaches the caller and is not
  // replaced by "Unsupported image format".
  EXPECT_EQ(dispatch_error(std::string("s3://photos/2024/cat.png")), CREDENTIALS_MESSAGE);
  EXPECT_TRUE(log.contains(LogLevel::ERROR, std::string("AWS credentials error: ") + CREDENTIALS_MESSAGE));
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Failed to connect with default credentials"));
  // With no key pair in the environment the second attempt is skipped, and so is its log line.
  EXPECT_FALSE(log.contains(LogLevel::DEBUG, "Failed to connect with access key and secret key"));

  env_.set("AWS_SESSION_TOKEN", "token");
  // An empty key id counts as unset, so neither the secret nor the token beside it leads to
  // another attempt.
  env_.set("AWS_ACCESS_KEY_ID", "");
  env_.set("AWS_SECRET_ACCESS_KEY", "secret-value");
  EXPECT_EQ(s3_error("s3://photos/2024/cat.png"), CREDENTIALS_MESSAGE);
  EXPECT_TRUE(seen().empty());
}

TEST_F(FakeS3, AMissingObjectFailsEveryAttempt) {
  env_.set("AWS_ACCESS_KEY_ID", "AKIDBAD");
  env_.set("AWS_SECRET_ACCESS_KEY", "secret-value");
  env_.set("AWS_SESSION_TOKEN", "token");
  vemo_testing::LogCapture log(LOGGER);
  EXPECT_EQ(s3_error("s3://photos/2024/cat.png"), CREDENTIALS_MESSAGE);
  // The unknown key id is refused three times: for the default chain, for the key pair, and for
  // the pair with the token.
  EXPECT_EQ(seen().size(), 3U);
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Failed to connect with session token"));
  good_credentials();
  // The keys are accepted now but the object does not exist. The reader does not tell this from
  // bad credentials, so the message is the same.
  EXPECT_EQ(s3_error("s3://photos/2024/dog.png"), CREDENTIALS_MESSAGE);
  // An address without a path gives an empty key, which is still tried and fails.
  EXPECT_EQ(s3_error("s3://photos"), CREDENTIALS_MESSAGE);
  // Covers the lines of all three failing calls: the secret key must not appear in a log,
  // whichever attempt failed.
  for (const std::string& line : log.messages()) EXPECT_EQ(line.find("secret-value"), std::string::npos) << line;
}

// The default credentials of attempt 1 are the AWS default chain's: here a named profile of a shared file.
TEST_F(FakeS3, TheFirstAttemptFindsAProfileOfTheSharedFiles) {
  const fs::path file = fs::temp_directory_path() / ("aws_credentials_" + std::to_string(::getpid()));
  // The default profile holds a key id that the server refuses, so a successful read shows that
  // the profile named by AWS_PROFILE was used.
  std::ofstream(file) << "[default]\naws_access_key_id = AKIDBAD\naws_secret_access_key = x\n"
                         "[work]\naws_access_key_id = AKIDGOOD\naws_secret_access_key = secret-value\n";
  env_.set("AWS_SHARED_CREDENTIALS_FILE", file.string());
  env_.set("AWS_PROFILE", "work");
  vemo_testing::LogCapture log(LOGGER);
  EXPECT_EQ(get_image_from_s3(std::string("s3://photos/2024/cat.png")), png());
  fs::remove(file);
  EXPECT_FALSE(log.contains(LogLevel::DEBUG, "Failed to connect with default credentials"));
  // A single request means that no other profile or key pair was tried before the right one.
  EXPECT_EQ(seen().size(), 1U);
}

// An access key id without its secret fails the default chain before a profile could stand in; the reader then
// finds no key pair for attempt 2 and raises the credentials error without sending anything.
TEST_F(FakeS3, AKeyIdWithoutItsSecretFailsTheFirstAttempt) {
  const fs::path file = fs::temp_directory_path() / ("aws_credentials_" + std::to_string(::getpid()));
  // This profile would work if it were reached, so the failure below shows that the chain stops at
  // the incomplete pair in the environment.
  std::ofstream(file) << "[default]\naws_access_key_id = AKIDGOOD\naws_secret_access_key = secret-value\n";
  env_.set("AWS_SHARED_CREDENTIALS_FILE", file.string());
  env_.set("AWS_ACCESS_KEY_ID", "AKIDGOOD");
  vemo_testing::LogCapture log(LOGGER);
  EXPECT_EQ(s3_error("s3://photos/2024/cat.png"), CREDENTIALS_MESSAGE);
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Failed to connect with default credentials"));
  EXPECT_FALSE(log.contains(LogLevel::DEBUG, "Failed to connect with access key and secret key"));
  EXPECT_TRUE(seen().empty());
  // A secret without its key id is passed over: the profile's keys read the object.
  env_.set("AWS_ACCESS_KEY_ID", std::nullopt);
  env_.set("AWS_SECRET_ACCESS_KEY", "secret-value");
  // The environment again holds half a pair, now the other half, but this time the chain goes on
  // to the file and the first attempt succeeds.
  EXPECT_EQ(get_image_from_s3(std::string("s3://photos/2024/cat.png")), png());
  fs::remove(file);
  EXPECT_EQ(seen().size(), 1U);
}

// A bucket in another region than the default chain's: S3's redirect names it, and the object is read on the second
// request, signed for that region, at the same endpoint.
TEST_F(FakeS3, ABucketInAnotherRegionIsReadOnTheSecondRequest) {
  // Replaces the variable for S3 alone with the general one, so this test also covers an endpoint
  // set for every service.
  env_.set("AWS_ENDPOINT_URL_S3", std::nullopt);
  env_.set("AWS_ENDPOINT_URL", server_.base_url());
  good_credentials();
  bucket_in("eu-west-1");
  vemo_testing::LogCapture log(LOGGER);
  const ImageBinary binary = binary_of(std::string("s3://photos/2024/cat.png"));
  EXPECT_EQ(binary.bytes, png());
  EXPECT_EQ(binary.filename, "cat.png");
  // The first request is signed for the default region, us-east-1 here, and the second for the
  // region that the redirect names.
  EXPECT_EQ(signed_regions(), (std::vector<std::string>{"us-east-1", "eu-west-1"}));
  EXPECT_EQ(seen(), (std::vector<std::string>{"/photos/2024/cat.png", "/photos/2024/cat.png"}));
  // The redirect is followed within the first attempt, so it does not count as a failure of the
  // default credentials.
  EXPECT_FALSE(log.contains(LogLevel::DEBUG, "Failed to connect with default credentials"));
  // Nothing persists: the next call starts from the default region again.
  EXPECT_EQ(get_image_from_s3(std::string("s3://photos/2024/cat.png")), png());
  EXPECT_EQ(signed_regions(), (std::vector<std::string>{"us-east-1", "eu-west-1"}));
}

// An address whose host names its region is signed for it from the start; other host forms rely on the redirect.
TEST_F(FakeS3, AHostThatNamesItsRegionIsSignedForIt) {
  good_credentials();
  // A default region that differs from the bucket's makes the two ways visible: a host that names
  // its region leads to one request, and any other to two.
  env_.set("AWS_REGION", "us-west-2");
  bucket_in("eu-west-1");
  struct Case {
    const char* source;
    std::vector<std::string> regions;
  };
  const Case cases[] = {
      {"https://photos.s3.eu-west-1.amazonaws.com/2024/cat.png", {"eu-west-1"}},
      {"https://photos.s3-eu-west-1.amazonaws.com/2024/cat.png", {"eu-west-1"}},
      {"https://photos.s3.amazonaws.com/2024/cat.png", {"us-west-2", "eu-west-1"}},
      {"https://photos.s3.dualstack.eu-west-1.amazonaws.com/2024/cat.png", {"us-west-2", "eu-west-1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_image_from_s3(std::string(c.source)), png()) << c.source;
    // The comparison relies on `signed_regions` emptying its list; otherwise each case would also
    // see the requests of the cases before it.
    EXPECT_EQ(signed_regions(), c.regions) << c.source;
  }
}

TEST_F(FakeS3, ARegionThatNoRegionCanBeFailsEveryAttempt) {
  good_credentials();
  env_.set("AWS_SESSION_TOKEN", "token");
  // A region name that cannot be part of a host name. Each of the three attempts fails on it
  // before a request is sent, which is why the server sees nothing although the keys are good.
  env_.set("AWS_REGION", "x.evil#");
  vemo_testing::LogCapture log(LOGGER);
  EXPECT_EQ(s3_error("s3://photos/2024/cat.png"), CREDENTIALS_MESSAGE);
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Failed to connect with session token"));
  EXPECT_TRUE(seen().empty());
}

TEST_F(FakeS3, KeysWithDotSegmentsStayInTheBucket) {
  good_credentials();
  // Put where "/photos/../other/secret.png" would lead if the dots were resolved, so a client that
  // shortened the path would find an image and the expected error would not come.
  objects_["/other/secret.png"] = png();
  EXPECT_EQ(s3_error("s3://photos/../other/secret.png"), CREDENTIALS_MESSAGE);
  // Resolved, this key would be "2024/cat.png", which exists; sent as written, it names nothing.
  EXPECT_EQ(s3_error("s3://photos/2024/./x/../cat.png"), CREDENTIALS_MESSAGE);
  // Each path appears twice, for the default chain and for the key pair. There is no session token
  // and therefore no third attempt.
  EXPECT_EQ(seen(), (std::vector<std::string>{"/photos/../other/secret.png", "/photos/../other/secret.png",
                                              "/photos/2024/./x/../cat.png", "/photos/2024/./x/../cat.png"}));
}

TEST_F(FakeS3, AnObjectThatIsNoImageEndsTheReaderAtOnce) {
  good_credentials();
  EXPECT_EQ(get_image_from_s3(std::string("s3://photos/notes.txt")), std::nullopt);
  // The environment holds a key pair that a second attempt could use, so one request shows that a
  // successful read ends the reader whatever the object holds.
  EXPECT_EQ(seen().size(), 1U);
  EXPECT_EQ(dispatch_error(std::string("s3://photos/notes.txt")), "Unsupported image format");
}

// ---------------------------------------------------------------------------------------------------------------
// Photos with EXIF GPS data, built here: a little-endian TIFF structure whose first directory points to a GPS
// directory, in a JPEG's APP1 segment or a PNG's eXIf chunk.

struct GpsEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 2 ASCII, 5 RATIONAL
  // Counted in units of `type`, not in bytes: a letter with its zero byte counts 2, and three
  // rationals count 3 although they take 24 bytes.
  std::uint32_t count;
  std::string data;  // little-endian value bytes
};

// Low byte first, as the "II" at the start of the TIFF header announces: 0x8825 is written as 25
// 88. Higher bits of `v` are dropped.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 26 is written as 1A 00 00 00.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// An ASCII value includes its closing zero byte, hence the count of 2.
GpsEntry ref(std::uint16_t tag, const std::string& letter) { return {tag, 2, 2, letter + std::string(1, '\0')}; }
// Each pair is a numerator and a denominator. Neither their values nor their number is checked, so
// a test can pass a zero denominator on purpose.
GpsEntry dms(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> parts) {
  std::string data;
  for (const auto& [n, d] : parts) {
    put32(data, n);
    put32(data, d);
  }
  return {tag, 5, static_cast<std::uint32_t>(parts.size()), data};
}

// The layout is an 8-byte header, the first directory, the GPS directory, and then the values too
// long for their entries. Offsets count from the start of the TIFF data and not from the start of
// the photo.
std::string tiff_with_gps(const std::vector<GpsEntry>& entries) {
  // The length is given because the fourth byte is zero and would otherwise be lost.
  std::string tiff("II*\0", 4);
  put32(tiff, 8);
  put16(tiff, 1);  // first directory: the GPS pointer alone
  put16(tiff, 0x8825);
  put16(tiff, 4);
  put32(tiff, 1);
  // The GPS directory begins at 26: 8 bytes of header, 2 for the entry count, 12 for the one entry
  // and 4 for the link to a next directory.
  put32(tiff, 26);
  put32(tiff, 0);
  // Where the long values begin, after the GPS directory. With four entries it is 26 + 2 + 48 + 4
  // = 80, so the first coordinate lies at 80 and, being 24 bytes long, puts the second at 104.
  std::size_t extra = 26 + 2 + 12 * entries.size() + 4;
  std::string directory;
  std::string values;
  put16(directory, static_cast<std::uint32_t>(entries.size()));
  for (const GpsEntry& entry : entries) {
    put16(directory, entry.tag);
    put16(directory, entry.type);
    put32(directory, entry.count);
    // TIFF keeps a value of up to four bytes in the entry itself, padded to four; a longer one is
    // stored elsewhere and the entry holds its offset.
    if (entry.data.size() <= 4) {
      std::string inline_value = entry.data;
      inline_value.resize(4, '\0');
      directory += inline_value;
    } else {
      put32(directory, static_cast<std::uint32_t>(extra + values.size()));
      values += entry.data;
    }
  }
  put32(directory, 0);
  return tiff + directory + values;
}

// Gives the bare frame of a JPEG, start marker, EXIF segment and end marker, with no picture data.
// That is enough for reading metadata but not for decoding pixels.
std::string jpeg_with_exif(const std::string& tiff) {
  std::string jpeg("\xFF\xD8", 2);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  jpeg += "\xFF\xE1";
  // A segment length counts its own two bytes, hence the 2 added, and is written high byte first,
  // unlike the TIFF data inside the segment.
  jpeg += static_cast<char>(((body.size() + 2) >> 8) & 0xFF);
  jpeg += static_cast<char>((body.size() + 2) & 0xFF);
  jpeg += body;
  jpeg += "\xFF\xD9";
  return jpeg;
}

// The checksum that PNG requires after each chunk, computed bit by bit without a table.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // `0U - (crc & 1U)` is all ones when the lowest bit is set and zero otherwise, so the constant
    // is applied just in the first case, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

// The test PNG with an eXIf chunk after its header chunk.
std::string png_with_exif(const std::string& tiff) {
  // PNG writes its numbers high byte first, so the little-endian `put32` cannot be used here.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const std::string chunk = "eXIf" + tiff;
  // The signature takes 8 bytes and the header chunk 25: 4 for the length, 4 for the type, 13 of
  // data and 4 for the checksum.
  const std::size_t after_header = 8 + 25;
  // The length covers the TIFF data alone, while the checksum covers the chunk type as well.
  return png().substr(0, after_header) + be32(static_cast<std::uint32_t>(tiff.size())) + chunk + be32(crc32(chunk)) +
         png().substr(after_header);
}

TEST(ImageMetadataTest, ReadsSignedDecimalDegrees) {
  using vemo_image::GPS_LATITUDE;
  using vemo_image::GPS_LATITUDE_REF;
  using vemo_image::GPS_LONGITUDE;
  using vemo_image::GPS_LONGITUDE_REF;
  struct Case {
    const char* name;
    std::vector<GpsEntry> gps;
    Dict expected;
  };
  // The expected values are worked out by hand: 3 degrees and 45 minutes are 3.75, and seconds
  // given as 90/10 are 9, so 12 + 30/60 + 9/3600 = 12.5025. The last case has a latitude without a
  // reference, which is left out while the longitude is kept.
  const Case cases[] = {
      {"south and west",
       {ref(GPS_LATITUDE_REF, "S"), dms(GPS_LATITUDE, {{52, 1}, {12, 1}, {36, 1}}), ref(GPS_LONGITUDE_REF, "W"),
        dms(GPS_LONGITUDE, {{3, 1}, {45, 1}, {0, 1}})},
       Dict{{Value("latitude"), Value(-52.21)}, {Value("longitude"), Value(-3.75)}}},
      {"seconds as a fraction",
       {ref(GPS_LATITUDE_REF, "N"), dms(GPS_LATITUDE, {{12, 1}, {30, 1}, {90, 10}})},
       Dict{{Value("latitude"), Value(12.5025)}}},
      {"lower-case references stay positive",
       {ref(GPS_LATITUDE_REF, "s"), dms(GPS_LATITUDE, {{1, 1}, {0, 1}, {0, 1}}), ref(GPS_LONGITUDE_REF, "w"),
        dms(GPS_LONGITUDE, {{2, 1}, {0, 1}, {0, 1}})},
       Dict{{Value("latitude"), Value(1.0)}, {Value("longitude"), Value(2.0)}}},
      {"a latitude without its reference",
       {dms(GPS_LATITUDE, {{1, 1}, {0, 1}, {0, 1}}), ref(GPS_LONGITUDE_REF, "E"),
        dms(GPS_LONGITUDE, {{2, 1}, {30, 1}, {0, 1}})},
       Dict{{Value("longitude"), Value(2.5)}}},
  };
  for (const Case& c : cases) {
    const std::string tiff = tiff_with_gps(c.gps);
    // The same GPS data is read from both containers, which must give the same result.
    for (const std::string& photo : {jpeg_with_exif(tiff), png_with_exif(tiff)}) {
      vemo_testing::LogCapture log(LOGGER);
      const Dict metadata = get_image_metadata(photo);
      EXPECT_EQ(Value(metadata), Value(c.expected)) << c.name;
      // The keys are also compared as a list, so that latitude has to come before longitude.
      EXPECT_EQ(Value(metadata.keys()), Value(c.expected.keys())) << c.name;
      // A missing reference or a letter in lower case is no failure, so nothing may be logged.
      EXPECT_TRUE(log.messages().empty()) << c.name;
    }
  }
}

TEST(ImageMetadataTest, AFailureKeepsWhatWasReadBefore) {
  // The minutes of the longitude have a zero denominator. The latitude before it is complete and
  // is stored first.
  const std::string photo = jpeg_with_exif(
      tiff_with_gps({ref(1, "N"), dms(2, {{10, 1}, {0, 1}, {0, 1}}), ref(3, "E"), dms(4, {{10, 1}, {0, 0}, {0, 1}})}));
  vemo_testing::LogCapture log(LOGGER);
  const Dict metadata = get_image_metadata(photo);
  EXPECT_EQ(Value(metadata), Value(Dict{{Value("latitude"), Value(10.0)}}));
  // One failure gives one line; the reading is not taken up again after it.
  ASSERT_EQ(log.messages(LogLevel::DEBUG).size(), 1U);
  EXPECT_EQ(log.messages(LogLevel::DEBUG)[0].rfind("Failed to extract image metadata: ", 0), 0U);
}

TEST(ImageMetadataTest, ImagesWithoutGpsGiveAnEmptyMapping) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t debug_lines;
  };
  // An image without EXIF data is an ordinary case and logs nothing, while a failed reading logs
  // one line. The last case keeps 20 bytes of TIFF data, which ends inside the GPS pointer: its
  // entry runs from byte 10 to 22, and the offset starts at 18.
  const Case cases[] = {
      {"a PNG without EXIF", png(), 0},
      {"a GIF", std::string("GIF89a\x01\0\x01\0\0\0\0", 13), 0},
      {"bytes that are no image", "hello", 1},
      {"EXIF cut short", jpeg_with_exif(tiff_with_gps({dms(2, {{1, 1}, {0, 1}, {0, 1}})}).substr(0, 20)), 1},
  };
  for (const Case& c : cases) {
    vemo_testing::LogCapture log(LOGGER);
    EXPECT_TRUE(get_image_metadata(c.bytes).empty()) << c.name;
    EXPECT_EQ(log.messages(LogLevel::DEBUG).size(), c.debug_lines) << c.name;
  }
}

TEST(EncodeImageTest, WritesPngBase64ByDefault) {
  // One red and one green pixel. The length is given because the pixel data contains zero bytes.
  const vemo_image::Image image{.width = 2, .height = 1, .channels = 3, .pixels = std::string("\xFF\0\0\0\xFF\0", 6)};
  const std::string bytes = vemo_core::base64_decode(encode_image_to_base64(image));
  // These eight bytes are the PNG signature, so the format was chosen by the default argument.
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_TRUE(vemo_ruva::multimodal_manager::image_to_text::is_binary_data_image(bytes));
  // A format name that the encoder does not know must reach the caller as its error and not as an
  // empty text.
  EXPECT_THROW(encode_image_to_base64(image, "XYZ"), vemo_core::ValueError);
}

TEST(EncodeImageTest, ADecodedImageIsWrittenBackAsPng) {
  const vemo_image::Image decoded = vemo_image::decode_image(png());
  const std::string bytes = vemo_core::base64_decode(encode_image_to_base64(decoded));
  const vemo_image::Image again = vemo_image::decode_image(bytes);
  // Sizes and pixels are compared and not the files, because two encoders may compress the same
  // picture into different bytes.
  EXPECT_EQ(again.width, 1);
  EXPECT_EQ(again.channels, decoded.channels);
  EXPECT_EQ(again.pixels, decoded.pixels);
}

TEST(CaptionTextsTest, CleansAndJoins) {
  // The first text ends in an ideographic space, which is trimmed as well, so it equals the second
  // one. The text that starts with a small letter is kept, because the comparison respects case.
  EXPECT_EQ(get_unique_non_empty_strings(
                {"  A cat on a mat \u3000", "A cat on a mat", "", "   ", "a cat on a mat", "A dog in the sun"}),
            (std::vector<std::string>{"A cat on a mat", "a cat on a mat", "A dog in the sun"}));
  EXPECT_TRUE(get_unique_non_empty_strings({}).empty());
  EXPECT_TRUE(get_unique_non_empty_strings({" ", "\t\n"}).empty());
  // The empty text in the middle is not dropped when joining and leaves a blank line; dropping it
  // is the work of the other function.
  EXPECT_EQ(combine_strings({"first", "", "second"}), "first\n\nsecond");
  // Nothing is trimmed here, and a single text gets no separator.
  EXPECT_EQ(combine_strings({" only "}), " only ");
  EXPECT_EQ(combine_strings({}), "");
}

}  // namespace
