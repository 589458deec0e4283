// WebP through libwebp: a still image directly, an animation's first frame through its demuxing decoder.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>

#include "vemo_image/codecs.hpp"

namespace vemo_image {

namespace {

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const noexcept { WebPAnimDecoderDelete(decoder); }
};

Image first_frame(std::string_view bytes, int width, int height) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) decode_error("WEBP", "libwebp version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  const std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) decode_error("WEBP", "the animation is corrupt or truncated");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != std::uint32_t(width) ||
      info.canvas_height != std::uint32_t(height)) {
    decode_error("WEBP", "the animation's canvas does not match its header");
  }
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) decode_error("WEBP", "the first frame is corrupt");
  Image image = blank_image(width, height, 4);
  std::memcpy(image.pixels.data(), canvas, image.pixels.size());
  return image;
}

}  // namespace

Image decode_webp(std::string_view bytes, const DecodeLimits& limits) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) {
    decode_error("WEBP", "not a valid WebP bitstream");
  }
  // For an animation the features give the canvas, so the check comes before the demuxer allocates it.
  check_decoded_size("WEBP", static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height),
                     limits);
  if (features.has_animation) return first_frame(bytes, features.width, features.height);
  Image image = blank_image(features.width, features.height, features.has_alpha ? 4 : 3);
  auto* out = reinterpret_cast<std::uint8_t*>(image.pixels.data());
  const int stride = features.width * image.channels;
  const std::uint8_t* decoded = features.has_alpha
                                    ? WebPDecodeRGBAInto(data, bytes.size(), out, image.pixels.size(), stride)
                                    : WebPDecodeRGBInto(data, bytes.size(), out, image.pixels.size(), stride);
  if (decoded == nullptr) decode_error("WEBP", "the bitstream is corrupt or truncated");
  return image;
}

}  // namespace vemo_image
