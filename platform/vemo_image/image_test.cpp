/*
 * Tests decoding, PNG writing and the size limit on images built in memory, with no fixture files.
 * Helpers draw a known pattern, encode it with each format's own library and state what decoding
 * should return; round_trips gathers these into one table that both the decoding test and the
 * limit test run through. The bomb builders patch a tiny valid file or assemble a bare header, so
 * that a huge size is declared with almost no data behind it. The last test cuts files short and
 * checks which error, if any, comes out.
 */
#include "vemo_image/image.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_core/files.hpp"
#include "vemo_testing/errors.hpp"

namespace {

using vemo_image::decode_image;
using vemo_image::DecodeLimits;
using vemo_image::Image;

// ---------------------------------------------------------------------------------------------------------------
// Images made here with each codec's own encoder.

// A smooth pattern, so that lossy codecs stay close to it; the alpha channel (if any) varies per pixel.
Image pattern(int width, int height, int channels) {
  Image image{width, height, channels, std::string(std::size_t(width) * height * channels, '\0')};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = reinterpret_cast<unsigned char*>(&image.pixels[(std::size_t(y) * width + x) * channels]);
      // Scales x to 0..255 across the width: with 37 columns, column 18 gives 127 and column 36
      // gives 255. The max keeps a one-pixel side from dividing by zero.
      const unsigned char values[4] = {static_cast<unsigned char>(x * 255 / std::max(width - 1, 1)),
                                       static_cast<unsigned char>(y * 255 / std::max(height - 1, 1)), 96,
                                       static_cast<unsigned char>(255 - 16 * ((x + y) % 8))};
      // Grey images use the horizontal ramp alone, and their alpha moves from slot 3 to slot 1.
      // Alpha runs from 255 down to 143 and so never reaches 0, where a lossless WebP encoder may
      // drop the hidden colour.
      if (channels == 1 || channels == 2) {
        p[0] = values[0];
        if (channels == 2) p[1] = values[3];
      } else {
        for (int c = 0; c < channels; ++c) p[c] = values[c];
      }
    }
  }
  return image;
}

// The same pixels without alpha / with opaque alpha / as RGB from grey.
Image with_channels(const Image& image, int channels) {
  Image out{image.width, image.height, channels, {}};
  const std::size_t pixels = std::size_t(image.width) * image.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const char* p = &image.pixels[i * image.channels];
    const bool grey = image.channels < 3;
    // An even channel count (2 or 4) means the last sample is alpha; otherwise the pixel counts as
    // opaque.
    const char alpha = image.channels % 2 == 0 ? p[image.channels - 1] : '\xFF';
    const char rgb[3] = {p[0], grey ? p[0] : p[1], grey ? p[0] : p[2]};
    // Colour has to be appended before alpha to keep the sample order. Going from colour to grey
    // keeps the first sample, with no weighting of the three.
    if (channels >= 3) out.pixels.append(rgb, 3);
    if (channels == 1 || channels == 2) out.pixels += p[0];
    if (channels % 2 == 0) out.pixels += alpha;
  }
  return out;
}

// Compresses at quality 95. The pitch of 0 tells TurboJPEG that rows are tightly packed, and the
// null output pointer makes the library allocate the buffer, which is why tjFree releases it after
// the copy.
std::string jpeg(const Image& image, int pixel_format, int subsampling) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(handle, reinterpret_cast<const unsigned char*>(image.pixels.data()), image.width, 0,
                                 image.height, pixel_format, &out, &size, subsampling, 95, 0);
  EXPECT_EQ(status, 0) << tjGetErrorStr2(handle);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

