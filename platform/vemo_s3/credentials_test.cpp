/*
 * Checks the credentials and region lookup against a temporary home directory and a loopback HTTP
 * server instead of real AWS sources. A shared fixture sets environment variables, writes the
 * shared files and scripts the server's replies, and each fixture test then calls the lookup and
 * compares its result or error. The server logs the requests it handles, so a test can also prove
 * that a source was not asked. Tests build up state step by step within one body, so the order of
 * their statements matters. The last group feeds text straight to the shared file parser and needs
 * no fixture.
 */
#include "vemo_s3/credentials.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_s3/s3.hpp"
#include "vemo_testing/aws_env.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"
#include "vemo_testing/scoped_env.hpp"
#include "vemo_testing/scripted_http_service.hpp"

namespace {

namespace fs = std::filesystem;

// The key id is pasted in without JSON escaping, so it must be plain text; cases that need escapes
// write their whole reply out. Only the key id varies, which is how a test tells which endpoint
// answered.
std::string reply_json(const std::string& key_id) {
  return R"({"Code": "Success", "AccessKeyId": ")" + key_id +
         R"(", "SecretAccessKey": "endpoint-secret", "Token": "endpoint-session", "Expiration": "2030-01-01T00:00:00Z"})";
}

// A temporary home, the machine's AWS setup kept out, and one loopback server playing both the container
// credentials endpoint (/creds, for the token "container-token") and the instance metadata service (IMDSv2).
class CredentialChain : public ::testing::Test {
 protected:
  // The handlers capture `this` and read the reply map when a request arrives, not when they are
  // registered, so a test can change an answer after the server is up.
  CredentialChain()
      : server_([this](httplib::Server& server) {
          // Each handler records the request before checking it, so refused requests show up in
          // the log too.
          server.Get("/creds", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // The comparison is exact: a token sent with an added newline or a "Bearer " prefix
            // would get the 401.
            if (req.get_header_value("Authorization") != "container-token") {
              res.status = 401;
              return;
            }
            res.set_content(reply("container"), "application/json");
          });
          server.Put("/latest/api/token", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // Leaving out the TTL header yields a 400, which the lookup treats as a service
            // without credentials.
            if (req.get_header_value("X-aws-ec2-metadata-token-ttl-seconds").empty()) {
              res.status = 400;
              return;
            }
            res.set_content(reply("token"), "text/plain");
          });
          // One pattern serves both steps: an empty capture is the request for the role list, and
          // "web-role" is the request for that role's credentials.
          server.Get(R"(/latest/meta-data/iam/security-credentials/(.*))",
                     [this](const httplib::Request& req, httplib::Response& res) {
                       record(req);
                       // Compared with the current scripted token, so changing that reply changes
                       // both what is handed out and what is accepted.
                       if (req.get_header_value("X-aws-ec2-metadata-token") != reply("token")) {
                         res.status = 401;
                         return;
                       }
                       if (req.matches[1] == "") {
                         // The trailing newline makes the lookup cut the role name out of the
                         // first line; if it were kept, the next request would miss "web-role" and
                         // get the 404.
                         res.set_content("web-role\n", "text/plain");
                       } else if (req.matches[1] == "web-role") {
                         res.set_content(reply("instance"), "text/plain");
                       } else {
                         res.status = 404;
                       }
                     });
        }) {
    // The process id keeps test processes that run at the same time out of each other's
    // directories. Tests within one process reuse the path one after another, so the destructor
    // has to empty it.
    home_ = fs::temp_directory_path() / ("aws_home_" + std::to_string(::getpid()));
    fs::create_directories(home_ / ".aws");
    vemo_testing::isolate_aws(env_);
    // Set after the isolation step so that this value stands. The lookup takes HOME before the
    // password database, which keeps the real home directory out of reach.
    env_.set("HOME", home_.string());
    env_.set("AWS_SHARED_CREDENTIALS_FILE", std::nullopt);  // ~/.aws/credentials of the temporary home
    env_.set("AWS_CONFIG_FILE", std::nullopt);
  }
  ~CredentialChain() override { fs::remove_all(home_); }

  // Only method and path are kept, so expected logs can be written as short literals and hold no
  // header values.
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back(req.method + " " + req.path);
  }
  // What the server answers: "container" and "instance" credentials, the instance's session "token".
  std::string reply(const std::string& what) {
    // `at` throws for a name that was never scripted, so a mistyped name fails instead of adding
    // an empty reply. The lock is taken anew in each helper and is not recursive, so no helper may
    // call another while holding it.
    std::lock_guard lock(mutex_);
    return replies_.at(what);
  }
  void set_reply(const std::string& what, std::string text) {
    std::lock_guard lock(mutex_);
    replies_[what] = std::move(text);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next lookup. Opening truncates, so each write replaces the whole file.
  void write(const std::string& name, const std::string& text) { std::ofstream(home_ / ".aws" / name) << text; }
  // The full URI takes effect only while the relative one is unset, and plain http passes the host
  // check only because the server is on loopback.
  void container() {
    env_.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", server_.base_url() + "/creds");
    env_.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-token");
  }
  // The fixture starts with the metadata service disabled, so a test has to call this before that
  // source can answer. The trailing slash makes the lookup strip it; otherwise the path would
  // begin with "//latest" and match no handler.
  void instance_metadata() {
    env_.set("AWS_EC2_METADATA_DISABLED", std::nullopt);
    env_.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", server_.base_url() + "/");
  }
  // Covers the failures that end the chain with an `OSError`; a refused container URL is a
  // `ValueError` and is tested with EXPECT_THROW.
  std::string chain_error() {
    return vemo_testing::message_of<vemo_core::OSError>([] { vemo_s3::default_credentials(); });
  }

  vemo_testing::ScopedEnv env_;
  fs::path home_;
  // Guards the log and the replies, which server handlers and the test body both use, possibly on
  // different threads.
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::map<std::string, std::string> replies_{{"container", reply_json("AKCONTAINER")},
                                              {"instance", reply_json("AKINSTANCE")},
                                              {"token", "imds-session-token"}};
  // Declared last on purpose: members are built in this order and destroyed in reverse, so the
  // mutex, log and replies exist before the handlers can run and outlive the server. Moving it up
  // would break that.
  vemo_testing::HttpServer server_;
};

