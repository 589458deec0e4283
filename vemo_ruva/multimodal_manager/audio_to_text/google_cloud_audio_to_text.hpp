// Transcription by Google Cloud Speech-to-Text: long-running recognition of mono FLAC, sent inline up to a minute and
// through a Cloud Storage bucket beyond.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/value.hpp"
#include "vemo_google_cloud/speech.hpp"
#include "vemo_google_cloud/storage.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/schema/audio_transcript.hpp"

namespace vemo_video_downloader {
class VideoDownloader;
}

namespace vemo_ruva::multimodal_manager::audio_to_text {

// The longest audio, in seconds after the mono conversion, that is sent inside the recognition request.
inline constexpr int MAX_AUDIO_DURATION = 60;

// The path of a service-account key file, or the key's contents as a mapping.
using CredentialsJson = std::variant<std::string, vemo_core::Dict>;

class GoogleCloudAudioToText : public BaseAudioToText {
 public:
  // Reads the credentials (a key file's errors and a malformed key pass to the caller) and builds both REST
  // clients from them alone. `alternative_language_codes` keeps its first three entries; unset, "id-ID", "en-US",
  // "en-GB". The other settings are stored unchanged and checked by nothing.
  GoogleCloudAudioToText(const CredentialsJson& credentials_json, std::string bucket_name,
                         std::string language_code = "id-ID",
                         std::optional<std::vector<std::string>> alternative_language_codes = std::nullopt,
                         std::string model = "latest_long", int timeout = 300,
                         std::optional<std::string> proxy = std::nullopt);

  // Tries the file, base64, downloadable-URL and YouTube readers in this order (the proxy reaches the last only),
  // transcribes the first audio found, and raises `ValueError` "Unsupported audio source" when none gives any.
  // Never suspends: reading, recognition (up to `timeout` seconds) and storage calls block the event loop.
  vemo_core::Task<std::vector<schema::AudioTranscript>> convert(std::string audio_source) override;

  // The recognition steps, blocking. Recognition errors are logged at error level ("Error transcribing audio: ...")
  // and rethrown unchanged; an upload stays in the bucket then. A failed deletion fails the call.
  std::vector<schema::AudioTranscript> _transcribe_audio_binary(std::string_view audio_binary_data);
  // "audio-files/<uuid4>.flac" in `bucket_name`; the object name is returned.
  std::string _upload_audio_to_gcs(std::string_view audio_binary_data);
  void _delete_file_from_gcs(const std::string& destination_blob_name);
  // One transcript per result: from the previous result's end (0 for the first) to this one's, in whole seconds,
  // with its first alternative's text (`IndexError` for a result without one) and its language subtag.
  std::vector<schema::AudioTranscript> _convert_google_cloud_response_to_audio_transcripts(
      const vemo_google_cloud::RecognizeResponse& response) const;
  // The language subtag of a BCP 47 tag, in lower case ("en-US" → "en"); null, with a debug line, for a tag the
  // parser rejects (an empty one included).
  std::optional<std::string> _convert_language_code_to_iso_639(const std::string& language_code) const;

  std::shared_ptr<vemo_google_cloud::SpeechClient> speech_client;
  std::shared_ptr<vemo_google_cloud::StorageClient> storage_client;
  std::string bucket_name;
  std::string language_code;
  std::vector<std::string> alternative_language_codes;
  std::string model;
  int timeout;
  // Used only by the YouTube reader.
  std::optional<std::string> proxy;
  // The downloader of the YouTube reader; the shared yt-dlp by default.
  std::shared_ptr<const vemo_video_downloader::VideoDownloader> video_downloader;

  const vemo_core::LoggerPtr& logger() const { return logger_.get(*this); }

 private:
  ConverterLogger logger_;
};

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
