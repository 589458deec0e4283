// The JSON reader, in a round trip: what it reads, written (compact, indented and non-ASCII forms) and read again,
// writes the same text. Texts are compared rather than values, so that a NaN (which equals nothing) still counts.
#include "vemo_core/json.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/value.hpp"

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vemo_core::Value value;
  try {
    value = vemo_core::parse_json(vemo_fuzz::text_of(data, size));
  } catch (const vemo_core::Error&) {
    return 0;  // refused input: any of the library's own error kinds
  }
  vemo_core::JsonWriteOptions indented;
  indented.indent = 2;
  vemo_core::JsonWriteOptions raw;
  raw.ensure_ascii = false;
  for (const vemo_core::JsonWriteOptions& options : {vemo_core::JsonWriteOptions{}, indented, raw}) {
    const std::string written = vemo_core::to_json(value, options);
    vemo_core::Value again;
    try {
      again = vemo_core::parse_json(written);
    } catch (const vemo_core::Error&) {
      vemo_fuzz::fail("the reader refuses what the writer wrote");
    }
    VEMO_FUZZ_CHECK(vemo_core::to_json(again, options) == written);
  }
  return 0;
}
