// TIFF through libtiff, read from memory: the first page through libtiff's RGBA interface, which knows every
// photometric interpretation, bit depth and compression that libtiff was built with.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vemo_image/codecs.hpp"

namespace vemo_image {

namespace {

// The bytes as a read-only file for libtiff, and the first error it reports (kept per file, not process-wide, so
// that a host's own libtiff handlers stay untouched and threads do not mix their messages).
struct MemoryFile {
  std::string_view data;
  std::uint64_t position = 0;
  std::string error{};
};

MemoryFile& file_of(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t read_file(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& file = file_of(handle);
  if (size <= 0 || file.position >= file.data.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file.data.size() - file.position);
  std::memcpy(buffer, file.data.data() + file.position, count);
  file.position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_file(thandle_t, void*, tmsize_t) { return 0; }

toff_t seek_file(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& file = file_of(handle);
  const auto delta = static_cast<std::int64_t>(offset);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file.position;
  if (whence == SEEK_END) base = file.data.size();
  if (whence == SEEK_SET) {
    file.position = offset;
  } else if (delta < 0 && static_cast<std::uint64_t>(-(delta + 1)) >= base) {
    return static_cast<toff_t>(-1);
  } else {
    file.position = base + static_cast<std::uint64_t>(delta);
  }
  return file.position;
}

int close_file(thandle_t) { return 0; }

toff_t file_size(thandle_t handle) { return file_of(handle).data.size(); }

// Mapped reads: libtiff reads strips straight from the bytes instead of copying them into buffers of the size the
// file declares.
int map_file(thandle_t handle, void** base, toff_t* size) {
  MemoryFile& file = file_of(handle);
  *base = const_cast<char*>(file.data.data());  // opened read-only: libtiff never writes through it
  *size = file.data.size();
  return 1;
}

void unmap_file(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
  auto& file = *static_cast<MemoryFile*>(user);
  if (file.error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    file.error = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;  // handled: the process-wide handler (stderr) stays quiet
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};
struct TiffDeleter {
  void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};

std::uint8_t unpremultiply(std::uint32_t colour, std::uint32_t alpha) {
  if (alpha == 0) return 0;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
}

}  // namespace

Image decode_tiff(std::string_view bytes, const DecodeLimits& limits) {
  MemoryFile file{bytes};
  const std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) decode_error("TIFF", "out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, nullptr);
  // Strip and tile buffers stay within what the largest allowed image needs (8 bytes a pixel: 16-bit RGBA).
  const std::uint64_t most = std::min<std::uint64_t>(limits.max_pixels, std::numeric_limits<tmsize_t>::max() / 8);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(std::max<std::uint64_t>(most * 8, 1 << 20)));
  const std::unique_ptr<TIFF, TiffDeleter> tiff(TIFFClientOpenExt("memory", "r", &file, read_file, write_file,
                                                                  seek_file, close_file, file_size, map_file,
                                                                  unmap_file, options.get()));
  if (!tiff) decode_error("TIFF", file.error.empty() ? "cannot read the file" : file.error);

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  check_decoded_size("TIFF", width, height, limits);
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff.get(), message)) decode_error("TIFF", message);

  // libtiff counts an unspecified extra sample as alpha when there are more than three samples; so do we.
  std::uint16_t samples = 1;
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
  const bool alpha = extra_count > 0 && extra_types != nullptr &&
                     (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA ||
                      (extra_types[0] == EXTRASAMPLE_UNSPECIFIED && samples > 3));

  std::vector<std::uint32_t> raster(std::size_t(width) * height);
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
    decode_error("TIFF", file.error.empty() ? "cannot read the image" : file.error);
  }
  Image image = blank_image(width, height, alpha ? 4 : 3);
  auto* out = reinterpret_cast<std::uint8_t*>(image.pixels.data());
  for (const std::uint32_t pixel : raster) {
    const std::uint32_t a = TIFFGetA(pixel);
    if (alpha) {
      // libtiff hands alpha images over premultiplied; decoded images carry straight alpha.
      *out++ = unpremultiply(TIFFGetR(pixel), a);
      *out++ = unpremultiply(TIFFGetG(pixel), a);
      *out++ = unpremultiply(TIFFGetB(pixel), a);
      *out++ = static_cast<std::uint8_t>(a);
    } else {
      *out++ = static_cast<std::uint8_t>(TIFFGetR(pixel));
      *out++ = static_cast<std::uint8_t>(TIFFGetG(pixel));
      *out++ = static_cast<std::uint8_t>(TIFFGetB(pixel));
    }
  }
  return image;
}

}  // namespace vemo_image