// Lossless encoding, so the round trip can demand a tolerance of 0. Input is RGBA for four
// channels and is taken as RGB otherwise, so grey images must be widened first.
std::string webp(const Image& image) {
  std::uint8_t* out = nullptr;
  const auto* in = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
  const std::size_t size = image.channels == 4
                               ? WebPEncodeLosslessRGBA(in, image.width, image.height, image.width * 4, &out)
                               : WebPEncodeLosslessRGB(in, image.width, image.height, image.width * 3, &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

// An animation of opaque RGBA frames, 100 ms each.
std::string animated_webp(const std::vector<Image>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  // The first frame sets the canvas size, so the list must not be empty.
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(frames[0].width, frames[0].height, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const Image& frame : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Selects the ARGB buffer for the import; lossless coding works on ARGB, and a YUV picture
    // would already have lost colour detail.
    picture.use_argb = 1;
    picture.width = frame.width;
    picture.height = frame.height;
    WebPPictureImportRGBA(&picture, reinterpret_cast<const std::uint8_t*>(frame.pixels.data()), frame.width * 4);
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config));
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // A null frame ends the animation and gives the last frame its duration: two frames start at 0
  // and 100, and this call closes the second at 200.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
  // The copy must come before WebPDataClear, which frees the assembled bytes.
  std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return bytes;
}

// Written with libtiff to a temporary file: RGB, RGBA (unassociated alpha) or grey, in the given compression.
std::string tiff(const Image& image, std::uint16_t compression) {
  // The process id keeps test processes running side by side from writing to the same file. Calls
  // within a process reuse the name, which works because each one removes its file before
  // returning.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vemo_image_test_" + std::to_string(::getpid()) + ".tif")).string();
  TIFF* out = TIFFOpen(path.c_str(), "w");
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width));
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height));
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, image.channels);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, image.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
  // Short strips make the decoder join several of them: 23 rows become five strips of 4 and one of
  // 3.
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 4);
  if (image.channels == 4) {
    // Declares the fourth sample as unassociated alpha, meaning that the colours are not
    // premultiplied; without the tag a reader is not told what the extra sample is.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  for (int y = 0; y < image.height; ++y) {
    // TIFFWriteScanline takes a non-const buffer, so each row is copied out and the source image
    // stays untouched for the later comparison.
    std::string row =
        image.pixels.substr(std::size_t(y) * image.width * image.channels, std::size_t(image.width) * image.channels);
    EXPECT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1);
  }
  // Closing writes the remaining data and the directory, so the file can be read back only after
  // it.
  TIFFClose(out);
  std::string bytes = vemo_core::read_regular_file(path);
  std::filesystem::remove(path);
  return bytes;
}

// The colour of each of 256 palette entries.
GifColorType gif_colour(int index) {
  // Red equals the index, so no two entries share a colour and a wrong index shows up as a wrong
  // pixel. Index 19 is (19, 236, 133).
  return {static_cast<GifByteType>(index), static_cast<GifByteType>(255 - index),
          static_cast<GifByteType>((index * 7) & 0xFF)};
}

// The frame's size defaults to the whole screen. Those defaults read the screen members, which
// must therefore stay declared first, as members are initialised in order.
struct GifFrame {
  int screen_width;
  int screen_height;
  int left = 0;
  int top = 0;
  int width = screen_width;
  int height = screen_height;
  bool interlaced = false;
  int transparent = NO_TRANSPARENT_COLOR;
};

// Coordinates are relative to the frame, not the screen. The pattern changes along both axes, so
// shifted or reordered rows are noticed; (1, 1) gives 19.
int gif_index(int x, int y) { return (x * 16 + y * 3) % 256; }

// giflib's output callback: UserData is the string passed to EGifOpen, and returning the full size
// reports that everything was written.
int write_to_string(GifFileType* gif, const GifByteType* data, int size) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), std::size_t(size));
  return size;
}

// One frame whose pixel (x, y) has the palette index gif_index(x, y), then a second frame that must be ignored.
std::string gif(const GifFrame& frame) {
  std::string bytes;
  int error = 0;
  GifFileType* out = EGifOpen(&bytes, write_to_string, &error);
  std::vector<GifColorType> colours;
  for (int i = 0; i < 256; ++i) colours.push_back(gif_colour(i));
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // Selects GIF89a, the version that defines the graphics control extension used for transparency.
  EGifSetGifVersion(out, true);
  EXPECT_EQ(EGifPutScreenDesc(out, frame.screen_width, frame.screen_height, 8, 0, map), GIF_OK);
  for (int n = 0; n < 2; ++n) {
    if (frame.transparent != NO_TRANSPARENT_COLOR) {
      // The control block applies to the image that follows it, so it is written before each image
      // descriptor.
      GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, frame.transparent};
      GifByteType extension[4];
      const std::size_t length = EGifGCBToExtension(&control, extension);
      EXPECT_EQ(EGifPutExtension(out, GRAPHICS_EXT_FUNC_CODE, int(length), extension), GIF_OK);
    }
    EXPECT_EQ(EGifPutImageDesc(out, frame.left, frame.top, frame.width, frame.height, frame.interlaced, nullptr),
              GIF_OK);
    std::vector<int> rows;
    if (frame.interlaced) {
      // giflib stores lines in the order they are given, so the caller has to supply the
      // interlaced order. For 23 rows the passes are 0, 8, 16; then 4, 12, 20; then 2, 6, 10 and
      // so on to 22; then the odd rows.
      for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int y = start; y < frame.height; y += step) rows.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.height; ++y) rows.push_back(y);
    }
    for (const int y : rows) {
      std::vector<GifPixelType> line;
      // The second frame is filled with index 0, so a decoder that returned it or drew it over the
      // first would fail the comparison.
      for (int x = 0; x < frame.width; ++x) line.push_back(GifPixelType(n == 0 ? gif_index(x, y) : 0));
      EXPECT_EQ(EGifPutLine(out, line.data(), frame.width), GIF_OK);
    }
  }
  // Closing writes the trailer, so the string is complete only from here on.
  EGifCloseFile(out, &error);
  GifFreeMapObject(map);
  return bytes;
}

