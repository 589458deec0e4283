// Test helper: audio files made in the test with libsndfile, as bytes.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vemo_core/uuid.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text::testing {

// The bytes of an audio file at `rate` holding `samples` (interleaved when `channels` > 1), written in `format`.
inline std::string audio_file_bytes(int rate, const std::vector<double>& samples, int channels = 1,
                                    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("vemo_audio_" + vemo_core::uuid4());
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  sf_writef_double(file, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels)));
  sf_close(file);
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace vemo_ruva::multimodal_manager::audio_to_text::testing
