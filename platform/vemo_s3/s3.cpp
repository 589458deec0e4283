#include "vemo_s3/s3.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/sha256.hpp"
#include "vemo_http/http.hpp"
#include "vemo_http/secrets.hpp"

namespace vemo_s3 {

namespace {

constexpr std::string_view EMPTY_PAYLOAD_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), digest, &length) == nullptr) {
    throw vemo_core::RuntimeError("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// S3's bucket naming rules: 3 to 63 lower-case letters, digits, dots and hyphens, starting and ending with a letter
// or digit. Checked before a name goes into a host name or a path, so that an address from outside cannot steer the
// request to another host.
bool valid_bucket_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return alnum(c) || c == '.' || c == '-'; });
}

// What a region can be: one DNS label of lower-case letters, digits and hyphens ("us-east-1", "us-gov-west-1"). The
// region goes into AWS's host name and the signature's scope, so a value from the environment that is anything else
// ("x.evil#") must not steer the signed request to another host.
bool valid_region(std::string_view region) {
  if (region.empty() || region.size() > 63 || region.front() == '-' || region.back() == '-') return false;
  return std::all_of(region.begin(), region.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string host_of(std::string_view url) {
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(authority);
}

// The text of the first <name> element of an error reply, or the empty text; long texts are not taken.
std::string error_element(const std::string& body, const std::string& name) {
  const std::size_t open = body.find("<" + name + ">");
  if (open == std::string::npos) return {};
  const std::size_t start = open + name.size() + 2;
  const std::size_t close = body.find("</" + name + ">", start);
  if (close == std::string::npos || close - start > 64) return {};
  return body.substr(start, close - start);
}

std::string error_code_of(const std::string& body) { return error_element(body, "Code"); }

std::vector<std::string_view> split_on(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A region's name as AWS forms them: a two-letter area, words, a number ("eu-west-1", "us-gov-west-1",
// "eu-isoe-west-1"). Host labels such as "dualstack", "accelerate", "website" or "external-1" are no region.
bool region_shaped(std::string_view label) {
  if (!valid_region(label)) return false;
  const std::vector<std::string_view> parts = split_on(label, '-');
  if (parts.size() < 3 || parts.front().size() != 2) return false;
  const auto made_of = [](std::string_view part, char low, char high) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [&](char c) { return c >= low && c <= high; });
  };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!made_of(parts[i], 'a', 'z')) return false;
  }
  return made_of(parts.back(), '0', '9');
}

// The domain of AWS's endpoints in the region's partition: China's regions have their own.
const char* aws_domain(std::string_view region) {
  return region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
}

}  // namespace

std::string encode_key(std::string_view key) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

ObjectAddress object_address(std::string_view endpoint_url, std::string_view bucket, std::string_view key,
                             std::string_view region) {
  ObjectAddress address;
  // AWS's own endpoint takes the bucket as the host's first label, unless a dot in the name would break the
  // certificate match; an endpoint of our own (a local S3-compatible service) takes it as the first path segment.
  if (endpoint_url.empty() && bucket.find('.') == std::string_view::npos) {
    address.canonical_uri = "/" + encode_key(key);
    address.url = "https://" + std::string(bucket) + ".s3." + std::string(region) + "." + aws_domain(region) +
                  address.canonical_uri;
    return address;
  }
  const std::string base =
      endpoint_url.empty() ? "https://s3." + std::string(region) + "." + aws_domain(region) : std::string(endpoint_url);
  const std::size_t path_start = base.find('/', base.find("://") + 3);
  const std::string base_path = path_start == std::string::npos ? std::string() : base.substr(path_start);
  address.canonical_uri = base_path + "/" + std::string(bucket) + "/" + encode_key(key);
  address.url = base.substr(0, path_start == std::string::npos ? base.size() : path_start) + address.canonical_uri;
  return address;
}

std::string authorization_header(const SigningInput& input, const Credentials& credentials) {
  auto headers = input.headers;
  std::sort(headers.begin(), headers.end());
  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [name, value] : headers) {
    canonical_headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
  }
  const std::string canonical_request = input.method + "\n" + input.canonical_uri + "\n" + input.canonical_query +
                                        "\n" + canonical_headers + "\n" + signed_headers + "\n" + input.payload_sha256;
  const std::string date = input.amz_date.substr(0, 8);
  const std::string scope = date + "/" + input.region + "/" + input.service + "/aws4_request";
  const std::string string_to_sign =
      "AWS4-HMAC-SHA256\n" + input.amz_date + "\n" + scope + "\n" + vemo_core::sha256_hex(canonical_request);
  std::string key = hmac_sha256("AWS4" + credentials.secret_access_key, date);
  key = hmac_sha256(key, input.region);
  key = hmac_sha256(key, input.service);
  key = hmac_sha256(key, "aws4_request");
  const std::string signature = vemo_core::hex_encode(hmac_sha256(key, string_to_sign));
  return "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" + scope +
         ", SignedHeaders=" + signed_headers + ", Signature=" + signature;
}

