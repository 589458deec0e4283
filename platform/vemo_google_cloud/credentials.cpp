/*
 * Turns a service account's description into OAuth access tokens and words the errors of services
 * called with them. Loading checks the required fields and reads the RSA key; the credentials then
 * sign a JWT, which AccessTokenSource posts to the account's token URI in exchange for a token.
 * The source keeps that token until shortly before its expiry, with token and expiry guarded by
 * one mutex. Error texts pass through a masker, since replies can repeat what was sent.
 */
#include "vemo_google_cloud/credentials.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <utility>
#include <vector>

#include "vemo_core/base64.hpp"
#include "vemo_core/durations.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/files.hpp"
#include "vemo_core/json.hpp"
#include "vemo_http/http.hpp"
#include "vemo_http/secrets.hpp"

namespace vemo_google_cloud {

using vemo_core::Dict;
using vemo_core::Value;

namespace {

// Tokens are renewed this long before the expiry the server gives, so that none expires in flight.
constexpr std::chrono::seconds EXPIRY_MARGIN(60);
// The span between the assertion's `iat` and `exp`; it does not decide how long the access token
// lasts.
constexpr std::chrono::seconds ASSERTION_LIFETIME(3600);
constexpr std::chrono::seconds TOKEN_REQUEST_TIMEOUT(60);
// Google's access tokens last an hour; a reply that names no lifetime in seconds is taken to mean that.
constexpr std::chrono::seconds DEFAULT_LIFETIME(3600);

// The URL-safe base64 alphabet without padding, as JWT segments require. The bytes FB FF encode to
// "+/8=" and come out as "-_8".
std::string base64url(std::string_view bytes) {
  std::string text = vemo_core::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

std::string compact_json(const Value& value) {
  vemo_core::JsonWriteOptions options;
  options.item_separator = ",";
  options.key_separator = ":";
  return vemo_core::to_json(value, options);
}

// Gives an empty text both for an absent field and for one that is not a text, so callers need
// only test for empty.
std::string text_field(const Dict& info, const char* name) {
  const Value* value = info.find(name);
  return value != nullptr && value->is_str() ? value->as_str() : std::string();
}

}  // namespace

// Owns the OpenSSL key. EVP_PKEY_free ignores null, so a Key whose parsing failed is destroyed
// without a special case.
struct ServiceAccountCredentials::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

// Defaulted here, below the definition of Key, because destroying the held key needs the complete
// type.
ServiceAccountCredentials::~ServiceAccountCredentials() = default;

// A missing "type" is accepted, another type is refused. Absent required fields are gathered
// first, so one error names them all; "private_key_id" and "project_id" are optional and stay
// empty when absent.
std::shared_ptr<const ServiceAccountCredentials> ServiceAccountCredentials::from_service_account_info(
    const Dict& info) {
  if (const Value* type = info.find("type"); type != nullptr && *type != Value("service_account")) {
    throw vemo_core::ValueError("The credentials are not those of a service account.");
  }
  std::vector<std::string> missing;
  for (const char* field : {"client_email", "token_uri", "private_key"}) {
    if (text_field(info, field).empty()) missing.emplace_back(field);
  }
  if (!missing.empty()) {
    std::string message = "Service account info was not in the expected format, missing fields ";
    for (std::size_t i = 0; i < missing.size(); ++i) message += (i > 0 ? ", " : "") + missing[i];
    throw vemo_core::ValueError(message + ".");
  }

  std::shared_ptr<ServiceAccountCredentials> credentials(new ServiceAccountCredentials());
  credentials->client_email_ = text_field(info, "client_email");
  credentials->token_uri_ = text_field(info, "token_uri");
  credentials->private_key_id_ = text_field(info, "private_key_id");
  credentials->project_id_ = text_field(info, "project_id");
  const std::string pem = text_field(info, "private_key");
  // The BIO reads `pem` in place without copying it, so the text must outlive the BIO.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  credentials->key_ = std::make_unique<Key>();
  if (bio != nullptr) credentials->key_->pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The signature is declared as RS256, so a well-formed key of another kind, such as an EC key,
  // is refused here rather than when signing.
  if (credentials->key_->pkey == nullptr || EVP_PKEY_get_base_id(credentials->key_->pkey) != EVP_PKEY_RSA) {
    throw vemo_core::ValueError("Could not deserialize key data.");
  }
  return credentials;
}

std::shared_ptr<const ServiceAccountCredentials> ServiceAccountCredentials::from_service_account_file(
    const std::string& path) {
  const Value info = vemo_core::parse_json(vemo_core::read_regular_file(path));
  if (!info.is_dict()) throw vemo_core::ValueError("Service account info was not in the expected format.");
  return from_service_account_info(info.as_dict());
}

// Builds "header.claims.signature", where the signature covers the first two encoded segments
// exactly as sent. `now` must be wall-clock time, as the server compares the claims with its own
// clock.
std::string ServiceAccountCredentials::signed_assertion(std::string_view scope,
                                                        std::chrono::system_clock::time_point now) const {
  Dict header{{"alg", "RS256"}, {"typ", "JWT"}};
  if (!private_key_id_.empty()) header.set("kid", private_key_id_);
  // Whole seconds since the epoch: a time of 1700000000.9 gives `iat` 1700000000 and `exp`
  // 1700003600.
  const auto issued = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const Dict claims{{"iss", client_email_},
                    {"scope", std::string(scope)},
                    {"aud", token_uri_},
                    {"iat", issued},
                    {"exp", issued + ASSERTION_LIFETIME.count()}};
  const std::string signing_input = base64url(compact_json(header)) + "." + base64url(compact_json(claims));

  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::string signature;
  std::size_t length = 0;
  // EVP_DigestSign runs twice: with a null buffer it reports the room needed, then it signs into
  // the resized buffer and sets the actual length. The comma expression puts the resize between
  // the two calls, and the chain stops at the first failure so the context is freed in one place.
  const bool signed_ok =
      context != nullptr && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1 &&
      EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) == 1 &&
      (signature.resize(length), true) &&
      EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signed_ok) throw vemo_core::RuntimeError("Signing the token request failed.");
  signature.resize(length);
  return signing_input + "." + base64url(signature);
}