// All four sources are set up at once and then taken away from the front, so each step proves both
// that the next source works and that the one before it had hidden it.
TEST_F(CredentialChain, EachLinkInItsOrder) {
  env_.set("AWS_ACCESS_KEY_ID", "AKENV");
  env_.set("AWS_SECRET_ACCESS_KEY", "env-secret");
  write("credentials", "[default]\naws_access_key_id = AKFILE\naws_secret_access_key = file-secret\n");
  container();
  instance_metadata();
  EXPECT_EQ(vemo_s3::default_credentials().access_key_id, "AKENV");

  // The secret stays set; without a key id it is passed over rather than reported as partial
  // credentials.
  env_.set("AWS_ACCESS_KEY_ID", std::nullopt);
  const vemo_s3::Credentials from_file = vemo_s3::default_credentials();
  EXPECT_EQ(from_file.access_key_id, "AKFILE");
  EXPECT_EQ(from_file.secret_access_key, "file-secret");
  EXPECT_EQ(from_file.session_token, "");

  // A missing file reads as empty, and since no variable names a profile, its absence is no error
  // and the chain moves on.
  fs::remove(home_ / ".aws" / "credentials");
  const vemo_s3::Credentials from_container = vemo_s3::default_credentials();
  EXPECT_EQ(from_container.access_key_id, "AKCONTAINER");
  EXPECT_EQ(from_container.secret_access_key, "endpoint-secret");
  EXPECT_EQ(from_container.session_token, "endpoint-session");
  EXPECT_EQ(from_container.expiration, "2030-01-01T00:00:00Z");

  env_.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", std::nullopt);
  EXPECT_EQ(vemo_s3::default_credentials().access_key_id, "AKINSTANCE");

  // Upper case shows that the value is compared without regard to case.
  env_.set("AWS_EC2_METADATA_DISABLED", "TRUE");
  EXPECT_EQ(chain_error(), "Unable to locate credentials");
  // Nothing is cached: every call asked its source again.
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET /creds", "PUT /latest/api/token",
                                              "GET /latest/meta-data/iam/security-credentials/",
                                              "GET /latest/meta-data/iam/security-credentials/web-role"}));
}