// What the GIF's first frame decodes to: RGBA when anything is transparent, else RGB.
Image gif_expected(const GifFrame& frame) {
  // A frame that does not fill the screen needs alpha even without a transparent colour, because
  // the uncovered part of the screen has no pixels.
  const bool alpha = frame.transparent != NO_TRANSPARENT_COLOR || frame.left != 0 || frame.top != 0 ||
                     frame.width != frame.screen_width || frame.height != frame.screen_height;
  const int channels = alpha ? 4 : 3;
  Image image{frame.screen_width, frame.screen_height, channels,
              std::string(std::size_t(frame.screen_width) * frame.screen_height * channels, '\0')};
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const int index = gif_index(x, y);
      // Skipped pixels keep the zeros the image was filled with, which is transparent black, the
      // same as the area outside the frame.
      if (index == frame.transparent) continue;
      // Moves frame coordinates to screen coordinates: pixel (0, 0) of a frame at left 5, top 3 on
      // a screen 37 wide is pixel 3 * 37 + 5 = 116.
      char* p = &image.pixels[(std::size_t(frame.top + y) * frame.screen_width + frame.left + x) * channels];
      const GifColorType colour = gif_colour(index);
      p[0] = char(colour.Red);
      p[1] = char(colour.Green);
      p[2] = char(colour.Blue);
      if (alpha) p[3] = '\xFF';
    }
  }
  return image;
}

// Largest difference between two images' samples; -1 when their shapes differ.
int max_difference(const Image& a, const Image& b) {
  // Callers must test for the -1 separately, since it would pass a check that asks only for a
  // difference within a tolerance.
  if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.pixels.size() != b.pixels.size()) {
    return -1;
  }
  int most = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    // Samples are widened from unsigned char; as signed char, 127 and 128 would seem 255 apart.
    most = std::max(
        most, std::abs(int(static_cast<unsigned char>(a.pixels[i])) - int(static_cast<unsigned char>(b.pixels[i]))));
  }
  return most;
}

std::string shape(const Image& image) {
  return std::to_string(image.width) + "x" + std::to_string(image.height) + "x" + std::to_string(image.channels);
}

// ---------------------------------------------------------------------------------------------------------------

struct RoundTrip {
  const char* name;
  std::string bytes;
  Image expected;
  int tolerance;  // lossy codecs, and libtiff's premultiplied alpha
};

