// The secrets a request carries, and texts with them masked: a client that builds an error text or a log line from
// a service's reply (which a server or proxy may fill with an echo of the request) masks it with the secrets of the
// request it sent.
//
// Collected from a `Request`:
// - the value of every header whose name holds "auth", "key", "token" or "secret" (any letter case: Authorization,
//   x-api-key, api-key, x-goog-api-key, x-amz-security-token, X-Auth-Token, ...), each value one secret; an
//   Authorization or Proxy-Authorization value "<scheme> <credential>" is masked with its credential too, and of a
//   credential that lists "name=value" items (AWS's "Credential=..., SignedHeaders=..., Signature=...") the values
//   of the items with secret names, while a credential too short to be masked leaves the whole value shown
//   ("Bearer 1234567");
// - the values of the query parameters with secret names (`is_secret_parameter`, of the decoded name);
// - of the URL's user information (read by `url_parts`, as `redacted_url` and the audio sources' display read it)
//   the password, or the user name when no password comes with it (a token given as "https://<token>@host/"), and
//   the Basic credential libcurl makes of them (base64 of "user:password", or of "user:").
// Each secret is masked as it was sent and percent-encoded; what was sent in the URL also percent-decoded, and as
// sent percent-encoded once more ("%2B" echoed as "%252B"). Secrets shorter than `SHORTEST_SECRET` characters are
// left alone, so that a short test key does not mangle a text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_http/http.hpp"

namespace vemo_http {

inline constexpr std::size_t SHORTEST_SECRET = 8;

// Whether a query parameter (or an item of a credential) of this name holds a secret: "key", "api_key", "apikey",
// "token", "access_token", "refresh_token", "id_token", "client_secret", "sig", "signature", "password", or any
// name starting with "X-Amz-" (S3's presigned URLs) or "X-Goog-" (Cloud Storage's signed URLs); letter case does
// not matter. The name is taken as it is: a caller decodes a name read from a URL first.
bool is_secret_parameter(std::string_view name) noexcept;

// Whether a header of this name holds a secret: its name holds "auth", "key", "token" or "secret", in any letter case.
bool is_secret_header(std::string_view name) noexcept;

class Secrets {
 public:
  Secrets() = default;
  explicit Secrets(const Request& request);

  // A secret of the caller's own, such as a grant sent in a body; ignored when shorter than SHORTEST_SECRET.
  void add(std::string_view secret);

  // `text` with every occurrence of a secret, in each of its forms, replaced by "***"; occurrences that overlap
  // or touch become one "***".
  std::string mask(std::string_view text) const;

  bool empty() const noexcept { return forms_.empty(); }

 private:
  // A secret as the URL carried it, with its decoded and re-encoded forms; false (and nothing added) when too short.
  bool add_sent(std::string_view sent);
  void add_form(std::string form);

  std::vector<std::string> forms_;
};

// `text` masked with the secrets of `request`.
std::string mask_secrets(std::string_view text, const Request& request);

}  // namespace vemo_http
