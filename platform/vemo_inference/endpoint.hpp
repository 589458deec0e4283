// Where a remote model client sends its requests and how long it waits between retries.
#pragma once

#include <chrono>
#include <string>

namespace vemo_inference {

struct EndpointSettings {
  // The service's base URL (tests point it at a local server); empty for the public endpoint.
  std::string base_url{};
  // The wait before the first retry, doubled before each further one, never above `max_backoff`. A service that
  // asks for a longer wait (a Retry-After header, or the RetryInfo of a Google error body) gets it, up to
  // `max_backoff` too.
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds max_backoff{30000};
};

}  // namespace vemo_inference
