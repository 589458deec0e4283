/*
 * Checks that RetryConfig keeps its defaults or the values it is given, and that its constructor
 * throws a ValueError with the exact text for a negative count or time-out.
 */
#include "vemo_core/retry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(RetryConfig, DefaultsToOneAttemptWithoutTimeOut) {
  const RetryConfig config;
  EXPECT_EQ(config.max_retries, 0);
  EXPECT_EQ(config.timeout, 0.0);
  const RetryConfig given(3, 2.5);
  EXPECT_EQ(given.max_retries, 3);
  EXPECT_EQ(given.timeout, 2.5);
}

TEST(RetryConfig, RejectsNegativeValues) {
  // Only the count is given here, so the time-out keeps its valid default of 0 and cannot be what
  // fails.
  EXPECT_THAT([] { RetryConfig(-1); }, ThrowsMessage<ValueError>(StrEq("max_retries must be at least 0, got -1")));
  EXPECT_THAT([] { RetryConfig(0, -0.5); },
              ThrowsMessage<ValueError>(StrEq("timeout must be at least 0 seconds, got -0.5")));
  EXPECT_THROW(RetryConfig(0, std::nan("")), ValueError);
}

}  // namespace
}  // namespace vemo_core
