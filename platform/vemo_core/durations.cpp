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

}  // namespace vemo_core
