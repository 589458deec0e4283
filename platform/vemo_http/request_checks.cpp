/*
 * Vets a request before it is sent and offers two lookups, one for a URL's scheme and one for a
 * header by name. validate returns nothing: it throws at the first rule broken, going through URL,
 * headers, proxy, method and body, then limits. The character helpers are plain ASCII comparisons,
 * so results do not depend on the locale.
 */
#include "vemo_http/detail/request_checks.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <variant>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_http/detail/curl_handles.hpp"

namespace vemo_http::detail {

namespace {

using vemo_core::OSError;
using vemo_core::ValueError;

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Bytes outside ASCII fail here, and so does NUL, since the view built from the literal stops
// before its terminator.
bool is_token_char(char c) noexcept {
  return is_alpha(c) || is_digit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return {};
  std::string scheme;
  for (const char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
    scheme += ascii_lower(c);
  }
  return scheme;
}

// The first match wins when a name is repeated. The pointer refers into the caller's headers, so
// it lasts only as long as they do.
const Header* find_header(const Headers& headers, std::string_view name) noexcept {
  for (const auto& header : headers) {
    if (equals_ignoring_case(header.name, name)) return &header;
  }
  return nullptr;
}

void validate(const Request& request) {
  const std::string scheme = scheme_of(request.url);
  if (scheme != "http" && scheme != "https") {
    throw ValueError("Unsupported URL scheme: " + vemo_core::quote_text(scheme));
  }
  // The address is shown up to its NUL: a message is read as a C string.
  if (const std::size_t nul = request.url.find('\0'); nul != std::string::npos) {
    throw ValueError("Invalid URL: " + redacted_url(request.url.substr(0, nul)) + " (it contains a NUL character)");
  }
  // The handle serves only to have libcurl parse the URL. A null handle is no fault of the URL,
  // hence OSError and not ValueError.
  const UrlHandle parsed(curl_url());
  if (!parsed) throw OSError("The HTTP client could not parse a URL");
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0); code != CURLUE_OK) {
    throw ValueError("Invalid URL: " + redacted_url(request.url) + " (" + curl_url_strerror(code) + ")");
  }
  // CR or LF in a value could start a further header line. The explicit length 3 keeps the NUL in
  // the searched set; empty values pass.
  for (const auto& header : request.headers) {
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), is_token_char)) {
      throw ValueError("Invalid HTTP header name: " + vemo_core::quote_text(header.name));
    }
    // The value itself stays out of the message: it may be a key.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw ValueError("Invalid value for HTTP header " + vemo_core::quote_text(header.name));
    }
  }
  // libcurl takes the proxy as a C string: a NUL would send the request through a shorter address.
  if (const std::size_t nul = request.proxy ? request.proxy->find('\0') : std::string::npos; nul != std::string::npos) {
    throw ValueError("Invalid proxy URL: " + redacted_url(request.proxy->substr(0, nul)) +
                     " (it contains a NUL character)");
  }
  if (request.method == Method::Head) {
    // get_if yields null when the body holds another alternative, so only an empty string passes.
    const auto* raw = std::get_if<std::string>(&request.body);
    if (raw == nullptr || !raw->empty()) throw ValueError("A HEAD request cannot carry a body");
  }
  if (request.max_redirects < 0) throw ValueError("max_redirects must not be negative");
  // Zero is accepted for all three.
  if (request.timeout.count() < 0 || request.connect_timeout.count() < 0 || request.stall_timeout.count() < 0) {
    throw ValueError("HTTP time-outs must not be negative");
  }
}

}  // namespace vemo_http::detail