// No endpoint is enabled here, so files without a usable key pair lead to the general "Unable to
// locate credentials" error.
TEST_F(CredentialChain, SharedFilesForTheProfile) {
  struct Case {
    const char* name;
    const char* credentials;
    const char* config;
    const char* profile;  // nullptr: AWS_PROFILE unset
    const char* key_id;   // nullptr: no credentials from the files
    const char* token = "";
  };
  // In the case of a config section without "profile", [work] is ignored while [profile work]
  // counts as found though it holds only a region. The chain therefore ends with the general
  // error, not with the one for a missing profile. In the nested case "s3" is stored with an empty
  // value and its indented lines are dropped.
  const Case cases[] = {
      {"the default section", "[default]\naws_access_key_id=AKDEF\naws_secret_access_key=s\n", "", nullptr, "AKDEF"},
      {"a named profile",
       "[default]\naws_access_key_id=AKDEF\naws_secret_access_key=s\n[work]\n"
       "aws_access_key_id = AKWORK\naws_secret_access_key = s\naws_session_token = tok\n",
       "", "work", "AKWORK", "tok"},
      {"the config file's [profile name]", "", "[profile work]\naws_access_key_id=AKCFG\naws_secret_access_key=s\n",
       "work", "AKCFG"},
      {"the config file's [default]", "", "[default]\naws_access_key_id=AKCFGDEF\naws_secret_access_key=s\n", nullptr,
       "AKCFGDEF"},
      {"the config file's [profile default]", "",
       "[profile default]\naws_access_key_id=AKPD\naws_secret_access_key=s\n", nullptr, "AKPD"},
      {"the credentials file before the config file", "[work]\naws_access_key_id=AKCRED\naws_secret_access_key=s\n",
       "[profile work]\naws_access_key_id=AKCFG\naws_secret_access_key=s\n", "work", "AKCRED"},
      {"comments, CRLF, a byte-order mark and upper-case keys",
       "\xEF\xBB\xBF# keys\r\n; more\r\n[default]\r\n  \r\nAWS_ACCESS_KEY_ID  =  AKCRLF \r\n"
       "aws_secret_access_key=s\r\n",
       "", nullptr, "AKCRLF"},
      {"nested settings are not keys of the profile",
       "[default]\ns3 =\n  aws_access_key_id = AKNESTED\n  aws_secret_access_key = s\n", "", nullptr, nullptr},
      {"a config section without 'profile' is no named profile", "",
       "[work]\naws_access_key_id=AKNO\naws_secret_access_key=s\n[profile work]\nregion=eu-west-1\n", "work", nullptr},
      {"a key id without its secret", "[default]\naws_access_key_id=AKHALF\n", "", nullptr, nullptr},
      {"key: value lines", "[default]\naws_access_key_id: AKCOLON\naws_secret_access_key:s\n", "", nullptr, "AKCOLON"},
      {"a # or ; within a value is part of it",
       "[default]\naws_access_key_id=AKHASH\naws_secret_access_key=s\naws_session_token = tok#en ;1\n", "", nullptr,
       "AKHASH", "tok#en ;1"},
  };
  for (const Case& c : cases) {
    // Both files are rewritten in every round, even with empty text, so no case sees the settings
    // of the one before.
    write("credentials", c.credentials);
    write("config", c.config);
    env_.set("AWS_PROFILE", c.profile != nullptr ? std::optional<std::string>(c.profile) : std::nullopt);
    if (c.key_id == nullptr) {
      EXPECT_EQ(chain_error(), "Unable to locate credentials") << c.name;
      continue;
    }
    const vemo_s3::Credentials credentials = vemo_s3::default_credentials();
    EXPECT_EQ(credentials.access_key_id, c.key_id) << c.name;
    EXPECT_EQ(credentials.session_token, c.token) << c.name;
  }
}

