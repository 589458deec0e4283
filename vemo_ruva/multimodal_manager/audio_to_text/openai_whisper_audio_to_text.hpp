// Transcription by the OpenAI audio transcription API: one verbose request per source, with segment or word
// timestamps, after shrinking a FLAC that exceeds the upload limit.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/value.hpp"
#include "vemo_openai/openai.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/schema/audio_transcript.hpp"

namespace vemo_video_downloader {
class VideoDownloader;
}

namespace vemo_ruva::multimodal_manager::audio_to_text {

// The service's upload limit in bytes (25 MiB), compared with the FLAC about to be sent.
inline constexpr std::size_t MAX_AUDIO_SIZE = 26214400;

class OpenAIWhisperAudioToText : public BaseAudioToText {
 public:
  // Makes the client from the key alone (its address from `OPENAI_BASE_URL`, else the public API) and stores the
  // other inputs unchanged; nothing is checked or sent. `timestamp_granularity` is "segment" or "word".
  explicit OpenAIWhisperAudioToText(std::string api_key, std::string model = "whisper-1",
                                    std::optional<std::string> language = std::nullopt,
                                    std::optional<std::string> prompt = std::nullopt, double temperature = 0,
                                    std::string timestamp_granularity = "segment",
                                    std::optional<std::string> proxy = std::nullopt);

  // Tries the file, base64, downloadable-URL and YouTube readers in this order (the proxy reaches the last only),
  // transcribes the first audio found, and raises `ValueError` "Unsupported audio source" when none gives any.
  // Never suspends: the readers, the conversion and the request block the event loop until the service answers.
  vemo_core::Task<std::vector<schema::AudioTranscript>> convert(std::string audio_source) override;

  // Mono FLAC of the audio, reduced when larger than `max_audio_size`, sent as ('audio.flac', ..., 'audio/flac')
  // with "verbose_json"; the client's errors pass unchanged.
  std::vector<schema::AudioTranscript> _transcribe_audio_file(std::string_view audio);
  // Re-encodes the audio as 16-bit FLAC at 16000, 8000, 4000 and 2000 Hz in turn (resampled by the Fourier method
  // from the previous attempt's floating-point signal, channels averaged) and gives the first encoding of at most
  // `max_audio_size` bytes; `ValueError` "Unable to reduce file size below limit even with lowest quality settings"
  // when even the last is larger. Samples are scaled by 32767, clamped to the 16-bit range and cut toward zero.
  std::string _reduce_file_size(std::string_view audio_bytes) const;
  // One transcript per segment, then one per word, in the reply's order, all with the reply's language as a code.
  // An item lacking a text or a time (or holding null there) is the record's `ValidationError`.
  std::vector<schema::AudioTranscript> _convert_whisper_response_to_audio_transcripts(
      const vemo_core::Value& transcription) const;
  // The code of an English language name, letter case aside: from ICU's (CLDR) display names ("english" → "en"),
  // else from the names the service itself reports ("myanmar" → "my"), else from ISO 639's reference names
  // ("panjabi" → "pa"); null, with a debug line, for a name none of them knows.
  std::optional<std::string> _convert_language_to_iso_639(const std::string& language) const;

  std::shared_ptr<vemo_openai::OpenAI> client;
  std::string model;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  double temperature;
  std::string timestamp_granularity;
  // Used only by the YouTube reader.
  std::optional<std::string> proxy;
  // The downloader of the YouTube reader; the shared yt-dlp by default.
  std::shared_ptr<const vemo_video_downloader::VideoDownloader> video_downloader;
  // The upload limit the conversion holds to.
  std::size_t max_audio_size = MAX_AUDIO_SIZE;

  const vemo_core::LoggerPtr& logger() const { return logger_.get(*this); }

 private:
  ConverterLogger logger_;
};

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
