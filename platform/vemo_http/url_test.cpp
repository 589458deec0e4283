#include "vemo_http/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vemo_http {
namespace {

// The parts in one line, "-" for a part that is absent, each query item in brackets.
std::string described(std::string_view url) {
  const UrlParts parts = url_parts(url);
  const auto optional = [](const std::optional<std::string_view>& part) {
    return part ? "'" + std::string(*part) + "'" : std::string("-");
  };
  std::string out = parts.has_authority ? "scheme '" + std::string(parts.scheme) + "'" : std::string("no authority");
  if (parts.user_info) {
    out += " user '" + std::string(parts.user_info->user) + "' password " + optional(parts.user_info->password);
  }
  out +=
      " host '" + std::string(parts.host) + "' path '" + std::string(parts.path) + "' query " + optional(parts.query);
  for (const UrlQueryItem& item : parts.query_items) {
    out += " [" + std::string(item.name) + "|" + std::string(item.value) + "]";
  }
  return out + " fragment " + optional(parts.fragment);
}

TEST(UrlParts, CutAtTheDelimitersOnly) {
  struct Case {
    std::string url;
    std::string parts;
  };
  const Case cases[] = {
      {"https://u%40x:p:w@host:8443/a/b?k=v#f",
       "scheme 'https' user 'u%40x' password 'p:w' host 'host:8443' path '/a/b' query 'k=v' [k|v] fragment 'f'"},
      {"http://user@[::1]:8080/x",
       "scheme 'http' user 'user' password - host '[::1]:8080' path '/x' query - fragment -"},
      {"http://[::1]/x", "scheme 'http' host '[::1]' path '/x' query - fragment -"},
      {"http://a@b@host", "scheme 'http' user 'a@b' password - host 'host' path '' query - fragment -"},
      {"http://:@host", "scheme 'http' user '' password '' host 'host' path '' query - fragment -"},
      {"https://host/p@x:y?to=a@b&c",
       "scheme 'https' host 'host' path '/p@x:y' query 'to=a@b&c' [to|a@b] [c|] fragment -"},
      {"https://host?u=x@y/z", "scheme 'https' host 'host' path '' query 'u=x@y/z' [u|x@y/z] fragment -"},
      {"https://host#u@x?k=v", "scheme 'https' host 'host' path '' query - fragment 'u@x?k=v'"},
      {"//u:p@host/x", "scheme '' user 'u' password 'p' host 'host' path '/x' query - fragment -"},
      {"no-scheme/a@b?x", "no authority host '' path 'no-scheme/a@b' query 'x' [x|] fragment -"},
      {"mailto:someone@host", "no authority host '' path 'mailto:someone@host' query - fragment -"},
      {"/tmp/a//b@c", "no authority host '' path '/tmp/a//b@c' query - fragment -"},
      {"https://host/?", "scheme 'https' host 'host' path '/' query '' fragment -"},
      {"https://host/?&a=&=b&&c=1=2&",
       "scheme 'https' host 'host' path '/' query '&a=&=b&&c=1=2&' [|] [a|] [|b] [|] [c|1=2] [|] fragment -"},
      {"", "no authority host '' path '' query - fragment -"},
  };
  for (const Case& c : cases) EXPECT_EQ(described(c.url), c.parts) << c.url;
}

}  // namespace
}  // namespace vemo_http