TEST_F(CredentialChain, FileLocationsAndAMissingProfile) {
  fs::create_directories(home_ / "elsewhere");
  std::ofstream(home_ / "elsewhere" / "creds") << "[default]\naws_access_key_id=AKMOVED\naws_secret_access_key=s\n";
  // Only the "~" is replaced: the home directory plus "/elsewhere/creds".
  env_.set("AWS_SHARED_CREDENTIALS_FILE", "~/elsewhere/creds");
  EXPECT_EQ(vemo_s3::default_credentials().access_key_id, "AKMOVED");

  // A profile that the host names and no file holds ends the chain: no container or instance role stands in.
  container();
  instance_metadata();
  env_.set("AWS_PROFILE", "nowhere");
  EXPECT_EQ(chain_error(), "The config profile (nowhere) could not be found");
  // Both endpoints were ready to answer, so the empty log proves that the chain stopped before
  // them.
  EXPECT_TRUE(seen().empty());
}

TEST_F(CredentialChain, TheEnvironmentNamesTheProfile) {
  write("credentials",
        "[default]\naws_access_key_id=AKDEF\naws_secret_access_key=s\n[work]\naws_access_key_id=AKWORK\n"
        "aws_secret_access_key=s\n[home]\naws_access_key_id=AKHOME\naws_secret_access_key=s\n");
  write("config", "[profile work]\nregion = eu-west-3\n[profile home]\nregion = ap-south-1\n");
  // The same variable must steer both lookups: the key pair comes from [work] and the region from
  // [profile work].
  env_.set("AWS_DEFAULT_PROFILE", "work");
  EXPECT_EQ(vemo_s3::default_credentials().access_key_id, "AKWORK");
  EXPECT_EQ(vemo_s3::default_region(), "eu-west-3");
  // AWS_DEFAULT_PROFILE wins over AWS_PROFILE, also when the profile it names is nowhere.
  env_.set("AWS_PROFILE", "home");
  EXPECT_EQ(vemo_s3::default_credentials().access_key_id, "AKWORK");
  EXPECT_EQ(vemo_s3::default_region(), "eu-west-3");
  env_.set("AWS_DEFAULT_PROFILE", "nowhere");
  // Gives the chain a working source to fall through to, so the error below shows that it really
  // stops at the missing profile.
  container();
  EXPECT_EQ(chain_error(), "The config profile (nowhere) could not be found");
  // An empty variable counts as unset, so AWS_PROFILE, still "home", names the profile again.
  env_.set("AWS_DEFAULT_PROFILE", "");
  EXPECT_EQ(vemo_s3::default_credentials().access_key_id, "AKHOME");
  EXPECT_TRUE(seen().empty());
}