namespace {

// A GetObject reply, and the secrets of the request that drew it, to mask in what is quoted of the reply.
struct GetObjectReply {
  vemo_http::Response response;
  vemo_http::Secrets secrets;
};

// One GetObject request signed for `region`, to AWS's endpoint of that region or to the configured endpoint.
GetObjectReply send_get_object(const std::string& endpoint_url, std::chrono::milliseconds timeout,
                               std::string_view bucket, std::string_view key, const std::string& region,
                               const Credentials& credentials) {
  const auto [url, canonical_uri] = object_address(endpoint_url, bucket, key, region);

  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char amz_date[17];
  std::strftime(amz_date, sizeof amz_date, "%Y%m%dT%H%M%SZ", &utc);

  SigningInput signing{.method = "GET",
                       .canonical_uri = canonical_uri,
                       .headers = {{"host", host_of(url)},
                                   {"x-amz-content-sha256", std::string(EMPTY_PAYLOAD_SHA256)},
                                   {"x-amz-date", amz_date}},
                       .payload_sha256 = std::string(EMPTY_PAYLOAD_SHA256),
                       .amz_date = amz_date,
                       .region = region,
                       .service = "s3"};
  if (!credentials.session_token.empty())
    signing.headers.emplace_back("x-amz-security-token", credentials.session_token);

  vemo_http::Request request;
  request.url = url;
  for (const auto& [name, value] : signing.headers) {
    if (name != "host") request.headers.push_back({name, value});
  }
  request.headers.push_back({"Authorization", authorization_header(signing, credentials)});
  request.timeout = timeout;
  request.max_response_bytes = vemo_http::UNLIMITED_RESPONSE_BYTES;
  // A signed request must not be replayed to wherever a redirect points.
  request.follow_redirects = false;
  // The path was signed as it stands; libcurl must not resolve "../" in a key into another object or bucket.
  request.path_as_is = true;
  return {vemo_http::send(request), vemo_http::Secrets(request)};
}

// The bucket's region when S3 says that the request was signed for another one, as the AWS SDKs read it: a 301,
// 302 or 307 with `x-amz-bucket-region`, or a 400 AuthorizationHeaderMalformed, the region taken from that header,
// else from the reply's <Region>. nullopt for any other reply (a 403 is a refusal, not a redirect), for the region
// signed for, and for what no region can be: the region goes into a host name as a configured one does.
std::optional<std::string> redirected_region(const vemo_http::Response& response, std::string_view signed_region) {
  const bool moved = response.status == 301 || response.status == 302 || response.status == 307;
  const bool wrong_signing_region =
      response.status == 400 && error_code_of(response.body) == "AuthorizationHeaderMalformed";
  if (!moved && !wrong_signing_region) return std::nullopt;
  std::string region = response.header("x-amz-bucket-region").value_or("");
  if (region.empty()) region = error_element(response.body, "Region");
  if (region == signed_region || !valid_region(region)) return std::nullopt;
  return region;
}

}  // namespace

std::optional<std::string> region_of_host(std::string_view host) {
  const std::vector<std::string_view> labels = split_on(host, '.');
  // The region's label must be followed by another: "s3.eu-west-1" alone is no AWS host.
  for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
    std::string_view region;
    if (labels[i] == "s3" && i + 2 < labels.size()) {
      region = labels[i + 1];
    } else if (labels[i].substr(0, 3) == "s3-") {
      region = labels[i].substr(3);
    }
    if (region_shaped(region)) return std::string(region);
  }
  return std::nullopt;
}

struct S3Client::LearntRegions {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> bucket_regions;
};

S3Client::S3Client(ClientSettings settings)
    : credentials_(std::move(settings.credentials)),
      region_(std::move(settings.region)),
      timeout_(settings.timeout),
      learnt_(std::make_shared<LearntRegions>()) {
  if (region_.empty()) region_ = default_region();
  if (!valid_region(region_)) throw vemo_core::ValueError("Invalid region name: " + region_);
  if (settings.endpoint_url) {
    endpoint_url_ = *settings.endpoint_url;
  } else {
    endpoint_url_ = environment("AWS_ENDPOINT_URL_S3");
    if (endpoint_url_.empty()) endpoint_url_ = environment("AWS_ENDPOINT_URL");
  }
  while (!endpoint_url_.empty() && endpoint_url_.back() == '/') endpoint_url_.pop_back();
}

std::string S3Client::get_object(std::string_view bucket, std::string_view key) const {
  if (!valid_bucket_name(bucket)) throw vemo_core::ValueError("Invalid bucket name: " + std::string(bucket));
  if (key.empty()) throw vemo_core::ValueError("An object key is required");
  const std::optional<Credentials> credentials = credentials_ ? *credentials_ : default_credentials();

  std::string region = region_;
  {
    const std::lock_guard lock(learnt_->mutex);
    if (const auto learnt = learnt_->bucket_regions.find(bucket); learnt != learnt_->bucket_regions.end()) {
      region = learnt->second;
    }
  }
  GetObjectReply reply = send_get_object(endpoint_url_, timeout_, bucket, key, region, *credentials);
  // A bucket of another region: the request goes once more, signed for the region S3 names, which this client
  // keeps for the bucket.
  if (std::optional<std::string> learnt = redirected_region(reply.response, region)) {
    {
      const std::lock_guard lock(learnt_->mutex);
      learnt_->bucket_regions.insert_or_assign(std::string(bucket), *learnt);
    }
    reply = send_get_object(endpoint_url_, timeout_, bucket, key, *learnt, *credentials);
  }
  const vemo_http::Response& response = reply.response;
  if (response.status != 200) {
    std::string message = "S3 GetObject answered " + std::to_string(response.status) + " " +
                          std::string(vemo_http::reason_phrase(response.status));
    const std::string code = error_code_of(response.body);
    // The code is the reply's, which a proxy may fill with an echo of the request: a signature fits in it.
    if (!code.empty()) message += ": " + reply.secrets.mask(code);
    throw vemo_core::OSError(message + " for s3://" + std::string(bucket) + "/" + std::string(key));
  }
  return std::move(reply.response.body);
}

}  // namespace vemo_s3
