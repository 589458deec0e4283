// Building URLs, reading them part by part, and showing them without what may sign or unlock them.
#include "vemo_http/url.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vemo_http {

namespace {
bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_digit(char c) noexcept {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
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

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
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

UrlParts url_parts(std::string_view url) {
  UrlParts parts;
  const std::size_t hash = std::min(url.find('#'), url.size());
  if (hash < url.size()) parts.fragment = url.substr(hash + 1);
  const std::string_view head = url.substr(0, hash);
  const std::size_t question = std::min(head.find('?'), head.size());
  std::string_view rest = head.substr(0, question);

  if (const std::size_t slashes = rest.find("//"); slashes != std::string_view::npos && slashes == rest.find('/')) {
    parts.has_authority = true;
    parts.scheme = rest.substr(0, slashes);
    if (!parts.scheme.empty() && parts.scheme.back() == ':') parts.scheme.remove_suffix(1);
    rest.remove_prefix(slashes + 2);
    const std::size_t authority_end = std::min(rest.find('/'), rest.size());
    parts.host = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);
    if (const std::size_t at = parts.host.rfind('@'); at != std::string_view::npos) {
      const std::string_view user_info = parts.host.substr(0, at);
      const std::size_t colon = user_info.find(':');
      parts.user_info = UrlUserInfo{.user = user_info.substr(0, colon)};
      if (colon != std::string_view::npos) parts.user_info->password = user_info.substr(colon + 1);
      parts.host.remove_prefix(at + 1);
    }
  }
  parts.path = rest;

  if (question == head.size()) return parts;
  const std::string_view query = head.substr(question + 1);
  parts.query = query;
  for (std::size_t start = 0; !query.empty();) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view item = query.substr(start, end - start);
    const std::size_t equals = std::min(item.find('='), item.size());
    parts.query_items.push_back(
        {.name = item.substr(0, equals), .value = item.substr(std::min(equals + 1, item.size()))});
    if (end == query.size()) break;
    start = end + 1;
  }
  return parts;
}

std::string redacted_url(std::string_view url) {
  const UrlParts parts = url_parts(url);
  const auto at = [&](std::string_view part) { return static_cast<std::size_t>(part.data() - url.data()); };
  const std::string_view kept = url.substr(0, at(parts.path) + parts.path.size());
  if (!parts.user_info) return std::string(kept);
  std::string shown(kept.substr(0, at(parts.user_info->user)));
  return shown += kept.substr(at(parts.host));
}

}  // namespace vemo_http