// Every case is 37 x 23, and the limit test relies on that by spelling the size out in its
// expected message. Unequal odd sides also expose swapped dimensions and mistakes in row padding
// or chroma subsampling.
std::vector<RoundTrip> round_trips() {
  const Image rgb = pattern(37, 23, 3);
  const Image rgba = pattern(37, 23, 4);
  const Image grey = pattern(37, 23, 1);
  const Image grey_alpha = pattern(37, 23, 2);
  std::vector<RoundTrip> cases;
  cases.push_back({"PNG RGB", vemo_image::encode_image(rgb), rgb, 0});
  cases.push_back({"PNG RGBA", vemo_image::encode_image(rgba), rgba, 0});
  cases.push_back({"PNG grey", vemo_image::encode_image(grey), grey, 0});
  cases.push_back({"PNG grey and alpha", vemo_image::encode_image(grey_alpha), grey_alpha, 0});
  // Halved chroma resolution loses more colour than 4:4:4, hence the wider tolerance; the grey
  // case below has no chroma and gets the tightest of the three.
  cases.push_back({"JPEG 4:2:0", jpeg(rgb, TJPF_RGB, TJSAMP_420), rgb, 24});
  cases.push_back({"JPEG 4:4:4", jpeg(rgb, TJPF_RGB, TJSAMP_444), rgb, 12});
  cases.push_back({"JPEG grey", jpeg(grey, TJPF_GRAY, TJSAMP_GRAY), grey, 8});
  cases.push_back({"WebP RGB", webp(rgb), rgb, 0});
  cases.push_back({"WebP RGBA", webp(rgba), rgba, 0});
  cases.push_back({"TIFF RGB, LZW", tiff(rgb, COMPRESSION_LZW), rgb, 0});
  cases.push_back({"TIFF RGBA, deflate", tiff(rgba, COMPRESSION_ADOBE_DEFLATE), rgba, 2});
  // Grey TIFFs are expected back as RGB, unlike grey PNGs and JPEGs, which keep a single channel.
  cases.push_back({"TIFF grey, uncompressed", tiff(grey, COMPRESSION_NONE), with_channels(grey, 3), 0});
  const GifFrame plain{.screen_width = 37, .screen_height = 23};
  cases.push_back({"GIF", gif(plain), gif_expected(plain), 0});
  const GifFrame interlaced{.screen_width = 37, .screen_height = 23, .interlaced = true};
  cases.push_back({"GIF interlaced", gif(interlaced), gif_expected(interlaced), 0});
  // Index 19 becomes transparent. Indices wrap at 256, so it occurs at (17, 1) as well as at (1,
  // 1).
  const GifFrame transparent{.screen_width = 37, .screen_height = 23, .transparent = gif_index(1, 1)};
  cases.push_back({"GIF with a transparent colour", gif(transparent), gif_expected(transparent), 0});
  const GifFrame inset{.screen_width = 37, .screen_height = 23, .left = 5, .top = 3, .width = 20, .height = 10};
  cases.push_back({"GIF frame inside a larger screen", gif(inset), gif_expected(inset), 0});
  // The second frame is the grey pattern, which differs from the first, so returning the wrong
  // frame cannot pass.
  cases.push_back({"WebP animation: its first frame",
                   animated_webp({with_channels(rgb, 4), with_channels(pattern(37, 23, 1), 4)}), with_channels(rgb, 4),
                   0});
  return cases;
}

TEST(DecodeImageTest, DecodesEachFormatAndWritesItBackAsPng) {
  for (const RoundTrip& c : round_trips()) {
    const Image decoded = decode_image(c.bytes);
    EXPECT_EQ(shape(decoded), shape(c.expected)) << c.name;
    const int difference = max_difference(decoded, c.expected);
    // Rejects the -1 for differing shapes, which the upper bound alone would accept.
    EXPECT_GE(difference, 0) << c.name;
    EXPECT_LE(difference, c.tolerance) << c.name;
    // Written as PNG and read back, nothing changes.
    const std::string png = vemo_image::encode_image(decoded);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << c.name;
    EXPECT_EQ(max_difference(decode_image(png), decoded), 0) << c.name;
  }
}

TEST(DecodeImageTest, CmykJpegsComeOutAsRgb) {
  // Flat 8x8 blocks survive JPEG coding almost unchanged. CMYK is stored inverted (Adobe's convention): the stored
  // (255, 0, 255, 255) is no cyan, full magenta, no yellow and no black, RGB (255, 0, 255).
  struct Case {
    // The four samples as handed to the encoder, in the order C, M, Y, K, with 255 meaning no ink.
    std::array<unsigned char, 4> stored;
    std::array<int, 3> rgb;
  };
  // With inverted storage each colour is roughly the ink sample times K over 255: 255 * 128 / 255
  // gives 128 for the mid grey, and an ink sample of 0 gives 0 whatever K is.
  const Case cases[] = {
      {{255, 0, 255, 255}, {255, 0, 255}}, {{255, 255, 255, 128}, {128, 128, 128}}, {{0, 0, 0, 255}, {0, 0, 0}}};
  for (const Case& c : cases) {
    Image cmyk{8, 8, 4, {}};
    for (int i = 0; i < 64; ++i) cmyk.pixels.append(reinterpret_cast<const char*>(c.stored.data()), 4);
    const Image decoded = decode_image(jpeg(cmyk, TJPF_CMYK, TJSAMP_444));
    // An assertion rather than an expectation, because the loop below indexes into the pixels. As
    // the block is flat, its first pixel stands for the rest.
    ASSERT_EQ(shape(decoded), "8x8x3");
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(static_cast<unsigned char>(decoded.pixels[k]), c.rgb[k], 3) << k;
  }
}

