// What a request must be before anything of it goes on the wire.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "vemo_core/durations.hpp"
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

// A time-out as it is added to a clock or handed to libcurl: held to LONGEST_SERVICE_SECONDS, so that a huge one
// means no practical limit instead of overflowing nanoseconds or libcurl's `long` milliseconds.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> held_timeout(std::chrono::duration<Rep, Period> timeout) noexcept {
  constexpr auto longest = std::chrono::duration<Rep, Period>(std::chrono::seconds(vemo_core::LONGEST_SERVICE_SECONDS));
  return std::min(timeout, longest);
}

}  // namespace vemo_http::detail
