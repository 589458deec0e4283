// Transcription by the Prosa speech-to-text service: one job per source (the audio inline as base64 up to 55
// seconds, or a URL the service fetches itself), polled until complete.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/schema/audio_transcript.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

// The longest audio, in seconds, sent inline; exactly 55 passes.
inline constexpr int MAX_BASE64_AUDIO_DURATION = 55;
// The smallest interval, in seconds, that the `polling_interval` setter takes, and the default interval.
inline constexpr int MIN_POLLING_INTERVAL = 5;
// The longest a job is polled, in seconds, before a `TimeoutError` names it.
inline constexpr int MAX_POLLING_DURATION = 3600;

inline constexpr const char* PROSA_STT_URL = "https://api.prosa.ai/v2/speech/stt";

class ProsaAudioToText : public BaseAudioToText {
 public:
  // Stores the four settings unchanged (the interval too, whatever it is: only the setter checks) and sends
  // nothing.
  explicit ProsaAudioToText(std::string api_key, std::string url = PROSA_STT_URL, std::string model = "stt-general",
                            int polling_interval = MIN_POLLING_INTERVAL);

  // A readable audio file (base64-encoded here) or base64 text of audio (sent as given), each at most 55 seconds
  // long, else an https URL (sent for the service to fetch); `ValueError` "Unsupported audio source" for anything
  // else, and "Audio duration exceeds 55 seconds (max duration for base64 encoding)" for longer inline audio.
  // Reading and measuring block the loop; the requests and the waits between polls are awaited.
  vemo_core::Task<std::vector<schema::AudioTranscript>> convert(std::string audio_source) override;

  // Submits one job (`ValueError` "Either audio_base64 or audio_url must be provided" without either; a reply
  // without a usable "job_id" is the `ValueError` "Failed to get job ID from transcription request. API response:
  // ..."), polls it at once and then every `polling_interval` seconds until complete, and maps the result. A job
  // the service reports "failed" or "error" is a `RuntimeError` carrying the reply; one not complete after
  // `max_polling_duration` a `TimeoutError` naming the job.
  vemo_core::Task<std::vector<schema::AudioTranscript>> _process_audio_transcription(
      std::optional<std::string> audio_base64 = std::nullopt, std::optional<std::string> audio_url = std::nullopt);
  // One POST of {"config": {"model", "wait": false, "auto_punctuation": true}, "request": {"data" or "uri"}} to
  // `url` with "x-api-key", 60 seconds; the reply read as JSON whatever its status.
  vemo_core::Task<vemo_core::Value> _submit_stt_request(std::optional<std::string> audio_base64 = std::nullopt,
                                                        std::optional<std::string> audio_url = std::nullopt);
  // One GET of `url` + "/" + the job id (encoded as one path segment), 60 seconds: the result when the reply is
  // 200 with "status" "complete", else null (a 200 reply without "status" is a `KeyError`).
  vemo_core::Task<std::optional<vemo_core::Value>> _query_stt_result(vemo_core::Value job_id);
  // The pieces sorted by (channel, start) and stable, channels whose joined text repeats an earlier channel's left
  // out; times as given, `lang_id` null. A field present with null counts as absent.
  std::vector<schema::AudioTranscript> _result_to_audio_transcript(const vemo_core::Value& result) const;
  // Whether the text is an https URL with a network location (the scheme in any letter case).
  bool _is_valid_url(std::string_view audio_source) const;

  int polling_interval() const noexcept { return _polling_interval; }
  // Takes a whole number (not a bool, not a float) of at least `MIN_POLLING_INTERVAL`; anything else is the
  // `ValueError` "Polling interval must be an int with minimum value of 5" and leaves the interval unchanged.
  void polling_interval(const vemo_core::Value& value);

  std::string api_key;
  std::string url;
  std::string model;
  // How long one job is polled at most.
  std::chrono::seconds max_polling_duration{MAX_POLLING_DURATION};

  const vemo_core::LoggerPtr& logger() const { return logger_.get(*this); }

 private:
  int _polling_interval;
  ConverterLogger logger_;
};

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