// Every decoder checks the declared size against the limit before it allocates.
TEST(DecodeImageTest, EveryFormatHonoursThePixelLimit) {
  for (const RoundTrip& c : round_trips()) {
    const std::uint64_t pixels = std::uint64_t(c.expected.width) * c.expected.height;
    // Tests both sides of the boundary: 37 * 23 = 851 pixels pass under a limit of 851 and are
    // refused under 850.
    EXPECT_EQ(decode_image(c.bytes, DecodeLimits{.max_pixels = pixels}).width, c.expected.width) << c.name;
    const std::string message = vemo_testing::message_of<vemo_core::ValueError>(
        [&] { decode_image(c.bytes, DecodeLimits{.max_pixels = pixels - 1}); });
    EXPECT_EQ(message, "Image size (37 x 23 pixels) exceeds the limit of " + std::to_string(pixels - 1) +
                           " pixels: refused as a possible decompression bomb")
        << c.name;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Bombs: a few hundred bytes that declare gigapixels.

void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // Overwrites four bytes in place, high byte first, so the string must already reach at + 4. The
  // value 100000 becomes 00 01 86 A0.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

std::string png_bomb() {
  std::string bytes = vemo_image::encode_image(pattern(1, 1, 3));
  put_be32(bytes, 16, 100000);  // IHDR width and height
  put_be32(bytes, 20, 100000);
  // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12. It has to
  // be computed after the size is patched, or libpng would stop at a CRC error before the size
  // check is reached.
  put_be32(bytes, 29, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17)));
  return bytes;
}

std::string jpeg_bomb() {
  std::string bytes = jpeg(pattern(8, 8, 3), TJPF_RGB, TJSAMP_444);
  const std::size_t frame = bytes.find("\xFF\xC0");  // baseline frame header: height, then width
  // After the two marker bytes come a two-byte length and one precision byte, which puts the
  // height at 5 and the width at 7. Both are big-endian, and 0xEA60 is 60000.
  bytes[frame + 5] = bytes[frame + 7] = '\xEA';
  bytes[frame + 6] = bytes[frame + 8] = '\x60';  // 60000 x 60000
  return bytes;
}

std::string gif_bomb() {
  std::string bytes = gif(GifFrame{.screen_width = 2, .screen_height = 2});
  // The screen size follows the six-byte signature as two 16-bit numbers. The frame itself remains
  // 2 x 2, so the refusal has to come from the screen size.
  bytes.replace(6, 4, "\xFF\xFF\xFF\xFF");  // logical screen 65535 x 65535
  return bytes;
}

std::string webp_bomb() {
  std::string bytes = webp(pattern(1, 1, 3));
  // The lossless header after its signature byte: 14 bits width - 1, 14 bits height - 1: 16384 x 16384.
  bytes[21] = bytes[22] = bytes[23] = '\xFF';
  // The two 14-bit fields fill three bytes and the low four bits of this one. The OR keeps the
  // upper four bits, which belong to other header fields.
  bytes[24] = static_cast<char>(static_cast<unsigned char>(bytes[24]) | 0x0F);
  return bytes;
}

// Appends the low bytes of the value, lowest first, unlike put_be32, which overwrites: 100000 in
// four bytes is A0 86 01 00.
void put_le(std::string& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
}

std::string tiff_bomb() {
  std::string bytes("II*\0", 4);
  // The first directory starts right after the 8-byte header.
  put_le(bytes, 8, 4);
  // Each row is tag, type and value, in the ascending tag order that TIFF asks for. Tags 256 and
  // 257 are the width and height; 273 and 279 place a single strip of one byte at offset 200.
  const std::vector<std::array<std::uint32_t, 3>> entries = {{256, 4, 100000}, {257, 4, 100000}, {258, 3, 8},
                                                             {259, 3, 1},      {262, 3, 1},      {273, 4, 200},
                                                             {277, 3, 1},      {278, 4, 1},      {279, 4, 1}};
  put_le(bytes, std::uint32_t(entries.size()), 2);
  for (const auto& [tag, type, value] : entries) {
    put_le(bytes, tag, 2);
    put_le(bytes, type, 2);
    put_le(bytes, 1, 4);
    // Four bytes serve for SHORT values too: in little-endian order the number comes first and the
    // rest is padding.
    put_le(bytes, value, 4);
  }
  // A next-directory offset of zero ends the chain.
  put_le(bytes, 0, 4);
  // The directory ends at 8 + 2 + 9 * 12 + 4 = 122; the padding to 201 makes the strip's byte at
  // offset 200 exist.
  bytes.resize(201, '\0');
  return bytes;
}