// An access key id without its secret is a mistake of the host's setup: the chain stops there rather than signing
// with a profile's or a role's keys. A secret or a token without a key id is passed over.
TEST_F(CredentialChain, AKeyIdWithoutItsSecretEndsTheChain) {
  write("credentials", "[default]\naws_access_key_id=AKFILE\naws_secret_access_key=s\n");
  container();
  instance_metadata();
  const std::string partial = "Partial credentials found in the environment, missing: AWS_SECRET_ACCESS_KEY";
  env_.set("AWS_ACCESS_KEY_ID", "AKENV");
  EXPECT_EQ(chain_error(), partial);
  // An empty secret counts as missing, and the session token set next does not make up for it.
  env_.set("AWS_SECRET_ACCESS_KEY", "");
  env_.set("AWS_SESSION_TOKEN", "token");
  EXPECT_EQ(chain_error(), partial);
  EXPECT_TRUE(seen().empty());

  // The empty secret and the session token are still set; with no key id, neither matters.
  env_.set("AWS_ACCESS_KEY_ID", std::nullopt);
  EXPECT_EQ(vemo_s3::default_credentials().access_key_id, "AKFILE");
  env_.set("AWS_SECRET_ACCESS_KEY", "env-secret");
  const vemo_s3::Credentials credentials = vemo_s3::default_credentials();
  EXPECT_EQ(credentials.access_key_id, "AKFILE");
  EXPECT_EQ(credentials.secret_access_key, "s");
  // AWS_SESSION_TOKEN is still "token" here. An empty result proves that sources are not mixed: a
  // profile's keys never go out with the environment's token.
  EXPECT_EQ(credentials.session_token, "");
}

// A reply that cannot be used fails its provider as any other failure of it does: the instance metadata service
// then has no credentials and the chain comes to its end, while a configured container endpoint ends the chain
// with its error. Neither lets the HTTP client's refusal of a header value through.
TEST_F(CredentialChain, RepliesThatCannotBeUsedFailTheirProvider) {
  // Paired with each bad session token, so that the token alone can be the reason for the failure.
  const std::string good = reply_json("AKINSTANCE");
  struct Case {
    const char* name;
    std::string token;
    std::string credentials;
    const char* field = nullptr;  // the field named in the container endpoint's error
  };
  // The NUL case passes the length 10 (4 + 1 + 5 characters), since a plain literal would end at
  // the NUL. In the credential cases the raw strings hold JSON escapes such as \r\n, which turn
  // into control characters only when parsed, so the check has to look at the parsed values. These
  // replies have no "Code", which is accepted.
  const Case cases[] = {
      {"a session token with CR LF", "imds-token\r\nX-Injected: 1", good},
      {"a session token ending in LF", "imds-token\n", good},
      {"a session token with a NUL", std::string("imds\0token", 10), good},
      {"an AccessKeyId with CR LF", "imds-session-token",
       R"({"AccessKeyId": "AK\r\nX-Injected: 1", "SecretAccessKey": "s", "Token": "t"})", "AccessKeyId"},
      {"a SecretAccessKey with a tab", "imds-session-token",
       R"({"AccessKeyId": "AK", "SecretAccessKey": "s\tt", "Token": "t"})", "SecretAccessKey"},
      {"a Token with LF", "imds-session-token", R"({"AccessKeyId": "AK", "SecretAccessKey": "s", "Token": "t\n"})",
       "Token"},
      {"a Token with DEL", "imds-session-token", R"({"AccessKeyId": "AK", "SecretAccessKey": "s", "Token": "t\u007f"})",
       "Token"},
  };
  for (const Case& c : cases) {
    set_reply("token", c.token);
    set_reply("instance", c.credentials);
    set_reply("container", c.credentials);
    instance_metadata();
    // The container URL is unset at this point in every round, so the chain reaches the metadata
    // service, whose unusable reply counts as no credentials.
    EXPECT_EQ(chain_error(), "Unable to locate credentials") << c.name;
    // Cases with a bad session token concern the metadata service alone; the container endpoint
    // has no such step.
    if (c.field == nullptr) continue;
    // The same credentials now come from the container endpoint, which is asked first and whose
    // failure is final.
    container();
    EXPECT_EQ(chain_error(),
              std::string("The container credentials endpoint answered with a control character in ") + c.field)
        << c.name;
    // Without this the next round would stop at the container endpoint and never reach the
    // metadata service.
    env_.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", std::nullopt);
  }
}

