// The per-format decoders behind `decode_image`, one source file each (png_codec.cpp, jpeg_codec.cpp, ...), and
// what they share. Each is callable on bytes alone, for tests and fuzzing of a single codec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vemo_image/image.hpp"

namespace vemo_image {

Image decode_png(std::string_view bytes, const DecodeLimits& limits);
Image decode_jpeg(std::string_view bytes, const DecodeLimits& limits);
Image decode_webp(std::string_view bytes, const DecodeLimits& limits);
Image decode_tiff(std::string_view bytes, const DecodeLimits& limits);
Image decode_gif(std::string_view bytes, const DecodeLimits& limits);
Image decode_bmp(std::string_view bytes, const DecodeLimits& limits);

// PNG bytes of valid pixels (checked by `encode_image`).
std::string encode_png(const Image& image);

// The `ValueError` "cannot decode <format> image: <detail>".
[[noreturn]] void decode_error(std::string_view format, std::string_view detail);

// Every decoder calls this with the declared size before it allocates pixels: a `ValueError` for an empty image
// and for one over the limits.
void check_decoded_size(std::string_view format, std::uint64_t width, std::uint64_t height, const DecodeLimits& limits);

// Pixels with room for `width` x `height` x `channels` bytes, all zero; the size must have passed
// `check_decoded_size`.
Image blank_image(std::uint64_t width, std::uint64_t height, int channels);

}  // namespace vemo_image
