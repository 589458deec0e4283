// BMP by hand: none of the reference codecs above reads it from memory. Windows and OS/2 bitmaps, bottom-up or
// top-down, with 1, 4 or 8-bit palettes, 16, 24 or 32-bit pixels, and bit-field masks (an alpha mask gives RGBA).
// Run-length encoded bitmaps and bitmaps that wrap a JPEG or PNG are refused. Every read is bounds-checked.
#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <vector>

#include "vemo_image/codecs.hpp"

namespace vemo_image {

namespace {

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

[[noreturn]] void unsupported(const std::string& what) { decode_error("BMP", "unsupported " + what); }
[[noreturn]] void truncated() { decode_error("BMP", "the file is truncated"); }

// Little-endian numbers at offsets that come from the file.
class LittleEndian {
 public:
  explicit LittleEndian(std::string_view data) : data_(data) {}
  std::uint32_t u8(std::uint64_t at) const {
    if (at >= data_.size()) truncated();
    return static_cast<unsigned char>(data_[at]);
  }
  std::uint32_t u16(std::uint64_t at) const { return u8(at) | (u8(at + 1) << 8); }
  std::uint32_t u32(std::uint64_t at) const { return u16(at) | (u16(at + 2) << 16); }
  std::int32_t i32(std::uint64_t at) const { return static_cast<std::int32_t>(u32(at)); }

 private:
  std::string_view data_;
};

// One channel of a bit-field pixel, scaled to 8 bits.
class Channel {
 public:
  explicit Channel(std::uint32_t mask) : mask_(mask) {
    if (mask != 0) {
      shift_ = std::countr_zero(mask);
      max_ = mask >> shift_;
    }
  }
  bool present() const noexcept { return max_ != 0; }
  std::uint8_t operator()(std::uint32_t pixel) const noexcept {
    if (max_ == 0) return 0;
    return static_cast<std::uint8_t>((std::uint64_t{(pixel & mask_) >> shift_} * 255 + max_ / 2) / max_);
  }

 private:
  std::uint32_t mask_;
  int shift_ = 0;
  std::uint32_t max_ = 0;
};

}  // namespace

Image decode_bmp(std::string_view bytes, const DecodeLimits& limits) {
  const LittleEndian in(bytes);
  const std::uint32_t pixel_offset = in.u32(10);
  const std::uint32_t header_size = in.u32(14);
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = BI_RGB;
  std::uint32_t colours_used = 0;
  std::uint64_t palette_entry = 4;
  if (header_size == 12) {  // OS/2 1.x: unsigned 16-bit sides, 3-byte palette entries
    width = in.u16(18);
    height = in.u16(20);
    bits = in.u16(24);
    palette_entry = 3;
  } else if (header_size == 40 || header_size == 52 || header_size == 56 || header_size == 64 || header_size == 108 ||
             header_size == 124) {
    width = in.i32(18);
    height = in.i32(22);
    bits = in.u16(28);
    compression = in.u32(30);
    colours_used = in.u32(46);
    // OS/2 2.x's 64-byte header gives other meanings to the compression numbers (3 is Huffman coding).
    if (header_size == 64 && compression != BI_RGB) unsupported("OS/2 compression " + std::to_string(compression));
  } else {
    unsupported("header of " + std::to_string(header_size) + " bytes");
  }

  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  std::uint64_t palette_at = 14 + std::uint64_t{header_size};
  if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
    if (bits != 16 && bits != 32) unsupported("bit-field masks on " + std::to_string(bits) + "-bit pixels");
    const std::size_t count = compression == BI_ALPHABITFIELDS ? 4 : 3;
    if (header_size == 40) {  // the masks follow the header
      for (std::size_t i = 0; i < count; ++i) masks[i] = in.u32(54 + 4 * i);
      palette_at += 4 * count;
    } else {  // the masks are part of the header; alpha from 56 bytes on
      for (std::size_t i = 0; i < 3; ++i) masks[i] = in.u32(54 + 4 * i);
      if (header_size >= 56) masks[3] = in.u32(66);
    }
  } else if (compression == BI_RGB) {
    if (bits == 16) masks = {0x7C00, 0x03E0, 0x001F, 0};
    if (bits == 32) masks = {0xFF0000, 0xFF00, 0xFF, 0};  // the fourth byte is padding
  } else if (compression == BI_RLE8 || compression == BI_RLE4) {
    unsupported("run-length encoding");
  } else {
    unsupported("compression " + std::to_string(compression));
  }
  const bool palette_bits = bits == 1 || bits == 4 || bits == 8;
  if (!(palette_bits && compression == BI_RGB) && bits != 16 && !(bits == 24 && compression == BI_RGB) && bits != 32) {
    unsupported(std::to_string(bits) + "-bit pixels");
  }

  if (width <= 0 || height == 0) decode_error("BMP", "the image has no pixels");
  const bool top_down = height < 0;
  const std::uint64_t rows = static_cast<std::uint64_t>(top_down ? -height : height);
  check_decoded_size("BMP", static_cast<std::uint64_t>(width), rows, limits);

  std::vector<std::array<std::uint8_t, 3>> palette;  // red, green, blue
  if (palette_bits) {
    const std::uint64_t most = std::uint64_t{1} << bits;
    std::uint64_t count = colours_used != 0 && colours_used < most ? colours_used : most;
    // Writers that leave the count unset (and OS/2's header, which has none) store only the colours they use: the
    // palette ends where the pixels begin.
    if (pixel_offset >= palette_at) count = std::min(count, (pixel_offset - palette_at) / palette_entry);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = palette_at + i * palette_entry;
      palette.push_back({static_cast<std::uint8_t>(in.u8(at + 2)), static_cast<std::uint8_t>(in.u8(at + 1)),
                         static_cast<std::uint8_t>(in.u8(at))});
    }
  }

  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  if (pixel_offset > bytes.size() || stride > (bytes.size() - pixel_offset) / rows) truncated();
  const Channel red(masks[0]);
  const Channel green(masks[1]);
  const Channel blue(masks[2]);
  const Channel alpha(masks[3]);
  Image image = blank_image(static_cast<std::uint64_t>(width), rows, alpha.present() ? 4 : 3);
  auto* out = reinterpret_cast<std::uint8_t*>(image.pixels.data());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + pixel_offset;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = data + stride * (top_down ? y : rows - 1 - y);
    for (std::uint64_t x = 0; x < static_cast<std::uint64_t>(width); ++x) {
      if (palette_bits) {
        const std::uint64_t bit = x * bits;
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1U << bits) - 1);
        static constexpr std::array<std::uint8_t, 3> BLACK{};
        const auto& colour = index < palette.size() ? palette[index] : BLACK;  // past a short palette
        out = std::copy(colour.begin(), colour.end(), out);
      } else if (bits == 24) {
        const std::uint8_t* pixel = row + 3 * x;
        *out++ = pixel[2];
        *out++ = pixel[1];
        *out++ = pixel[0];
      } else {
        const std::uint8_t* p = row + (bits / 8) * x;
        const std::uint32_t pixel =
            bits == 16 ? p[0] | (p[1] << 8) : p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
        *out++ = red(pixel);
        *out++ = green(pixel);
        *out++ = blue(pixel);
        if (alpha.present()) *out++ = alpha(pixel);
      }
    }
  }
  return image;
}

}  // namespace vemo_image
