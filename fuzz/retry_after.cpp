// The waits a service asks for: any `Retry-After` value and any error body give no wait or a wait of zero to a
// billion seconds, never an overflow.
#include <chrono>
#include <optional>

#include "vemo_inference/rest_call.hpp"

#include "fuzz_check.hpp"

namespace {

void check_wait(const std::optional<std::chrono::milliseconds>& wait) {
  if (!wait) return;
  VEMO_FUZZ_CHECK(wait->count() >= 0);
  VEMO_FUZZ_CHECK(*wait <= std::chrono::seconds(1'000'000'000));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vemo_fuzz::text_of(data, size);
  check_wait(vemo_inference::retry_after_delay(text));
  check_wait(vemo_inference::retry_info_delay(text));
  return 0;
}