// A reply's code is quoted, so an endpoint (or a proxy) that echoes the request in it must not show its token.
TEST_F(CredentialChain, AQuotedCodeShowsNoToken) {
  // The code is checked before the keys, so this reply without any keys still fails on its code.
  // The request's token is masked within it, and the rest of the text is kept.
  set_reply("container", R"({"Code": "Echo: Authorization: container-token"})");
  container();
  EXPECT_EQ(chain_error(), "The container credentials endpoint answered with code Echo: Authorization: ***");
}

TEST_F(CredentialChain, AFailingContainerEndpointEndsTheChain) {
  container();
  instance_metadata();
  env_.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "a wrong token");
  const std::string message = chain_error();
  EXPECT_EQ(message, "The container credentials endpoint answered 401 for url: " + server_.base_url() + "/creds");
  // The metadata service could have answered, but the single logged request shows that it was not
  // asked.
  EXPECT_EQ(seen(), std::vector<std::string>{"GET /creds"});

  // The token file is sent as it stands, and wins over the variable.
  const fs::path token_file = home_ / "token";
  // Written without a newline because the file's content becomes the header value unchanged and
  // the server compares it exactly. The variable still holds the wrong token, so success proves
  // that the file is used.
  std::ofstream(token_file) << "container-token";
  env_.set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", token_file.string());
  EXPECT_EQ(vemo_s3::default_credentials().access_key_id, "AKCONTAINER");

  // This address is link-local but not one of the accepted container agents, so the URL is refused
  // before any request is sent.
  env_.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://169.254.169.254/creds");
  EXPECT_THROW(vemo_s3::default_credentials(), vemo_core::ValueError);
}

TEST_F(CredentialChain, ContainerEndpointsThatMayBeAsked) {
  struct Case {
    const char* relative;
    const char* full;
    std::optional<std::string> url;  // nullopt: refused
  };
  const Case cases[] = {
      {"/v2/credentials/abc", nullptr, "http://169.254.170.2/v2/credentials/abc"},
      {"/v2/credentials/abc", "https://example.com/creds", "http://169.254.170.2/v2/credentials/abc"},
      {nullptr, "https://creds.example.com:8443/x", "https://creds.example.com:8443/x"},
      {nullptr, "http://127.0.0.1:9/creds", "http://127.0.0.1:9/creds"},
      {nullptr, "http://127.5.6.7/creds", "http://127.5.6.7/creds"},
      {nullptr, "HTTP://localhost:80/creds", "HTTP://localhost:80/creds"},
      {nullptr, "http://[::1]:8080/creds", "http://[::1]:8080/creds"},
      {nullptr, "http://169.254.170.2/creds", "http://169.254.170.2/creds"},
      {nullptr, "http://169.254.170.23/v1/credentials", "http://169.254.170.23/v1/credentials"},
      {nullptr, "http://[fd00:ec2::23]/v1/credentials", "http://[fd00:ec2::23]/v1/credentials"},
      {nullptr, "http://[fd00:ec2:0::23]/v1/credentials", "http://[fd00:ec2:0::23]/v1/credentials"},
      {nullptr, "http://169.254.169.254/creds", std::nullopt},
      {nullptr, "http://example.com/creds", std::nullopt},
      {nullptr, "http://127.0.0.1.example.com/creds", std::nullopt},
      {nullptr, "http://127.0.0.1@example.com/creds", std::nullopt},
      {nullptr, "ftp://127.0.0.1/creds", std::nullopt},
  };
  // Only the URL is worked out here and nothing is sent, so the cases can name hosts that do not
  // exist.
  for (const Case& c : cases) {
    env_.set("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
             c.relative != nullptr ? std::optional<std::string>(c.relative) : std::nullopt);
    env_.set("AWS_CONTAINER_CREDENTIALS_FULL_URI",
             c.full != nullptr ? std::optional<std::string>(c.full) : std::nullopt);
    if (c.url) {
      EXPECT_EQ(vemo_s3::container_credentials_url(), c.url) << c.full;
    } else {
      EXPECT_THROW(vemo_s3::container_credentials_url(), vemo_core::ValueError) << c.full;
    }
  }
}

