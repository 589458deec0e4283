// Durations that a remote service or a caller names in seconds (a token's lifetime, an asked-for wait, a time-out),
// held in a range before they become std::chrono durations: steady_clock counts nanoseconds in 64 bits, which some
// 292 years overflow, and a double beyond an integer's range has no integer value at all.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace vemo_core {

class Value;

// The longest duration a service may name: a billion seconds (some 31 years), far past any real lifetime or wait,
// and far below what a clock's time point can take.
inline constexpr std::int64_t LONGEST_SERVICE_SECONDS = 1'000'000'000;

// A JSON number of seconds held between 0 and LONGEST_SERVICE_SECONDS (below is 0, above is the longest), its
// fraction dropped; nothing for a value that is not a number, NaN included.
std::optional<std::chrono::seconds> held_seconds(const Value& seconds) noexcept;

// Seconds as a double (a caller's time-out) rounded up to whole milliseconds and held between 0 and
// LONGEST_SERVICE_SECONDS: a longer one, infinity included, means no practical limit. NaN is 0.
std::chrono::milliseconds held_milliseconds(double seconds) noexcept;

// A duration held between 0 and LONGEST_SERVICE_SECONDS before it is added to a clock or handed on as a count: a
// longer one means no practical limit. (The longest fits every duration type of nanoseconds or coarser.)
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> held_duration(std::chrono::duration<Rep, Period> duration) noexcept {
  constexpr auto longest = std::chrono::duration<Rep, Period>(std::chrono::seconds(LONGEST_SERVICE_SECONDS));
  return std::clamp(duration, std::chrono::duration<Rep, Period>::zero(), longest);
}

}  // namespace vemo_core
