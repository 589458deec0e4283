// The tolerant reader of LM replies: any text gives a value or one of the library's errors, and what it gives can
// be written as JSON. The scan for brackets left open gives the same with and without the processor's wider vectors.
#include "vemo_json_repair/json_repair.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/value.hpp"

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vemo_fuzz::text_of(data, size);
  VEMO_FUZZ_CHECK(vemo_json_repair::detail::closers_of(text) == vemo_json_repair::detail::closers_of_baseline(text));
  vemo_core::Value value;
  try {
    value = vemo_json_repair::loads(text);
  } catch (const vemo_core::Error&) {
    return 0;
  }
  VEMO_FUZZ_CHECK(value.is_dict() || value.is_list());
  try {
    (void)vemo_core::to_json(value);
  } catch (const vemo_core::Error&) {
    vemo_fuzz::fail("the repaired value cannot be written");
  }
  return 0;
}