TEST_F(CredentialChain, InstanceMetadataOnlyWhenEnabledAndAnswering) {
  // The endpoint is set but the service is still disabled, and the empty log shows that the switch
  // is read before any request.
  env_.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", server_.base_url());
  EXPECT_EQ(vemo_s3::credentials_from_instance_metadata(), std::nullopt);
  EXPECT_TRUE(seen().empty());
  instance_metadata();
  const auto credentials = vemo_s3::credentials_from_instance_metadata();
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->access_key_id, "AKINSTANCE");
  EXPECT_EQ(credentials->session_token, "endpoint-session");
  // A service that does not answer gives nothing; the chain then has no credentials.
  env_.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", vemo_testing::refused_base_url());
  // A refused connection surfaces inside the lookup as an `OSError`, which it turns into "no
  // credentials".
  EXPECT_EQ(vemo_s3::credentials_from_instance_metadata(), std::nullopt);
  EXPECT_EQ(chain_error(), "Unable to locate credentials");
}

TEST_F(CredentialChain, TheRegion) {
  struct Case {
    const char* name;
    const char* aws_region;
    const char* default_region;
    const char* config;
    const char* credentials;
    const char* expected;
  };
  // For the region the config file comes before the credentials file, the reverse of the order for
  // keys. In the last case [profile other] is not the current profile, so its region is ignored
  // and the built-in default applies.
  const Case cases[] = {
      {"AWS_REGION first", "eu-west-1", "eu-west-2", "[default]\nregion=eu-west-3\n", "", "eu-west-1"},
      {"then AWS_DEFAULT_REGION", nullptr, "eu-west-2", "[default]\nregion=eu-west-3\n", "", "eu-west-2"},
      {"then the profile's config", nullptr, nullptr, "[default]\nregion=eu-west-3\n", "[default]\nregion=ap-1\n",
       "eu-west-3"},
      {"then the profile's credentials file", nullptr, nullptr, "", "[default]\nregion=ap-south-1\n", "ap-south-1"},
      {"else us-east-1", nullptr, nullptr, "[profile other]\nregion=eu-west-3\n", "", "us-east-1"},
  };
  for (const Case& c : cases) {
    env_.set("AWS_REGION", c.aws_region != nullptr ? std::optional<std::string>(c.aws_region) : std::nullopt);
    env_.set("AWS_DEFAULT_REGION",
             c.default_region != nullptr ? std::optional<std::string>(c.default_region) : std::nullopt);
    write("config", c.config);
    write("credentials", c.credentials);
    EXPECT_EQ(vemo_s3::default_region(), c.expected) << c.name;
  }
  // A named profile's region.
  env_.set("AWS_DEFAULT_REGION", std::nullopt);
  // The config file now has only a named profile, so the region can be found only if AWS_PROFILE
  // selects it.
  write("config", "[profile work]\nregion = sa-east-1\n");
  env_.set("AWS_PROFILE", "work");
  EXPECT_EQ(vemo_s3::default_region(), "sa-east-1");
}

