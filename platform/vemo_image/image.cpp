/*
 * Names the format of image bytes from their signature, then serves two paths: finding the EXIF
 * block by walking the container's chunks or segments, and handing the bytes to the codec for that
 * format. The EXIF path yields a TIFF structure, which read_exif parses through TiffReader into
 * entries that own copies of their values. Bad input on either path ends in a ValueError. The size
 * check and the blank image belong together: the check has to run first, because the allocation
 * relies on it.
 */
#include "vemo_image/image.hpp"

#include <limits>
#include <string>

#include "vemo_core/errors.hpp"
#include "vemo_image/codecs.hpp"

namespace vemo_image {

namespace {

[[noreturn]] void truncated() { throw vemo_core::ValueError("image data is truncated"); }

std::uint32_t read_u32_be(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) truncated();
  // Each byte goes through unsigned char because plain char may be signed, and 0x80 and above
  // would then turn negative. The bytes 00 00 01 02 give 258 here and 0x02010000 in the
  // little-endian reader.
  return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

std::uint32_t read_u32_le(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) truncated();
  return (std::uint32_t{static_cast<unsigned char>(bytes[at + 3])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 8) |
         std::uint32_t{static_cast<unsigned char>(bytes[at])};
}

// A TIFF structure's reader: bounds-checked numbers in the structure's byte order.
class TiffReader {
 public:
  explicit TiffReader(std::string_view data) : data_(data) {
    if (data.size() < 8) throw vemo_core::ValueError("EXIF data is too short");
    // The length 4 is spelled out because both signatures contain a NUL, at which a view built
    // from the bare literal would end.
    if (data.substr(0, 4) == std::string_view("II*\0", 4)) {
      little_ = true;
    } else if (data.substr(0, 4) == std::string_view("MM\0*", 4)) {
      little_ = false;
    } else {
      throw vemo_core::ValueError("EXIF data has no TIFF header");
    }
  }
  bool little() const noexcept { return little_; }
  std::uint16_t u16(std::size_t at) const {
    if (at + 2 > data_.size()) throw vemo_core::ValueError("EXIF offset out of range");
    const auto a = static_cast<unsigned char>(data_[at]);
    const auto b = static_cast<unsigned char>(data_[at + 1]);
    return static_cast<std::uint16_t>(little_ ? (b << 8) | a : (a << 8) | b);
  }
  std::uint32_t u32(std::size_t at) const {
    if (at + 4 > data_.size()) throw vemo_core::ValueError("EXIF offset out of range");
    return little_ ? read_u32_le(data_, at) : read_u32_be(data_, at);
  }
  std::string_view bytes(std::size_t at, std::size_t size) const {
    // Compares by subtraction, so a large offset plus a large size cannot wrap around and pass the
    // test.
    if (at > data_.size() || size > data_.size() - at) throw vemo_core::ValueError("EXIF offset out of range");
    return data_.substr(at, size);
  }

