// Retry policy of the invokers that call remote models.
#pragma once

namespace vemo_core {

// How often a failed call is tried again and how long each attempt may take. 0 means no retry and no time-out.
struct RetryConfig {
  int max_retries = 0;  // attempts after the first
  double timeout = 0;   // seconds per attempt; 0 for none

  RetryConfig() = default;
  // A `ValueError` for a negative count, or a negative or NaN time-out.
  explicit RetryConfig(int max_retries, double timeout = 0);
};

}  // namespace vemo_core
