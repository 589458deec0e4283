#include "vemo_core/durations.hpp"

#include <algorithm>
#include <cmath>

#include "vemo_core/value.hpp"

namespace vemo_core {

std::optional<std::chrono::seconds> held_seconds(const Value& seconds) noexcept {
  constexpr auto longest = static_cast<double>(LONGEST_SERVICE_SECONDS);
  if (seconds.is_int()) {
    return std::chrono::seconds(std::clamp<std::int64_t>(seconds.as_int(), 0, LONGEST_SERVICE_SECONDS));
  }
  if (!seconds.is_float() || std::isnan(seconds.as_float())) return std::nullopt;
  // Held as a double first: converting one beyond the integer range is undefined.
  return std::chrono::seconds(static_cast<std::int64_t>(std::clamp(seconds.as_float(), 0.0, longest)));
}

std::chrono::milliseconds held_milliseconds(double seconds) noexcept {
  if (std::isnan(seconds)) return std::chrono::milliseconds(0);
  // Held while still a double, so that the conversion to an integer is always defined.
  const double millis = std::ceil(std::clamp(seconds, 0.0, static_cast<double>(LONGEST_SERVICE_SECONDS)) * 1000);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(millis));
}

}  // namespace vemo_core