 private:
  std::string_view data_;
  bool little_ = true;
};

// Bytes per value of a TIFF type; 0 marks a type this reader does not know, which read_directory
// takes as the sign to skip the entry.
std::size_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

// A directory is a 16-bit count followed by 12-byte entries: tag at 0, type at 2, value count at
// 4, and at 8 either the value or its offset. With the directory at 8, entry 1 starts at 8 + 2 +
// 12 = 22.
std::map<std::uint16_t, ExifEntry> read_directory(const TiffReader& reader, std::size_t at) {
  std::map<std::uint16_t, ExifEntry> entries;
  const std::uint16_t count = reader.u16(at);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t entry = at + 2 + std::size_t{12} * i;
    ExifEntry value{.type = reader.u16(entry + 2), .count = reader.u32(entry + 4), .little_endian = reader.little()};
    const std::size_t unit = type_size(value.type);
    if (unit == 0) continue;  // an unknown type: readers skip it
    // Computed in 64 bits, since 8 bytes times a 32-bit count does not fit in 32.
    const std::uint64_t size = std::uint64_t{unit} * value.count;
    if (size > (std::uint64_t{1} << 31)) throw vemo_core::ValueError("EXIF entry is too large");
    // Values of up to four bytes sit in the entry itself, larger ones elsewhere: two SHORTs (4
    // bytes) are read in place, three RATIONALs (24 bytes) through the offset.
    const std::size_t where = size <= 4 ? entry + 8 : reader.u32(entry + 8);
    value.data = std::string(reader.bytes(where, static_cast<std::size_t>(size)));
    // emplace leaves an existing key alone, so the first of several entries with the same tag
    // wins.
    entries.emplace(reader.u16(entry), std::move(value));
  }
  return entries;
}

// Walks the chunks after the 8-byte signature and gives up at the first IDAT or IEND, so pixel
// data is not searched.
std::optional<std::string> png_exif(std::string_view bytes) {
  std::size_t at = 8;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t length = read_u32_be(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    // The loop condition guarantees at + 8 <= size, so the subtraction cannot wrap.
    if (length > bytes.size() - at - 8) truncated();
    if (type == "eXIf") return std::string(bytes.substr(at + 8, length));
    if (type == "IDAT" || type == "IEND") break;
    // The 12 bytes are length, type and CRC. An IHDR at 8 with 13 data bytes puts the next chunk
    // at 33.
    at += std::size_t{12} + length;
  }
  return std::nullopt;
}

std::optional<std::string> jpeg_exif(std::string_view bytes) {
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) throw vemo_core::ValueError("JPEG marker expected");
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image, start of scan: no header segments follow
    const std::size_t length =
        (std::size_t{static_cast<unsigned char>(bytes[at + 2])} << 8) | static_cast<unsigned char>(bytes[at + 3]);
    // A segment's length counts its own two bytes but not the marker, so less than 2 is malformed,
    // and a length of 16 means 14 bytes of body and a step of 18.
    if (length < 2 || length > bytes.size() - at - 2) truncated();
    const std::string_view body = bytes.substr(at + 4, length - 2);
    // Other metadata also travels in APP1 segments, so the "Exif" prefix decides; it is cut off to
    // leave the TIFF header first.
    if (marker == 0xE1 && body.substr(0, 6) == std::string_view("Exif\0\0", 6)) return std::string(body.substr(6));
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<std::string> webp_exif(std::string_view bytes) {
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = read_u32_le(bytes, at + 4);
    if (size > bytes.size() - at - 8) truncated();
    if (bytes.substr(at, 4) == "EXIF") {
      std::string_view exif = bytes.substr(at + 8, size);
      // The JPEG-style prefix may be present here too; without it the data already begins with the
      // TIFF header.
      if (exif.substr(0, 6) == std::string_view("Exif\0\0", 6)) exif.remove_prefix(6);
      return std::string(exif);
    }
    // RIFF pads odd payloads to an even length without counting the pad byte: a size of 5 advances
    // by 8 + 5 + 1 = 14.
    at += std::size_t{8} + size + (size & 1);
  }
  return std::nullopt;
}

// substr clamps to what is there, so bytes shorter than the prefix compare unequal instead of
// throwing.
bool starts(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// The format that the signature at the start of the bytes names, or the empty text.
std::string_view format_of(std::string_view bytes) {
  if (starts(bytes, "\x89PNG\r\n\x1a\n")) return "PNG";
  if (starts(bytes, "\xFF\xD8\xFF")) return "JPEG";
  if (starts(bytes, std::string_view("II*\0", 4)) || starts(bytes, std::string_view("MM\0*", 4))) return "TIFF";
  if (starts(bytes, "GIF87a") || starts(bytes, "GIF89a")) return "GIF";
  // RIFF holds other kinds of files as well, so the form name at byte 8 has to match.
  if (starts(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "WEBP";
  if (starts(bytes, "BM") && bytes.size() >= 26) return "BMP";
  return {};
}

}  // namespace

void decode_error(std::string_view format, std::string_view detail) {
  throw vemo_core::ValueError("cannot decode " + std::string(format) + " image: " + std::string(detail));
}

// Call before allocating pixels. A size exactly at the limit passes: 16384 x 8192 is accepted by
// default, 16384 x 16384 is not.
void check_decoded_size(std::string_view format, std::uint64_t width, std::uint64_t height,
                        const DecodeLimits& limits) {
  if (width == 0 || height == 0) decode_error(format, "the image has no pixels");
  constexpr auto INT_MAX_SIZE = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  // Both sides are at most 2^32, so the product cannot overflow.
  if (width > INT_MAX_SIZE || height > INT_MAX_SIZE || width * height > limits.max_pixels) {
    throw vemo_core::ValueError("Image size (" + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels) exceeds the limit of " + std::to_string(limits.max_pixels) +
                                " pixels: refused as a possible decompression bomb");
  }
}

// Narrows the sides to int and multiplies them unchecked, so they must have passed
// check_decoded_size. The zero bytes mean black, and fully transparent where there is alpha.
Image blank_image(std::uint64_t width, std::uint64_t height, int channels) {
  return Image{.width = static_cast<int>(width),
               .height = static_cast<int>(height),
               .channels = channels,
               .pixels = std::string(static_cast<std::size_t>(width * height * std::uint64_t(channels)), '\0')};
}

std::vector<std::pair<double, double>> ExifEntry::rationals() const {
  if (type != 5 && type != 10) throw vemo_core::ValueError("EXIF entry is not a rational");
  std::vector<std::pair<double, double>> values;
  // Takes whole 8-byte pairs and ignores a shorter remainder. Zero denominators are passed on, so
  // the caller must check before dividing.
  for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
    const std::uint32_t n = little_endian ? read_u32_le(data, at) : read_u32_be(data, at);
    const std::uint32_t d = little_endian ? read_u32_le(data, at + 4) : read_u32_be(data, at + 4);
    if (type == 10) {
      // The cast restores the sign: 0xFFFFFFFF is -1 in an SRATIONAL but 4294967295 in a RATIONAL.
      values.emplace_back(static_cast<std::int32_t>(n), static_cast<std::int32_t>(d));
    } else {
      values.emplace_back(n, d);
    }
  }
  return values;
}

