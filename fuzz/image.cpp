// Image identification and EXIF: any bytes are an image header with its EXIF data or a ValueError, and so is any
// TIFF structure; the GPS entries read as rationals or text without reading past their data.
#include "vemo_image/image.hpp"
#include "vemo_core/errors.hpp"

#include "fuzz_check.hpp"

namespace {

void read_gps(std::string_view tiff) {
  vemo_image::Exif exif;
  try {
    exif = vemo_image::read_exif(tiff);
  } catch (const vemo_core::ValueError&) {
    return;
  }
  if (!exif.gps) return;
  for (const auto& [tag, entry] : *exif.gps) {
    (void)tag;
    (void)entry.text();
    try {
      (void)entry.rationals();
    } catch (const vemo_core::ValueError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = vemo_fuzz::text_of(data, size);
  read_gps(bytes);  // the bytes as a TIFF structure of their own
  try {
    const vemo_image::OpenedImage image = vemo_image::open_image(bytes);
    VEMO_FUZZ_CHECK(!image.format.empty());
    if (image.exif) read_gps(*image.exif);
  } catch (const vemo_core::ValueError&) {
  }
  return 0;
}
