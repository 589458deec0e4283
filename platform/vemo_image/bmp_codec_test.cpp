/*
 * Builds small bitmaps in memory, so no image files are needed, and checks what the decoder makes
 * of them. A `Bmp` describes the header, masks, palette and stored pixel values; `write` turns it
 * into file bytes, and `expected` builds the wanted `Image` from a separate function of samples.
 * The decoding test compares the two through `decode_image`, while the refusal test calls
 * `decode_bmp` directly and compares messages. Because stored values and samples are worked out
 * separately, a mix-up of channels or rows shows as a pixel difference.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_image/codecs.hpp"
#include "vemo_image/image.hpp"
#include "vemo_testing/errors.hpp"

namespace {

using vemo_image::decode_image;
using vemo_image::Image;

// Appends the low `size` bytes of `value`, lowest first: 0x783C07 with size 3 gives 07 3C 78.
// `size` must not exceed 4, since shifting a 32-bit value by 32 is undefined.
void put(std::string& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out += static_cast<char>(value >> (8 * i));
}

// A bitmap as the writers of each header version lay it out.
struct Bmp {
  // The tests set these fields with designated initializers, which C++ wants in declaration order,
  // so moving a field breaks them.
  std::uint32_t header_size = 40;
  std::int32_t width = 5;
  std::int32_t height = 3;  // negative: top-down
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks{};         // after a 40-byte header, or inside a larger one
  std::vector<std::array<int, 3>> palette{};  // red, green, blue
  std::uint32_t colours_used = 0;
  // Must be set when there are pixels: `write` calls it for each one, and an empty function
  // throws. Below 8 bits the value must fit in `bits`, or it spills into a neighbouring pixel.
  std::function<std::uint32_t(int x, int y)> value{};  // the stored value of pixel (x, y), y = 0 at the top
};

// Header and pixels are built first because the 14-byte file header in front holds their sizes.
// Fields are written as given even when they make no valid bitmap, which the refusal test relies
// on.
std::string write(const Bmp& bmp) {
  std::string info;
  if (bmp.header_size == 12) {
    put(info, 12, 4);
    put(info, std::uint32_t(bmp.width), 2);
    put(info, std::uint32_t(bmp.height), 2);
    put(info, 1, 2);
    put(info, bmp.bits, 2);
  } else {
    put(info, bmp.header_size, 4);
    put(info, std::uint32_t(bmp.width), 4);
    // A negative height becomes its two's complement, -3 to 0xFFFFFFFD, which the decoder reads
    // back as signed.
    put(info, std::uint32_t(bmp.height), 4);
    put(info, 1, 2);
    put(info, bmp.bits, 2);
    put(info, bmp.compression, 4);
    put(info, 0, 4);  // image size
    put(info, 2835, 4);
    put(info, 2835, 4);
    put(info, bmp.colours_used, 4);
    put(info, 0, 4);
    if (bmp.header_size > 40) {
      for (const std::uint32_t mask : bmp.masks) put(info, mask, 4);
      // Masks start at file offset 54 (14 + 40) in both branches. Here they count towards the
      // declared size, so four of them make 56 bytes and zeros fill a 124-byte header; after a
      // 40-byte header they come on top and push the palette back.
      info.resize(bmp.header_size, '\0');
    } else {
      for (const std::uint32_t mask : bmp.masks) put(info, mask, 4);
    }
  }
  for (const auto& [r, g, b] : bmp.palette) {
    info += static_cast<char>(b);
    info += static_cast<char>(g);
    info += static_cast<char>(r);
    if (bmp.header_size != 12) info += '\0';
  }
  const int rows = bmp.height < 0 ? -bmp.height : bmp.height;
  std::string pixels;
  for (int row = 0; row < rows; ++row) {
    // Bottom-up files store the last row first: with 3 rows, stored row 0 is y = 2.
    const int y = bmp.height < 0 ? row : rows - 1 - row;
    std::string line;
    if (bmp.bits < 8) {
      line.assign((std::size_t(bmp.width) * bmp.bits + 7) / 8, '\0');
      for (int x = 0; x < bmp.width; ++x) {
        const int bit = x * bmp.bits;
        // The leftmost pixel takes the highest bits. At 4 bits, x = 1 starts at bit 4 and shifts
        // by 0, into the low half of byte 0; at 1 bit, x = 9 lands in byte 1, shifted by 6.
        line[bit / 8] = static_cast<char>(line[bit / 8] | (bmp.value(x, y) << (8 - bmp.bits - bit % 8)));
      }
    } else {
      for (int x = 0; x < bmp.width; ++x) put(line, bmp.value(x, y), bmp.bits / 8);
    }
    // Rows are padded to a multiple of 4 bytes: five 24-bit pixels take 15 bytes and become 16.
    line.resize((line.size() + 3) / 4 * 4, '\0');
    pixels += line;
  }
  std::string file = "BM";
  put(file, std::uint32_t(14 + info.size() + pixels.size()), 4);
  put(file, 0, 4);
  // The decoder also uses this offset to bound a palette whose colour count is zero, so it must
  // include the palette.
  put(file, std::uint32_t(14 + info.size()), 4);
  return file + info + pixels;
}

// The expected image from a function giving each pixel's samples.
Image expected(int width, int height, int channels, const std::function<std::vector<int>(int, int)>& samples) {
  Image image{width, height, channels, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // `samples` must return exactly `channels` values, or the later pixels shift.
      for (const int sample : samples(x, y)) image.pixels += static_cast<char>(sample);
    }
  }
  return image;
}

// Widens a `bits`-wide sample to 8 bits, rounded to nearest: `scale(1, 5)` is (255 + 15) / 31 = 8,
// and 31 gives 255.
int scale(int value, int bits) { return (value * 255 + ((1 << bits) - 1) / 2) / ((1 << bits) - 1); }

// Entry 3 is {48, 207, 3}: differing samples expose swapped channels. Above 16 entries the samples
// would leave 0 to 255.
std::vector<std::array<int, 3>> grey_ramp(int count) {
  std::vector<std::array<int, 3>> palette;
  for (int i = 0; i < count; ++i) palette.push_back({i * 16, 255 - i * 16, i});
  return palette;
}

TEST(BmpCodecTest, DecodesEveryLayoutItReads) {
  const auto rgb = [](int x, int y) { return std::vector<int>{x * 40, y * 60, 7}; };
  const auto bgr = [](int x, int y) { return std::uint32_t(7 | (y * 60) << 8 | (x * 40) << 16); };
  struct Case {
    const char* name;
    Bmp bmp;
    Image image;
  };
  const std::vector<Case> cases = {
      {"24-bit, bottom-up", Bmp{.value = bgr}, expected(5, 3, 3, rgb)},
      {"24-bit, top-down", Bmp{.height = -3, .value = bgr}, expected(5, 3, 3, rgb)},
      {"24-bit, OS/2 header", Bmp{.header_size = 12, .value = bgr}, expected(5, 3, 3, rgb)},
      {"32-bit, the fourth byte is padding",
       Bmp{.bits = 32, .value = [&](int x, int y) { return bgr(x, y) | 0x55000000U; }}, expected(5, 3, 3, rgb)},
      {"32-bit bit fields with alpha, V5 header, top-down",
       Bmp{.header_size = 124,
           .height = -3,
           .bits = 32,
           .compression = 3,
           .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
           .value = [&](int x, int y) { return bgr(x, y) | std::uint32_t(x * 50) << 24; }},
       expected(5, 3, 4,
                [](int x, int y) {
                  return std::vector<int>{x * 40, y * 60, 7, x * 50};
                })},
      {"32-bit with alpha bit fields after a 40-byte header",
       Bmp{.bits = 32,
           .compression = 6,
           .masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},  // stored as RGBA
           .value = [](int x, int y) { return std::uint32_t(x * 40 | (y * 60) << 8 | 7 << 16 | 200U << 24); }},
       expected(5, 3, 4,
                [](int x, int y) {
                  return std::vector<int>{x * 40, y * 60, 7, 200};
                })},
      {"16-bit 5-5-5", Bmp{.bits = 16, .value = [](int x, int y) { return std::uint32_t(x << 10 | y << 5 | 31); }},
       expected(5, 3, 3,
                [](int x, int y) {
                  return std::vector<int>{scale(x, 5), scale(y, 5), 255};
                })},
      {"16-bit 5-6-5 bit fields",
       Bmp{.bits = 16,
           .compression = 3,
           .masks = {0xF800, 0x07E0, 0x001F},
           .value = [](int x, int y) { return std::uint32_t(x << 11 | (y * 20) << 5 | 1); }},
       expected(5, 3, 3,
                [](int x, int y) {
                  return std::vector<int>{scale(x, 5), scale(y * 20, 6), scale(1, 5)};
                })},
      {"8-bit palette of 16 colours; an index past it is black",
       Bmp{.bits = 8,
           .palette = grey_ramp(16),
           .colours_used = 16,
           .value = [](int x, int y) { return std::uint32_t(x == 4 && y == 2 ? 200 : x + 5 * y); }},
       expected(5, 3, 3,
                [](int x, int y) {
                  const int i = x + 5 * y;
                  // This pixel stores 200, past the 16 entries; the others store 0 to 13.
                  if (x == 4 && y == 2) return std::vector<int>{0, 0, 0};
                  return std::vector<int>{i * 16, 255 - i * 16, i};
                })},
      {"4-bit palette",
       Bmp{.bits = 4, .palette = grey_ramp(16), .value = [](int x, int y) { return std::uint32_t((x + y) % 16); }},
       expected(5, 3, 3,
                [](int x, int y) {
                  const int i = (x + y) % 16;
                  return std::vector<int>{i * 16, 255 - i * 16, i};
                })},
      {"1-bit palette, 11 pixels a row",
       Bmp{.width = 11,
           .bits = 1,
           .palette = {{0, 0, 0}, {255, 255, 255}},
           .value = [](int x, int y) { return std::uint32_t((x + y) % 2); }},
       expected(11, 3, 3,
                [](int x, int y) {
                  const int v = (x + y) % 2 * 255;
                  // Eleven 1-bit pixels cross into a second byte, so this covers the bit position
                  // restarting there.
                  return std::vector<int>{v, v, v};
                })},
      {"8-bit palette, OS/2 header",
       Bmp{.header_size = 12,
           .bits = 8,
           .palette = grey_ramp(16),
           .value = [](int x, int) { return std::uint32_t(x); }},
       expected(5, 3, 3,
                [](int x, int) {
                  // This header has no colour count; the decoder gets 16 from the offsets, (74 -
                  // 26) / 3.
                  return std::vector<int>{x * 16, 255 - x * 16, x};
                })},
  };
  for (const Case& c : cases) {
    const std::string bytes = write(c.bmp);
    const Image decoded = decode_image(bytes);
    EXPECT_EQ(decoded.width, c.image.width) << c.name;
    EXPECT_EQ(decoded.height, c.image.height) << c.name;
    EXPECT_EQ(decoded.channels, c.image.channels) << c.name;
    EXPECT_EQ(decoded.pixels, c.image.pixels) << c.name;
  }
}

TEST(BmpCodecTest, RefusesWhatItDoesNotRead) {
  const auto zero = [](int, int) { return 0U; };
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // 102 bytes: 54 of headers and three 16-byte rows. One byte less leaves 47 for the rows, and 47
  // / 3 = 15 is below the stride.
  const std::string whole = write(Bmp{.value = zero});
  const Case cases[] = {
      {"run-length encoded", write(Bmp{.bits = 8, .compression = 1, .palette = grey_ramp(2), .value = zero}),
       "cannot decode BMP image: unsupported run-length encoding"},
      {"a header of 20 bytes", write(Bmp{.header_size = 20, .value = zero}),
       "cannot decode BMP image: unsupported header of 20 bytes"},
      {"2-bit pixels", write(Bmp{.bits = 2, .palette = grey_ramp(4), .value = zero}),
       "cannot decode BMP image: unsupported 2-bit pixels"},
      {"no width", write(Bmp{.width = 0, .value = zero}), "cannot decode BMP image: the image has no pixels"},
      {"pixel rows cut short", whole.substr(0, whole.size() - 1), "cannot decode BMP image: the file is truncated"},
      {"a palette cut short", write(Bmp{.bits = 8, .palette = grey_ramp(16), .value = zero}).substr(0, 60),
       "cannot decode BMP image: the file is truncated"},
      {"a header cut short", whole.substr(0, 30), "cannot decode BMP image: the file is truncated"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_image::decode_bmp(c.bytes, {}); }), c.message)
        << c.name;
  }
}

}  // namespace