std::optional<std::string> ExifEntry::text() const {
  if (type != 2) return std::nullopt;
  std::string value = data;
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

OpenedImage open_image(std::string_view bytes) {
  const std::string format(format_of(bytes));
  if (format == "PNG") return {format, png_exif(bytes)};
  if (format == "JPEG") return {format, jpeg_exif(bytes)};
  // A TIFF file is itself the structure read_exif expects, so all of it is returned.
  if (format == "TIFF") return {format, std::string(bytes)};
  if (format == "WEBP") return {format, webp_exif(bytes)};
  if (format == "GIF" || format == "BMP") return {format, std::nullopt};
  throw vemo_core::ValueError("cannot identify image file");
}

Image decode_image(std::string_view bytes, const DecodeLimits& limits) {
  const std::string_view format = format_of(bytes);
  if (format == "PNG") return decode_png(bytes, limits);
  if (format == "JPEG") return decode_jpeg(bytes, limits);
  if (format == "TIFF") return decode_tiff(bytes, limits);
  if (format == "WEBP") return decode_webp(bytes, limits);
  if (format == "GIF") return decode_gif(bytes, limits);
  if (format == "BMP") return decode_bmp(bytes, limits);
  throw vemo_core::ValueError("cannot identify image file");
}

Exif read_exif(std::string_view tiff) {
  const TiffReader reader(tiff);
  // Bytes 4 to 7 of the header hold the first directory's offset. Entries of unknown type and
  // repeated tags are not in the count below.
  const auto first = read_directory(reader, reader.u32(4));
  Exif exif{.entry_count = first.size()};
  constexpr std::uint16_t GPS_POINTER = 0x8825;
  if (const auto pointer = first.find(GPS_POINTER); pointer != first.end()) {
    const ExifEntry& entry = pointer->second;
    // Both accepted types are four bytes wide, so a count of 1 guarantees the four bytes read
    // below.
    if ((entry.type != 4 && entry.type != 13) || entry.count != 1) {
      throw vemo_core::ValueError("GPS information is not a directory");
    }
    exif.gps = read_directory(reader, entry.little_endian ? read_u32_le(entry.data, 0) : read_u32_be(entry.data, 0));
  }
  return exif;
}

std::string encode_image(const Image& image, std::string_view format) {
  if (format != "PNG") throw vemo_core::ValueError("unknown file format: " + std::string(format));
  // The signs are tested before the casts to size_t, which would turn a negative side into a huge
  // one.
  if (image.width <= 0 || image.height <= 0 || image.channels < 1 || image.channels > 4 ||
      image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * std::size_t(image.channels)) {
    throw vemo_core::ValueError("image pixels do not match its size");
  }
  return encode_png(image);
}

}  // namespace vemo_image
