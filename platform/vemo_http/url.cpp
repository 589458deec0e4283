// Building URLs, and showing them without what may sign or unlock them.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_http/http.hpp"

namespace vemo_http {

namespace {
bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
}  // namespace

std::string url_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

std::string build_url(std::string_view base, const std::vector<QueryParam>& params) {
  const auto hash = base.find('#');
  const std::string_view head = base.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : base.substr(hash);
  std::string url(head);
  for (const auto& param : params) {
    const bool has_query = url.find('?') != std::string::npos;
    if (!has_query) {
      url += '?';
    } else if (url.back() != '?' && url.back() != '&') {
      url += '&';
    }
    url += url_encode(param.name);
    url += '=';
    url += url_encode(param.value);
  }
  url += fragment;
  return url;
}

std::string redacted_url(std::string_view url) {
  std::string shown(url.substr(0, url.find_first_of("?#")));
  // The authority follows the first "//" when that is where the first "/" is ("scheme://authority/path").
  const auto slashes = shown.find("//");
  if (slashes == std::string::npos || slashes != shown.find('/')) return shown;
  const auto authority = slashes + 2;
  const auto path = std::min(shown.find('/', authority), shown.size());
  const auto at = shown.rfind('@', path == 0 ? 0 : path - 1);
  if (at != std::string::npos && at >= authority) shown.erase(authority, at + 1 - authority);
  return shown;
}

}  // namespace vemo_http