// Builds a 14-byte file header and a 40-byte info header with no pixels after them. The fields
// written come to 30 bytes, and the resize fills the rest of the 54 with zeros.
std::string bmp_bomb() {
  std::string bytes = "BM";
  put_le(bytes, 54, 4);
  put_le(bytes, 0, 4);
  put_le(bytes, 54, 4);
  put_le(bytes, 40, 4);
  put_le(bytes, 100000, 4);
  put_le(bytes, 100000, 4);
  put_le(bytes, 1, 2);
  put_le(bytes, 24, 2);
  bytes.resize(54, '\0');
  return bytes;
}

TEST(DecodeImageTest, RefusesDecompressionBombsFromTheirHeaders) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* size;
  };
  const Case cases[] = {{"PNG", png_bomb(), "100000 x 100000"},   {"JPEG", jpeg_bomb(), "60000 x 60000"},
                        {"GIF", gif_bomb(), "65535 x 65535"},     {"WebP", webp_bomb(), "16384 x 16384"},
                        {"TIFF", tiff_bomb(), "100000 x 100000"}, {"BMP", bmp_bomb(), "100000 x 100000"}};
  for (const Case& c : cases) {
    // Runs with the default limit, 2^27 = 134217728 pixels. The smallest bomb, the WebP, declares
    // twice that number.
    const std::string message = vemo_testing::message_of<vemo_core::ValueError>([&] { decode_image(c.bytes); });
    EXPECT_EQ(message, std::string("Image size (") + c.size +
                           " pixels) exceeds the limit of 134217728 pixels: refused as a possible decompression bomb")
        << c.name;
  }
}

TEST(DecodeImageTest, CorruptDataIsAValueErrorNamingTheFormat) {
  struct Case {
    const char* name;
    std::string bytes;
    // Only the start of the message is fixed here; what follows is the codec's own wording.
    const char* prefix;
  };
  const Image rgb = pattern(37, 23, 3);
  const Case cases[] = {
      {"PNG cut short", vemo_image::encode_image(rgb).substr(0, 60), "cannot decode PNG image: "},
      {"JPEG cut in its header", jpeg(rgb, TJPF_RGB, TJSAMP_420).substr(0, 40), "cannot decode JPEG image: "},
      {"WebP cut short", webp(rgb).substr(0, 30), "cannot decode WEBP image: "},
      {"TIFF cut short", tiff(rgb, COMPRESSION_LZW).substr(0, 40), "cannot decode TIFF image: "},
      {"GIF cut short", gif(GifFrame{.screen_width = 37, .screen_height = 23}).substr(0, 800),
       "cannot decode GIF image: "},
      {"GIF without an image", std::string("GIF89a\x01\0\x01\0\0\0\0;", 14), "cannot decode GIF image: "},
  };
  // Cutting at half leaves the header intact, so the failure has to come from the missing pixel
  // data.
  const auto half = [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); };
  const Case halves[] = {
      {"PNG cut in half", half(vemo_image::encode_image(rgb)), "cannot decode PNG image: "},
      {"WebP cut in half", half(webp(rgb)), "cannot decode WEBP image: "},
      {"TIFF cut in half", half(tiff(rgb, COMPRESSION_NONE)), "cannot decode TIFF image: "},
      {"GIF cut in half", half(gif(GifFrame{.screen_width = 37, .screen_height = 23})), "cannot decode GIF image: "},
  };
  // The two tables differ in length and so in type; spans give them a common type to loop over.
  for (const auto& table : {std::span<const Case>(cases), std::span<const Case>(halves)}) {
    for (const Case& c : table) {
      const std::string message = vemo_testing::message_of<vemo_core::ValueError>([&] { decode_image(c.bytes); });
      // rfind with position 0 can match only at the start, so this is a prefix test, and the full
      // message is printed if it fails.
      EXPECT_EQ(message.rfind(c.prefix, 0), 0U) << c.name << ": " << message;
    }
  }
  // A JPEG cut short decodes to its full size, the missing part filled in, as viewers show it.
  EXPECT_EQ(shape(decode_image(half(jpeg(pattern(300, 200, 3), TJPF_RGB, TJSAMP_420)))), "300x200x3");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([] { decode_image("plain words"); }),
            "cannot identify image file");
  // Empty input matches no signature and ends in the same error as unknown bytes, with no format
  // name in it.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([] { decode_image(""); }), "cannot identify image file");
}

}  // namespace