AccessTokenSource::AccessTokenSource(CredentialsPtr credentials, std::string scope)
    : credentials_(std::move(credentials)), scope_(std::move(scope)) {}

// Returns the kept token while it is fresh and otherwise fetches one. The mutex stays held during
// the request, so concurrent callers wait and then share the new token instead of each requesting
// their own.
std::string AccessTokenSource::token() {
  const std::lock_guard lock(mutex_);
  // Read before the request, so the time the exchange takes counts against the token's lifetime. A
  // steady clock keeps the expiry unaffected by changes to the system time.
  const auto now = std::chrono::steady_clock::now();
  if (!token_.empty() && now < expiry_) return token_;

  vemo_http::Request request;
  request.method = vemo_http::Method::Post;
  request.url = credentials_->token_uri();
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  const std::string assertion = credentials_->signed_assertion(scope_, std::chrono::system_clock::now());
  // The assertion needs no URL encoding: it holds only letters, digits, '-', '_' and dots.
  request.body =
      "grant_type=" + vemo_http::url_encode("urn:ietf:params:oauth:grant-type:jwt-bearer") + "&assertion=" + assertion;
  request.timeout = TOKEN_REQUEST_TIMEOUT;
  // The assertion travels in the body: a redirect could hand it to another host.
  request.follow_redirects = false;
  const vemo_http::Response response = vemo_http::send(request);
  if (response.status != 200) {
    std::string detail;
    // An unreadable reply: the status alone tells.
    if (const std::optional<Value> reply = vemo_core::try_parse_json(response.body); reply && reply->is_dict()) {
      detail = text_field(reply->as_dict(), "error");
      const std::string description = text_field(reply->as_dict(), "error_description");
      // Joins whichever parts are present: "invalid_grant" with the description "expired" gives
      // "invalid_grant: expired", and either one alone stands without a colon.
      if (!description.empty()) detail += (detail.empty() ? "" : ": ") + description;
    }
    std::string message = "Token request failed: ";
    message += std::to_string(response.status);
    if (const std::string_view reason = vemo_http::reason_phrase(response.status); !reason.empty()) {
      message += ' ';
      message += reason;
    }
    // A reply may echo the request, whose signed grant is as good as a token for its hour.
    vemo_http::Secrets secrets(request);
    secrets.add(assertion);
    throw vemo_core::OSError(detail.empty() ? message : message + ": " + secrets.mask(detail));
  }
  const Value reply = vemo_core::parse_json(response.body);
  // Null also when the reply is not a dict, so past the check below the reply is known to be one.
  const Value* token = reply.is_dict() ? reply.as_dict().find("access_token") : nullptr;
  if (token == nullptr || !token->is_str() || token->as_str().empty()) {
    throw vemo_core::OSError("Token request failed: the reply holds no access token.");
  }
  // A lifetime of 0 or less is spent at once: the next call fetches anew. One past a billion seconds is held there,
  // so that the expiry cannot overflow the clock.
  const Value* expires_in = reply.as_dict().find("expires_in");
  const std::optional<std::chrono::seconds> lifetime =
      expires_in != nullptr ? vemo_core::held_seconds(*expires_in) : std::nullopt;
  // Set only once the reply has passed its checks; a failed request leaves the members alone and
  // the next call tries again.
  token_ = token->as_str();
  // A lifetime of 3600 seconds allows reuse for 3540. One of 60 or less gives an expiry that has
  // already passed: the token is still returned to this caller but not reused.
  expiry_ = now + lifetime.value_or(DEFAULT_LIFETIME) - EXPIRY_MARGIN;
  return token_;
}

// Words a failed reply as service, status and reason, followed by the error's own status and
// message when the body is a JSON dict with an "error" dict. For a 404 that may read "Storage
// answered 404 Not Found: NOT_FOUND: No such object". Any other non-empty body, including one
// whose "error" is a plain text, is quoted up to 200 bytes.
std::string service_error_text(std::string_view service, int status, std::string_view body, std::string_view token) {
  vemo_http::Secrets secrets;
  secrets.add(token);
  std::string message(service);
  message += " answered ";
  message += std::to_string(status);
  if (const std::string_view reason = vemo_http::reason_phrase(status); !reason.empty()) {
    message += ' ';
    message += reason;
  }
  // An unreadable reply: the text itself follows.
  if (const std::optional<Value> reply = vemo_core::try_parse_json(body); reply && reply->is_dict()) {
    if (const Value* error = reply->as_dict().find("error"); error != nullptr && error->is_dict()) {
      const std::string state = text_field(error->as_dict(), "status");
      const std::string text = text_field(error->as_dict(), "message");
      if (!state.empty()) message += ": " + secrets.mask(state);
      if (!text.empty()) message += ": " + secrets.mask(text);
      // Returns even if both fields were empty, so a structured error is never followed by the raw
      // body.
      return message;
    }
  }
  // Masked before it is cut, so that no part of a secret shows at the cut.
  if (!body.empty()) message += ": " + secrets.mask(body).substr(0, 200);
  return message;
}

}  // namespace vemo_google_cloud
