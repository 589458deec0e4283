/*
 * Checks, at the edges of each range, the three functions that hold a duration between zero and
 * LONGEST_SERVICE_SECONDS. The two that take plain numbers run through tables whose rows pair an
 * input with its expected result, while the one for chrono durations is checked in several units.
 * They differ on fractions and NaN: held_seconds drops a fraction and gives nothing for NaN,
 * held_milliseconds rounds up and gives 0.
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
    // Empty means refused as not a number, which is distinct from a negative number held at zero.
    std::optional<seconds> held;
  };
  // 9'300'000'000 seconds fits 64 bits, but not once counted in nanoseconds, where the limit is
  // about 9.22 billion seconds. A bool is refused too, not read as 1.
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

TEST(HeldDuration, HoldsEveryDurationBetweenZeroAndTheLongest) {
  using namespace std::chrono;
  constexpr seconds longest(LONGEST_SERVICE_SECONDS);
  EXPECT_EQ(held_duration(milliseconds(2500)), milliseconds(2500));
  EXPECT_EQ(held_duration(milliseconds(-1)), milliseconds(0));
  // Ten billion seconds in milliseconds; the limit is converted to the argument's unit, so even
  // seconds::max() is compared without overflow.
  EXPECT_EQ(held_duration(milliseconds(10'000'000'000'000)), longest);
  EXPECT_EQ(held_duration(milliseconds::max()), longest);
  EXPECT_EQ(held_duration(seconds::max()), longest);
  EXPECT_EQ(held_duration(nanoseconds::max()), longest);
  EXPECT_EQ(held_duration(nanoseconds::min()), nanoseconds(0));
  // What a clock can add without overflow.
  EXPECT_GT(steady_clock::now() + held_duration(milliseconds::max()), steady_clock::now());
}

TEST(HeldMilliseconds, RoundsUpAndHoldsEveryDouble) {
  using std::chrono::milliseconds;
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr milliseconds longest(LONGEST_SERVICE_SECONDS * 1000);
  struct Case {
    double seconds;
    milliseconds held;
  };
  // 0.0001 s is 0.1 ms and becomes 1, so a tiny positive time-out never turns into zero. 9.3e15 s
  // times 1000 would pass the 64-bit range, so the clamp must come before the scaling.
  const Case cases[] = {
      {2.5, milliseconds(2500)},
      {0.0001, milliseconds(1)},
      {1e-300, milliseconds(1)},
      {0, milliseconds(0)},
      {-1, milliseconds(0)},
      {-inf, milliseconds(0)},
      {std::nan(""), milliseconds(0)},
      {1e9, longest},
      {1e9 + 1, longest},
      {9.3e15, longest},
      {1e300, longest},
      {inf, longest},
  };
  for (const Case& c : cases) EXPECT_EQ(held_milliseconds(c.seconds), c.held) << float_text(c.seconds);
}

}  // namespace
}  // namespace vemo_core
