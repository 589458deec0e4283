// A small AWS S3 client: object reads (GetObject) signed with Signature Version 4, over the library's HTTP client.
//
// Settings come from the usual AWS environment variables when a client is made: the region from `AWS_REGION` or
// `AWS_DEFAULT_REGION` ("us-east-1" when neither is set), the endpoint from `AWS_ENDPOINT_URL_S3` or
// `AWS_ENDPOINT_URL` (a local S3-compatible service; objects are then addressed path-style), and, when a client is
// made without credentials, the key pair and optional session token from `AWS_ACCESS_KEY_ID`,
// `AWS_SECRET_ACCESS_KEY` and `AWS_SESSION_TOKEN`. No other credential source (files, instance metadata) is read.
//
// Secrets never reach a message: errors name the bucket, the key and the service's error code, never a key, a
// token or a signature.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo_s3 {

struct Credentials {
  std::string access_key_id{};
  std::string secret_access_key{};
  std::string session_token{};  // empty: none
};

// The key pair (and token) from the environment; nullopt when the key id or the secret is unset or empty.
std::optional<Credentials> credentials_from_environment();

struct ClientSettings {
  // nullopt: credentials_from_environment() at every request, which fails when there are none.
  std::optional<Credentials> credentials{};
  std::string region{};                       // empty: from the environment
  std::optional<std::string> endpoint_url{};  // unset: from the environment, else AWS's regional endpoint
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

class S3Client {
 public:
  // A region that is not a DNS label of lower-case letters, digits and hyphens is a `ValueError`.
  explicit S3Client(ClientSettings settings = {});

  // The whole object. Blocks the calling thread. A bucket name that S3 would refuse, or a key that is empty, is a
  // `ValueError` before anything is sent; missing credentials an `OSError` "Unable to locate credentials"; an
  // error answer an `OSError` "S3 GetObject answered 404 Not Found: NoSuchKey"; transport failures the HTTP
  // client's `OSError` kinds.
  std::string get_object(std::string_view bucket, std::string_view key) const;

  const std::string& region() const noexcept { return region_; }
  const std::string& endpoint_url() const noexcept { return endpoint_url_; }

 private:
  std::optional<Credentials> credentials_;
  std::string region_;
  std::string endpoint_url_;  // empty: AWS's own endpoint, virtual-hosted style
  std::chrono::milliseconds timeout_;
};

// Signature Version 4, exposed for its test vectors. `headers` are the headers to sign (lower-case names, host,
// x-amz-date and x-amz-content-sha256 among them), `canonical_uri` the path as it is sent, `amz_date`
// "20130524T000000Z". Returns the value of the Authorization header.
struct SigningInput {
  std::string method{};
  std::string canonical_uri{};
  std::string canonical_query{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string payload_sha256{};
  std::string amz_date{};
  std::string region{};
  std::string service{};
};
std::string authorization_header(const SigningInput& input, const Credentials& credentials);

// Percent-encodes a key for a request path as SigV4 wants it: every byte but letters, digits, "-._~" and "/".
std::string encode_key(std::string_view key);

}  // namespace vemo_s3
