// URLs as outside input: any text cuts into parts that lie inside it, a shown URL keeps no user information, query
// or fragment, and a request's URL masked with its own secrets shows none of them.
#include <string>
#include <string_view>

#include "vemo_http/secrets.hpp"
#include "vemo_http/url.hpp"

#include "fuzz_check.hpp"

namespace {

bool inside(std::string_view part, std::string_view text) {
  return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url = vemo_fuzz::text_of(data, size);
  const vemo_http::UrlParts parts = vemo_http::url_parts(url);
  VEMO_FUZZ_CHECK(inside(parts.scheme, url) && inside(parts.host, url) && inside(parts.path, url));
  if (parts.user_info) {
    VEMO_FUZZ_CHECK(inside(parts.user_info->user, url));
    VEMO_FUZZ_CHECK(!parts.user_info->password || inside(*parts.user_info->password, url));
  }
  VEMO_FUZZ_CHECK(!parts.query || inside(*parts.query, url));
  VEMO_FUZZ_CHECK(!parts.fragment || inside(*parts.fragment, url));
  for (const vemo_http::UrlQueryItem& item : parts.query_items) {
    VEMO_FUZZ_CHECK(inside(item.name, url) && inside(item.value, url));
  }

  const std::string shown = vemo_http::redacted_url(url);
  VEMO_FUZZ_CHECK(shown.find_first_of("?#") == std::string::npos);
  VEMO_FUZZ_CHECK(!vemo_http::url_parts(shown).user_info);

  // Masking leaves no secret behind as sent (one of 8 characters or more, decoded), unless it could be read out of
  // the mask's stars.
  vemo_http::Request request;
  request.url = std::string(url);
  const std::string masked = vemo_http::Secrets(request).mask(url);
  const auto hidden = [&](std::string_view secret) {
    return vemo_http::url_decode(secret).size() < vemo_http::SHORTEST_SECRET ||
           secret.find('*') != std::string_view::npos || masked.find(secret) == std::string::npos;
  };
  if (parts.user_info && parts.user_info->password) VEMO_FUZZ_CHECK(hidden(*parts.user_info->password));
  for (const vemo_http::UrlQueryItem& item : parts.query_items) {
    if (vemo_http::is_secret_parameter(vemo_http::url_decode(item.name))) VEMO_FUZZ_CHECK(hidden(item.value));
  }
  return 0;
}
