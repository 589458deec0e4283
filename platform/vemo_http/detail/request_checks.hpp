// What a request must be before anything of it goes on the wire.
#pragma once

#include <string>
#include <string_view>

#include "vemo_http/http.hpp"

namespace vemo_http::detail {

// The scheme of `url`, lower-cased: the text before the first ":" when it has the form of a scheme (RFC 3986),
// otherwise the empty text.
std::string scheme_of(std::string_view url);

// The first header called `name`, compared without regard to letter case; null when there is none.
const Header* find_header(const Headers& headers, std::string_view name) noexcept;

// A ValueError for a request that cannot be sent as given: a scheme other than http and https, a malformed URL or
// proxy, a bad header name or a header value with a line break, a HEAD request with a body, a negative limit.
void validate(const Request& request);

}  // namespace vemo_http::detail
