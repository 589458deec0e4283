// Base64: a text decodes strictly or is refused with a ValueError; what decodes encodes back to a text that decodes
// to the same bytes; any bytes encode and decode back unchanged.
#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vemo_fuzz::text_of(data, size);
  VEMO_FUZZ_CHECK(vemo_core::base64_decode(vemo_core::base64_encode(input)) == input);
  VEMO_FUZZ_CHECK(vemo_core::hex_encode(input).size() == 2 * input.size());
  std::string bytes;
  try {
    bytes = vemo_core::base64_decode(input);
  } catch (const vemo_core::ValueError&) {
    return 0;
  }
  VEMO_FUZZ_CHECK(bytes.size() <= input.size() / 4 * 3);
  VEMO_FUZZ_CHECK(vemo_core::base64_decode(vemo_core::base64_encode(bytes)) == bytes);
  return 0;
}
