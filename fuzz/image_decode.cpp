// Image decoding: any bytes decode to pixels that fill width x height x channels exactly, or are refused with a
// ValueError; decoded pixels written as PNG decode back to the same pixels. The pixel limit is kept small, so
// that the run spends its memory on many inputs rather than on a few declared giants.
#include <cstdint>

#include "vemo_core/errors.hpp"
#include "vemo_image/image.hpp"

#include "fuzz_check.hpp"

namespace {

constexpr vemo_image::DecodeLimits LIMITS{.max_pixels = 1 << 20};

void check_image(const vemo_image::Image& image) {
  VEMO_FUZZ_CHECK(image.width > 0 && image.height > 0);
  VEMO_FUZZ_CHECK(image.channels >= 1 && image.channels <= 4);
  VEMO_FUZZ_CHECK(static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) <=
                  LIMITS.max_pixels);
  VEMO_FUZZ_CHECK(image.pixels.size() == static_cast<std::uint64_t>(image.width) *
                                             static_cast<std::uint64_t>(image.height) *
                                             static_cast<std::uint64_t>(image.channels));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vemo_image::Image image;
  try {
    image = vemo_image::decode_image(vemo_fuzz::text_of(data, size), LIMITS);
  } catch (const vemo_core::ValueError&) {
    return 0;
  }
  check_image(image);
  const std::string png = vemo_image::encode_image(image);
  const vemo_image::Image again = vemo_image::decode_image(png, LIMITS);
  check_image(again);
  VEMO_FUZZ_CHECK(again.width == image.width && again.height == image.height);
  VEMO_FUZZ_CHECK(again.channels == image.channels);
  VEMO_FUZZ_CHECK(again.pixels == image.pixels);
  return 0;
}
