// JPEG through libjpeg-turbo's TurboJPEG API.
#include <turbojpeg.h>

#include <memory>
#include <string>

#include "vemo_image/codecs.hpp"

namespace vemo_image {

namespace {

struct HandleDeleter {
  void operator()(void* handle) const noexcept { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

// CMYK as Adobe's encoders store it (inverted), turned into RGB the way TurboJPEG's own tools do it.
Image cmyk_to_rgb(const Image& cmyk) {
  Image rgb = blank_image(cmyk.width, cmyk.height, 3);
  const auto* in = reinterpret_cast<const unsigned char*>(cmyk.pixels.data());
  auto* out = reinterpret_cast<unsigned char*>(rgb.pixels.data());
  const std::size_t pixels = std::size_t(cmyk.width) * std::size_t(cmyk.height);
  for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
    const unsigned k = in[3];
    for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>((in[c] * k + 127) / 255);
  }
  return rgb;
}

}  // namespace

Image decode_jpeg(std::string_view bytes, const DecodeLimits& limits) {
  const Handle handle(tjInitDecompress());
  if (!handle) decode_error("JPEG", tjGetErrorStr2(nullptr));
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle.get(), data, bytes.size(), &width, &height, &subsampling, &colourspace) != 0) {
    decode_error("JPEG", tjGetErrorStr2(handle.get()));
  }
  check_decoded_size("JPEG", static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits);
  int pixel_format = TJPF_RGB;
  int channels = 3;
  if (colourspace == TJCS_GRAY) {
    pixel_format = TJPF_GRAY;
    channels = 1;
  } else if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) {
    pixel_format = TJPF_CMYK;  // TurboJPEG converts no CMYK to RGB itself
    channels = 4;
  }
  Image image = blank_image(width, height, channels);
  // Scan limits keep a progressive file of thousands of scans from taking minutes. A warning (a few bytes of
  // garbage between segments, say) still leaves a whole image, as every viewer shows it.
  if (tjDecompress2(handle.get(), data, bytes.size(), reinterpret_cast<unsigned char*>(image.pixels.data()), width, 0,
                    height, pixel_format, TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(handle.get()) == TJERR_FATAL) {
    decode_error("JPEG", tjGetErrorStr2(handle.get()));
  }
  return channels == 4 ? cmyk_to_rgb(image) : image;
}

}  // namespace vemo_image
