// A small AWS S3 client: object reads (GetObject) signed with Signature Version 4, over the library's HTTP client.
//
// A client made without credentials or region finds them as the AWS SDKs' default chain does (credentials.hpp):
// the region when the client is made, the credentials anew for every request. The endpoint comes from
// `AWS_ENDPOINT_URL_S3` or `AWS_ENDPOINT_URL` (a local S3-compatible service; objects are then addressed
// path-style), else AWS's regional endpoint. A bucket in another region is found as the AWS SDKs find it: S3 names
// the bucket's region in its answer, and the request goes once more, signed for that region.
//
// Secrets never reach a message: errors name the bucket, the key and the service's error code, never a key, a
// token or a signature.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemo_s3/credentials.hpp"

namespace vemo_s3 {

struct ClientSettings {
  // nullopt: default_credentials() at every request.
  std::optional<Credentials> credentials{};
  std::string region{};                       // empty: default_region()
  std::optional<std::string> endpoint_url{};  // unset: from the environment, else AWS's regional endpoint
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// Copyable and movable; copies share the regions learnt for buckets (see `get_object`): what one of them learns, the
// others read by from then on. Thread-safe for reads, also across copies.
class S3Client {
 public:
  // A region that is not a DNS label of lower-case letters, digits and hyphens is a `ValueError`.
  explicit S3Client(ClientSettings settings = {});
  // No move of its own: moving copies, so that a moved-from client still holds its learnt regions and reads on.
  S3Client(const S3Client&) = default;
  S3Client& operator=(const S3Client&) = default;

  // The whole object, whatever its size. Blocks the calling thread. A bucket name that S3 would refuse, or a key
  // that is empty, is a `ValueError` before anything is sent; the default chain's failures pass on (`OSError`
  // "Unable to locate credentials" when it finds none); an error answer is an `OSError` "S3 GetObject answered 404
  // Not Found: NoSuchKey"; transport failures are the HTTP client's `OSError` kinds. The key's "../" and "./"
  // segments are sent as they stand, as they were signed.
  // When S3 answers 301, 302 or 307 with `x-amz-bucket-region`, or 400 AuthorizationHeaderMalformed with a
  // <Region>, naming a region other than the one signed for, the request is signed for that region and sent once
  // more, to that region's endpoint (or to the same configured endpoint); that answer is final. The client and its
  // copies keep the region for the bucket's later reads. A region in an answer is checked as a configured one is: one
  // that no region can be is not followed, and the answer stands as the error.
  std::string get_object(std::string_view bucket, std::string_view key) const;

  const std::string& region() const noexcept { return region_; }
  const std::string& endpoint_url() const noexcept { return endpoint_url_; }

 private:
  struct LearntRegions;

  std::optional<Credentials> credentials_;
  std::string region_;
  std::string endpoint_url_;  // empty: AWS's own endpoint, virtual-hosted style
  std::chrono::milliseconds timeout_;
  // The regions S3 named for buckets outside `region_`, learnt by the reads of this client and its copies.
  std::shared_ptr<LearntRegions> learnt_;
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

// The region an S3 host name names in the form "s3.<region>." or "s3-<region>.":
// "photos.s3.eu-west-1.amazonaws.com", "photos.s3-eu-west-1.amazonaws.com", "s3.eu-west-1.amazonaws.com". nullopt
// for other forms ("photos.s3.amazonaws.com", "photos.s3.dualstack.eu-west-1.amazonaws.com"): S3 names their
// bucket's region when asked.
std::optional<std::string> region_of_host(std::string_view host);

// Where a read of `key` in `bucket` goes, and the path it is signed with. Without an endpoint, AWS's endpoint of the
// region, under the domain of the region's partition ("amazonaws.com"; "amazonaws.com.cn" for "cn-" regions):
// "https://photos.s3.eu-west-1.amazonaws.com/key", or path-style "https://s3.eu-west-1.amazonaws.com/my.photos/key"
// for a bucket whose dots would break the certificate match. With one, path-style below the endpoint's own path.
struct ObjectAddress {
  std::string url;
  std::string canonical_uri;
};
ObjectAddress object_address(std::string_view endpoint_url, std::string_view bucket, std::string_view key,
                             std::string_view region);

// Percent-encodes a key for a request path as SigV4 wants it: every byte but letters, digits, "-._~" and "/".
std::string encode_key(std::string_view key);

}  // namespace vemo_s3
