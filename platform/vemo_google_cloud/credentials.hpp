// Service-account credentials and the OAuth 2.0 access tokens made from them (a JWT signed RS256, exchanged at the
// key's token endpoint), shared by the Speech-to-Text and Cloud Storage clients.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vemo_core/value.hpp"

namespace vemo_google_cloud {

inline constexpr const char* CLOUD_PLATFORM_SCOPE = "https://www.googleapis.com/auth/cloud-platform";

// The parts of a service-account key that signing needs. The private key never appears in a message or in the
// text form of anything.
class ServiceAccountCredentials {
 public:
  // The contents of a key file: "client_email", "private_key" (PEM) and "token_uri" are required
  // (`ValueError` "Service account info was not in the expected format, missing fields token_uri."), "type" must be
  // "service_account" when present, the key must parse (`ValueError` "Could not deserialize key data.").
  static std::shared_ptr<const ServiceAccountCredentials> from_service_account_info(const vemo_core::Dict& info);
  // The key file at `path`, read as a regular file and parsed as JSON; the reader's and the parser's errors pass.
  static std::shared_ptr<const ServiceAccountCredentials> from_service_account_file(const std::string& path);

  ~ServiceAccountCredentials();
  ServiceAccountCredentials(const ServiceAccountCredentials&) = delete;
  ServiceAccountCredentials& operator=(const ServiceAccountCredentials&) = delete;

  const std::string& client_email() const noexcept { return client_email_; }
  const std::string& token_uri() const noexcept { return token_uri_; }
  const std::string& project_id() const noexcept { return project_id_; }

  // The signed assertion of a token request: {"alg": "RS256", "typ": "JWT", "kid": ...} and the claims iss, scope,
  // aud (the token URI), iat and exp (an hour later).
  std::string signed_assertion(std::string_view scope, std::chrono::system_clock::time_point now) const;

 private:
  struct Key;
  ServiceAccountCredentials() = default;

  std::string client_email_;
  std::string private_key_id_;
  std::string token_uri_;
  std::string project_id_;
  std::unique_ptr<Key> key_;
};

using CredentialsPtr = std::shared_ptr<const ServiceAccountCredentials>;

// Access tokens for the cloud-platform scope, fetched at the token URI on first use and kept until a minute before
// they expire ("expires_in" held between 0 and a billion seconds; an hour when the reply names no number). A token
// whose lifetime is 0 or less is used once and fetched anew at the next call. Thread-safe; one request at a time. A
// refused request is an `OSError` "Token request failed: 400 Bad Request: invalid_grant: ..." that shows neither the
// assertion nor a token.
class AccessTokenSource {
 public:
  explicit AccessTokenSource(CredentialsPtr credentials, std::string scope = CLOUD_PLATFORM_SCOPE);

  std::string token();

  const CredentialsPtr& credentials() const noexcept { return credentials_; }

 private:
  CredentialsPtr credentials_;
  std::string scope_;
  std::mutex mutex_;
  std::string token_;
  std::chrono::steady_clock::time_point expiry_{};
};

// A Google API's error reply ({"error": {"code", "message", "status"}}) as a message: "<service> answered 404 Not
// Found: <status>: <message>", or the body's start when it is not such a reply. The bearer `token` of the request
// it answers is masked in it (as "***", raw and percent-encoded), should the reply echo the request.
std::string service_error_text(std::string_view service, int status, std::string_view body, std::string_view token);

}  // namespace vemo_google_cloud
