// Durations that a remote service names in seconds (a token's lifetime, an asked-for wait), held in a range before
// they become std::chrono durations: steady_clock counts nanoseconds in 64 bits, which some 292 years overflow.
#pragma once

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

}  // namespace vemo_core
