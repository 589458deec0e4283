#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "vemo_core/errors.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

namespace {

// A seekable stream over bytes held in memory, read-only or growable, for libsndfile's virtual I/O.
struct MemoryStream {
  std::string owned{};       // the growable buffer of a writing stream
  std::string_view input{};  // the bytes of a reading stream
  sf_count_t position = 0;
  bool writing = false;

  sf_count_t size() const { return static_cast<sf_count_t>(writing ? owned.size() : input.size()); }
  const char* data() const { return writing ? owned.data() : input.data(); }
};

MemoryStream& stream_of(void* user_data) { return *static_cast<MemoryStream*>(user_data); }

sf_count_t stream_length(void* user_data) { return stream_of(user_data).size(); }

sf_count_t stream_seek(sf_count_t offset, int whence, void* user_data) {
  MemoryStream& stream = stream_of(user_data);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = stream.position;
  if (whence == SEEK_END) base = stream.size();
  if (base + offset < 0) return -1;
  stream.position = base + offset;
  return stream.position;
}

sf_count_t stream_read(void* ptr, sf_count_t count, void* user_data) {
  MemoryStream& stream = stream_of(user_data);
  const sf_count_t available = stream.size() - stream.position;
  const sf_count_t n = count < available ? count : (available > 0 ? available : 0);
  if (n > 0) std::memcpy(ptr, stream.data() + stream.position, static_cast<std::size_t>(n));
  stream.position += n;
  return n;
}

sf_count_t stream_write(const void* ptr, sf_count_t count, void* user_data) {
  MemoryStream& stream = stream_of(user_data);
  if (!stream.writing) return 0;
  const auto end = static_cast<std::size_t>(stream.position + count);
  if (end > stream.owned.size()) stream.owned.resize(end);
  std::memcpy(stream.owned.data() + stream.position, ptr, static_cast<std::size_t>(count));
  stream.position += count;
  return count;
}

sf_count_t stream_tell(void* user_data) { return stream_of(user_data).position; }

SF_VIRTUAL_IO* memory_io() {
  static SF_VIRTUAL_IO io{stream_length, stream_seek, stream_read, stream_write, stream_tell};
  return &io;
}

struct SndfileCloser {
  void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

[[noreturn]] void raise_sndfile_error(SNDFILE* file) { throw vemo_core::RuntimeError(sf_strerror(file)); }

// Opens the bytes with the format left for libsndfile to detect.
SoundFile open_for_reading(MemoryStream& stream, SF_INFO& info) {
  info = SF_INFO{};
  SoundFile file(sf_open_virtual(memory_io(), SFM_READ, &info, &stream));
  if (!file) raise_sndfile_error(nullptr);
  return file;
}

// Every frame, interleaved; read until the decoder stops rather than trusting the reported frame count.
std::vector<double> read_all_frames(SNDFILE* file, const SF_INFO& info) {
  constexpr sf_count_t BLOCK_FRAMES = 8192;
  std::vector<double> samples;
  std::vector<double> block(static_cast<std::size_t>(BLOCK_FRAMES * info.channels));
  while (true) {
    const sf_count_t read = sf_readf_double(file, block.data(), BLOCK_FRAMES);
    if (read <= 0) break;
    samples.insert(samples.end(), block.begin(), block.begin() + read * info.channels);
  }
  if (sf_error(file) != SF_ERR_NO_ERROR) raise_sndfile_error(file);
  return samples;
}

}  // namespace

const vemo_core::LoggerPtr& audio_utils_logger() {
  static const vemo_core::LoggerPtr logger =
      vemo_core::LoggerManager().get_logger("vemo_ruva.multimodal_manager.audio_to_text.audio_to_text_utils");
  return logger;
}

bool is_binary_data_audio(std::string_view audio_binary_data) {
  try {
    MemoryStream stream{.input = audio_binary_data};
    SF_INFO info;
    SoundFile file = open_for_reading(stream, info);
    read_all_frames(file.get(), info);
    return true;
  } catch (const std::exception& e) {
    audio_utils_logger()->debug("The provided binary data is not a valid audio file with error: %s",
                                vemo_core::message_text(e));
    return false;
  }
}

double get_audio_duration(std::string_view audio_binary_data) {
  MemoryStream stream{.input = audio_binary_data};
  SF_INFO info;
  SoundFile file = open_for_reading(stream, info);
  return static_cast<double>(info.frames) / static_cast<double>(info.samplerate);
}

std::string convert_audio_to_mono_flac(std::string_view input_audio_bytes) {
  audio_utils_logger()->debug("Converting audio to mono FLAC format");
  std::vector<double> signal;
  SF_INFO source;
  {
    MemoryStream stream{.input = input_audio_bytes};
    SoundFile file = open_for_reading(stream, source);
    signal = read_all_frames(file.get(), source);
  }

  const auto channels = static_cast<std::size_t>(source.channels);
  const std::size_t frames = signal.size() / channels;
  if (channels > 1) {
    for (std::size_t frame = 0; frame < frames; ++frame) {
      double sum = 0.0;
      for (std::size_t channel = 0; channel < channels; ++channel) sum += signal[frame * channels + channel];
      signal[frame] = sum / static_cast<double>(channels);
    }
    signal.resize(frames);
  }

  MemoryStream output{.writing = true};
  SF_INFO flac{};
  flac.samplerate = source.samplerate;
  flac.channels = 1;
  flac.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  {
    SoundFile file(sf_open_virtual(memory_io(), SFM_WRITE, &flac, &output));
    if (!file) raise_sndfile_error(nullptr);
    const auto count = static_cast<sf_count_t>(frames);
    if (sf_writef_double(file.get(), signal.data(), count) != count) raise_sndfile_error(file.get());
    // Closing writes the rest of the FLAC stream; its failure means the bytes are not a whole file.
    if (const int code = sf_close(file.release()); code != 0) throw vemo_core::RuntimeError(sf_error_number(code));
  }

  audio_utils_logger()->debug("Successfully converted audio to mono FLAC format");
  return std::move(output.owned);
}

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
