/*
 * Runs held_seconds over one table of inputs and expected results, covering integers and floats
 * inside, below and beyond the range as well as values that are not numbers.
 */
#include "vemo_core/durations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "vemo_core/text_forms.hpp"
#include "vemo_core/value.hpp"

namespace vemo_core {
namespace {

TEST(HeldSeconds, HoldsNumbersInRangeAndRefusesTheRest) {
  using std::chrono::seconds;
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value given;
    std::optional<seconds> held;
  };
  // 9'300'000'000 seconds would be 9.3e18 nanoseconds, past the 64-bit maximum of about 9.22e18,
  // so it must come back as the longest. The two infinities clamp like large finite floats, while
  // NaN yields nothing. Value(true) also yields nothing: a bool does not pass for the integer 1.
  const Case cases[] = {
      {Value(3600), seconds(3600)},
      {Value(0), seconds(0)},
      {Value(-1), seconds(0)},
      {Value(std::numeric_limits<std::int64_t>::min()), seconds(0)},
      {Value(LONGEST_SERVICE_SECONDS), seconds(LONGEST_SERVICE_SECONDS)},
      {Value(std::int64_t{9'300'000'000}), seconds(LONGEST_SERVICE_SECONDS)},
      {Value(std::numeric_limits<std::int64_t>::max()), seconds(LONGEST_SERVICE_SECONDS)},
      {Value(2.9), seconds(2)},
      {Value(-0.5), seconds(0)},
      {Value(1e300), seconds(LONGEST_SERVICE_SECONDS)},
      {Value(inf), seconds(LONGEST_SERVICE_SECONDS)},
      {Value(-inf), seconds(0)},
      {Value(std::nan("")), std::nullopt},
      {Value("3600"), std::nullopt},
      {Value(true), std::nullopt},
      {Value(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(held_seconds(c.given), c.held) << repr(c.given);
}

}  // namespace
}  // namespace vemo_core
