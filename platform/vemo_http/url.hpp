// Building URLs, reading them part by part, and showing them without what may sign or unlock them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo_http {

// Percent-encodes every byte of `text` but the unreserved characters of RFC 3986 (letters, digits, "-._~"), for
// use as a query value or a path segment. A space becomes "%20".
std::string url_encode(std::string_view text);

// `text` with each "%XX" decoded; any other byte, a stray "%" included, is kept ("+" stays "+").
std::string url_decode(std::string_view text);

struct QueryParam {
  std::string name{};
  std::string value{};
};

// `base` with the encoded `params` appended to its query ("?" or "&" as needed), before any "#fragment".
std::string build_url(std::string_view base, const std::vector<QueryParam>& params);

// `url` as it may be shown in a message: without user information, query and fragment
// ("https://user:pw@host/p?key=k" → "https://host/p").
std::string redacted_url(std::string_view url);

struct UrlUserInfo {
  std::string_view user{};
  std::optional<std::string_view> password{};  // after the first ":"; none without one ("https://token@host/")
};

struct UrlQueryItem {
  std::string_view name{};
  std::string_view value{};  // empty for an item without "="
};

// A URL cut at its delimiters, the one reading of a URL for everything that shows or masks parts of one. Each part
// is a view into the text it was cut from (so a caller can copy the text with some parts replaced, from their
// places in it) and is left raw: nothing is decoded, checked or normalised, and any text cuts without an error.
//
// The text has an authority when, before any "?" or "#", its first "/" starts a "//": the authority runs from there
// to the next "/", "?" or "#", and holds user information when it holds an "@" (up to the last one, so
// "http://a@b@host" has the user "a@b"). The path runs from the authority (or from the start, without one) to the
// first "?" or "#"; an "@" or ":" there is the path's. The query follows the first "?" before any "#", and its
// items are its "&"-separated pieces, empty ones included ("a=1&&b" has "a", "" and "b"); the fragment follows the
// first "#". An empty query has no items.
struct UrlParts {
  bool has_authority = false;
  std::string_view scheme{};  // before "//", without a last ":" ("https"); empty without an authority or in "//host"
  std::optional<UrlUserInfo> user_info{};
  std::string_view host{};  // the authority after the user information: "host", "host:8443", "[::1]:80"
  std::string_view path{};
  std::optional<std::string_view> query{};  // without its "?"; present and empty for "https://host/?"
  std::vector<UrlQueryItem> query_items{};
  std::optional<std::string_view> fragment{};  // without its "#"
};

UrlParts url_parts(std::string_view url);

}  // namespace vemo_http
