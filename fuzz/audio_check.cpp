// The audio check over any bytes (libsndfile through virtual I/O on memory): it answers without raising, and bytes
// it calls audio have a finite, non-negative duration and convert to mono FLAC that is audio again; that FLAC's
// length is exact (the frames written), so converting it once more keeps its duration. The source's own duration
// may differ from it: for MP3 it is libsndfile's estimate from the header. Audio that decodes to no frames is left
// out of the FLAC checks: libsndfile writes no FLAC stream at all for it (and would read a stream of no samples as
// one of unknown length). The same input read as base64 text gives audio or nothing.
#include <cmath>

#include "vemo_core/errors.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"

#include "fuzz_check.hpp"

namespace audio = vemo_ruva::multimodal_manager::audio_to_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = vemo_fuzz::text_of(data, size);
  if (const auto decoded = audio::get_audio_from_base64(bytes)) VEMO_FUZZ_CHECK(audio::is_binary_data_audio(*decoded));
  if (!audio::is_binary_data_audio(bytes)) return 0;
  const double duration = audio::get_audio_duration(bytes);
  VEMO_FUZZ_CHECK(std::isfinite(duration) && duration >= 0);
  std::string flac;
  try {
    flac = audio::convert_audio_to_mono_flac(bytes);
  } catch (const vemo_core::RuntimeError&) {
    return 0;  // FLAC holds what the source holds only within its own limits (rates, frame counts)
  }
  if (flac.empty()) return 0;  // no frames decoded
  VEMO_FUZZ_CHECK(audio::is_binary_data_audio(flac));
  const double flac_duration = audio::get_audio_duration(flac);
  VEMO_FUZZ_CHECK(std::isfinite(flac_duration) && flac_duration >= 0);
  VEMO_FUZZ_CHECK(audio::get_audio_duration(audio::convert_audio_to_mono_flac(flac)) == flac_duration);
  return 0;
}
