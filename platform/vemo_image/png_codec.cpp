// PNG through libpng's simplified API, which takes care of palettes, transparency chunks, 16-bit samples and
// interlacing.
#include <png.h>

#include <cstring>
#include <string>

#include "vemo_core/errors.hpp"
#include "vemo_image/codecs.hpp"

namespace vemo_image {

namespace {

// Frees what libpng holds on every way out (finishing a read frees it too; freeing twice is harmless).
struct PngImage {
  png_image png;
  PngImage() {
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
  }
  ~PngImage() { png_image_free(&png); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

}  // namespace

Image decode_png(std::string_view bytes, const DecodeLimits& limits) {
  PngImage image;
  png_image& png = image.png;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) decode_error("PNG", png.message);
  check_decoded_size("PNG", png.width, png.height, limits);
  const bool colour = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;  // a tRNS chunk counts as alpha
  png.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
  Image decoded = blank_image(png.width, png.height, static_cast<int>(PNG_IMAGE_PIXEL_CHANNELS(png.format)));
  if (!png_image_finish_read(&png, nullptr, decoded.pixels.data(), 0, nullptr)) decode_error("PNG", png.message);
  return decoded;
}

std::string encode_png(const Image& image) {
  static constexpr png_uint_32 FORMATS[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
  PngImage writer;
  png_image& png = writer.png;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = FORMATS[image.channels - 1];
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    throw vemo_core::ValueError(std::string("PNG encoding failed: ") + png.message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    throw vemo_core::ValueError(std::string("PNG encoding failed: ") + png.message);
  }
  out.resize(size);
  return out;
}

}  // namespace vemo_image
