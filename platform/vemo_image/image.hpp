// Images for the image helpers: identifying image bytes and reaching their EXIF data without decoding the pixels,
// reading the GPS block of EXIF data, decoding pixels with each format's reference codec, and writing decoded
// pixels as PNG (libpng).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo_image {

// Decoded pixels, row by row, `channels` bytes per pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::string pixels{};
};

// An image identified by its header: its format ("PNG", "JPEG", "GIF", "TIFF", "WEBP", "BMP") and its EXIF data
// as the TIFF structure that holds it, when the format carries one (PNG's eXIf chunk, JPEG's APP1 "Exif"
// segment, a TIFF file itself, WebP's EXIF chunk).
struct OpenedImage {
  std::string format{};
  std::optional<std::string> exif{};
};

// A `ValueError` "cannot identify image file" for bytes of no known format, and a `ValueError` for a structure cut
// short before its EXIF data could be found.
OpenedImage open_image(std::string_view bytes);

// One EXIF entry as stored: its TIFF type (1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, 9 SLONG,
// 10 SRATIONAL, ...), its count and its value bytes in the data's byte order.
struct ExifEntry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::string data{};
  bool little_endian = true;

  // The rationals of a RATIONAL or SRATIONAL entry, numerator and denominator; a `ValueError` for other types.
  std::vector<std::pair<double, double>> rationals() const;
  // The text of an ASCII entry without its trailing NULs; nullopt for other types.
  std::optional<std::string> text() const;
};

struct Exif {
  // The number of entries of the first directory; zero for empty EXIF data.
  std::size_t entry_count = 0;
  // The GPS directory by tag number, when the data has a GPS pointer.
  std::optional<std::map<std::uint16_t, ExifEntry>> gps{};
};

// A `ValueError` for data that is not a well-formed TIFF structure (a bad header, an offset or a value that lies
// outside the data, a GPS pointer that is not a directory).
Exif read_exif(std::string_view tiff);

// The GPS tag numbers of the EXIF standard.
inline constexpr std::uint16_t GPS_LATITUDE_REF = 1;
inline constexpr std::uint16_t GPS_LATITUDE = 2;
inline constexpr std::uint16_t GPS_LONGITUDE_REF = 3;
inline constexpr std::uint16_t GPS_LONGITUDE = 4;

// A few bytes can declare gigapixels (a decompression bomb): an image whose declared size is over the limit is
// refused before its pixels are allocated. The default, 2^27 pixels (16384 x 8192, 512 MiB as RGBA), is above the
// photos of today's 100-megapixel cameras.
inline constexpr std::uint64_t DEFAULT_MAX_PIXELS = std::uint64_t{1} << 27;

struct DecodeLimits {
  std::uint64_t max_pixels = DEFAULT_MAX_PIXELS;
};

// The pixels of image bytes of a format that `open_image` names, 8 bits a sample, through each format's reference
// codec: PNG (libpng), JPEG (libjpeg-turbo; CMYK becomes RGB), WebP (libwebp; an animation's first frame), TIFF
// (libtiff; the first page), GIF (giflib; the first frame on its logical screen) and BMP (our own reader:
// uncompressed and bit-field BMPs, no RLE). Grey PNG and JPEG images keep one channel (two with alpha); the rest are
// RGB, or RGBA when the image has transparency. The file's orientation tag is not applied. A JPEG cut short decodes
// to what it holds (libjpeg-turbo only warns), as viewers show it; the other codecs refuse a file cut short.
//
// `ValueError`s: "cannot identify image file" for bytes of no known format; "cannot decode <FORMAT> image: <what
// the codec says>" for data the codec refuses; and "Image size (<W> x <H> pixels) exceeds the limit of <N> pixels:
// refused as a possible decompression bomb" for a declared size over `limits`.
Image decode_image(std::string_view bytes, const DecodeLimits& limits = {});

// The image written in `format`: "PNG" only; any other name is a `ValueError` "unknown file format: <name>", and
// pixels that do not fit the size a `ValueError` too.
std::string encode_image(const Image& image, std::string_view format = "PNG");

}  // namespace vemo_image
