// GIF through giflib: the first frame, placed on the logical screen. Records are read one at a time, so an
// animation's later frames are never decoded or held.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vemo_image/codecs.hpp"

namespace vemo_image {

namespace {

struct Source {
  std::string_view data;
  std::size_t position = 0;
};

int read_source(GifFileType* gif, GifByteType* buffer, int size) {
  auto& source = *static_cast<Source*>(gif->UserData);
  if (size <= 0) return 0;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), source.data.size() - source.position);
  std::memcpy(buffer, source.data.data() + source.position, count);
  source.position += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const noexcept {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

[[noreturn]] void gif_error(int code) {
  const char* text = GifErrorString(code);
  decode_error("GIF", text != nullptr ? text : "unknown error");
}

// The rows of a frame in the order the file stores them: interlaced frames in their four passes.
std::vector<int> row_order(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  static constexpr int START[] = {0, 4, 2, 1};
  static constexpr int STEP[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = START[pass]; y < height; y += STEP[pass]) rows.push_back(y);
  }
  return rows;
}

}  // namespace

Image decode_gif(std::string_view bytes, const DecodeLimits& limits) {
  Source source{bytes};
  int error = 0;
  const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, read_source, &error));
  if (!gif) gif_error(error);

  // Extensions up to the first image; only a graphic control block (its transparent colour) matters.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) gif_error(gif->Error);
    if (record == IMAGE_DESC_RECORD_TYPE) break;
    if (record == TERMINATE_RECORD_TYPE) decode_error("GIF", "the file holds no image");
    if (record != EXTENSION_RECORD_TYPE) decode_error("GIF", "wrong record type");
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) gif_error(gif->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
      GraphicsControlBlock control;
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
    }
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) gif_error(gif->Error);
    }
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) gif_error(gif->Error);

  const GifImageDesc& frame = gif->Image;
  const std::uint64_t right = std::uint64_t(std::max(frame.Left, 0)) + std::uint64_t(std::max(frame.Width, 0));
  const std::uint64_t bottom = std::uint64_t(std::max(frame.Top, 0)) + std::uint64_t(std::max(frame.Height, 0));
  const std::uint64_t width = std::max<std::uint64_t>(std::uint64_t(std::max(gif->SWidth, 0)), right);
  const std::uint64_t height = std::max<std::uint64_t>(std::uint64_t(std::max(gif->SHeight, 0)), bottom);
  check_decoded_size("GIF", width, height, limits);
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr) decode_error("GIF", "the image has no colour table");

  // A frame smaller than the screen leaves the rest transparent, as does a transparent colour.
  const bool covers = frame.Left == 0 && frame.Top == 0 && right == width && bottom == height;
  const bool alpha = transparent != NO_TRANSPARENT_COLOR || !covers;
  Image image = blank_image(width, height, alpha ? 4 : 3);
  auto* out = reinterpret_cast<std::uint8_t*>(image.pixels.data());
  std::vector<GifByteType> line(static_cast<std::size_t>(std::max(frame.Width, 0)));
  for (const int y : row_order(frame.Height, frame.Interlace)) {
    if (line.empty()) break;
    if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) gif_error(gif->Error);
    std::uint8_t* row = out + (std::size_t(frame.Top + y) * width + std::size_t(frame.Left)) * image.channels;
    for (const GifByteType index : line) {
      if (index == transparent) {
        row += image.channels;  // left transparent black
        continue;
      }
      // An index past the colour table (giflib does not check them) is drawn black.
      const GifColorType colour = index < colours->ColorCount ? colours->Colors[index] : GifColorType{0, 0, 0};
      *row++ = colour.Red;
      *row++ = colour.Green;
      *row++ = colour.Blue;
      if (alpha) *row++ = 255;
    }
  }
  return image;
}

}  // namespace vemo_image