// A client made without credentials signs with what the chain finds, in the profile's region, and its errors
// carry none of it.
TEST_F(CredentialChain, AClientWithoutCredentialsUsesTheChain) {
  write("credentials", "[default]\naws_access_key_id=AKFILE\naws_secret_access_key=file-secret\n");
  write("config", "[default]\nregion = eu-north-1\n");
  vemo_testing::HttpAnswer object;
  object.body = "bytes";
  // Two scripted answers, one for each call below: the object first, then the refusal.
  vemo_testing::ScriptedHttpService service(
      {object, vemo_testing::HttpAnswer{.status = 403, .body = "<Error><Code>AccessDenied</Code></Error>"}});
  const vemo_s3::S3Client client({.endpoint_url = service.base_url()});
  EXPECT_EQ(client.region(), "eu-north-1");
  EXPECT_EQ(client.get_object("photos", "cat.png"), "bytes");
  const std::string authorization = service.requests().at(0).header("Authorization");
  // `rfind` with position 0 tests for a prefix, so the header must begin with the scheme and the
  // key id from the file.
  EXPECT_EQ(authorization.rfind("AWS4-HMAC-SHA256 Credential=AKFILE/", 0), 0U) << authorization;
  // The date stands between the key id and the region in the credential scope, so the two parts
  // are checked separately and the test does not depend on the day.
  EXPECT_NE(authorization.find("/eu-north-1/s3/aws4_request"), std::string::npos);
  const std::string message =
      vemo_testing::message_of<vemo_core::OSError>([&] { client.get_object("photos", "cat.png"); });
  // The whole message is compared, so a key id, secret or signature added to it would fail the
  // test.
  EXPECT_EQ(message, "S3 GetObject answered 403 Forbidden: AccessDenied for s3://photos/cat.png");
}

// A shared file read as the Python SDK's parser reads it: the key ends at the first "=" or ":", a comment is a whole
// line, and the indented sub-keys of a nested setting belong to no profile.
TEST(SharedFileTest, LinesAsTheSdkReadsThem) {
  using Settings = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    const char* text;
    Settings expected;  // of the section "default"
  };
  // In "aws_session_token: a=b==" the colon comes first, so the key ends there and the value keeps
  // each "="; in "abc:def" it is the other way round. In the last case [default] is opened twice:
  // the second block adds to the same section, so "key" goes from 1 to 3, while the 2 stays in
  // [other].
  const Case cases[] = {
      {"key = value", "[default]\nregion = eu-west-1\n", {{"region", "eu-west-1"}}},
      {"key: value", "[default]\nregion: eu-west-1\n", {{"region", "eu-west-1"}}},
      {"no blanks around either", "[default]\na=1\nb:2\n", {{"a", "1"}, {"b", "2"}}},
      {"= before :", "[default]\naws_secret_access_key = abc:def\n", {{"aws_secret_access_key", "abc:def"}}},
      {": before =", "[default]\naws_session_token: a=b==\n", {{"aws_session_token", "a=b=="}}},
      {"an empty value", "[default]\nregion =\nother:\n", {{"region", ""}, {"other", ""}}},
      {"# and ; within a value", "[default]\nkey = a#b;c\n", {{"key", "a#b;c"}}},
      {"# and ; after a blank in a value",
       "[default]\nkey = value # no comment ; nor this\n",
       {{"key", "value # no comment ; nor this"}}},
      {"comment lines, indented ones too",
       "# a = 1\n[default]\n; b = 2\n  # c = 3\n\t; d: 4\nkey = v\n",
       {{"key", "v"}}},
      {"the sub-keys under s3 =",
       "[default]\ns3 =\n  addressing_style = path\n  region: us-west-2\nregion = eu-west-1\n",
       {{"s3", ""}, {"region", "eu-west-1"}}},
      {"sub-keys indented by a tab", "[default]\ns3=\n\taws_access_key_id=AKNESTED\n", {{"s3", ""}}},
      {"upper-case keys", "[default]\nAWS_Access_Key_Id: AK\n", {{"aws_access_key_id", "AK"}}},
      {"a later key wins", "[default]\nkey = 1\n[other]\nkey = 2\n[default]\nkey: 3\n", {{"key", "3"}}},
  };
  for (const Case& c : cases) {
    auto sections = vemo_s3::parse_shared_file(c.text);
    // Indexing creates an empty map when the section is absent, so a parser that lost it fails the
    // comparison instead of crashing. Whole maps are compared, so a stray extra key fails as well.
    EXPECT_EQ(sections["default"], c.expected) << c.name;
  }
}

}  // namespace
