// Google Cloud Speech-to-Text (v1): long-running recognition and its operation, through the public REST methods
// `speech:longrunningrecognize` and `operations.get`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vemo_google_cloud/credentials.hpp"

namespace vemo_google_cloud {

// The recognition settings the library sends; no encoding and no sample rate (FLAC carries both).
struct RecognitionConfig {
  bool enable_automatic_punctuation = false;
  std::string language_code{};
  std::vector<std::string> alternative_language_codes{};
  std::string model{};
  int audio_channel_count = 0;

  // The protocol-buffer text form, fields in their declaration order of the service, one per line:
  // language_code: "id-ID"\naudio_channel_count: 1\n...
  std::string text() const;
};

// Exactly one of `content` (the audio itself) and `uri` ("gs://bucket/object").
struct RecognitionAudio {
  std::optional<std::string> content{};
  std::optional<std::string> uri{};
};

struct Duration {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
};

struct SpeechRecognitionAlternative {
  std::string transcript{};
  double confidence = 0;
};

struct SpeechRecognitionResult {
  std::vector<SpeechRecognitionAlternative> alternatives{};
  // The end of the result, from the start of the audio ("4.700s" is 4 seconds and 700000000 nanoseconds).
  Duration result_end_time{};
  // The language the service recognised in this result, as a BCP 47 tag (often lower case: "en-us").
  std::string language_code{};
};

struct RecognizeResponse {
  std::vector<SpeechRecognitionResult> results{};
};

// A started recognition.
class Operation {
 public:
  virtual ~Operation() = default;
  // Waits at most `timeout` for the result: `TimeoutError` "Operation did not complete within the designated
  // timeout." when it runs out, `OSError` for a failed recognition or request. A time-out beyond
  // `vemo_core::LONGEST_SERVICE_SECONDS` is held there: no practical limit.
  virtual RecognizeResponse result(std::chrono::seconds timeout) = 0;
};

class SpeechClient {
 public:
  virtual ~SpeechClient() = default;
  // Starts the recognition; a refused request is an `OSError` with the service's message.
  virtual std::unique_ptr<Operation> long_running_recognize(const RecognitionConfig& config,
                                                            const RecognitionAudio& audio) = 0;
};

struct SpeechSettings {
  std::string base_url = "https://speech.googleapis.com";
  // The wait before the first poll of an operation, growing by half each time up to `max_poll_interval`.
  std::chrono::milliseconds first_poll_interval{1000};
  std::chrono::milliseconds max_poll_interval{10000};
  // Each request alone.
  std::chrono::seconds request_timeout{60};
};

// The REST client. Blocking; one instance may serve several threads (the token source is locked).
class RestSpeechClient : public SpeechClient {
 public:
  RestSpeechClient(std::shared_ptr<AccessTokenSource> tokens, SpeechSettings settings = {});

  std::unique_ptr<Operation> long_running_recognize(const RecognitionConfig& config,
                                                    const RecognitionAudio& audio) override;

  const SpeechSettings& settings() const noexcept { return settings_; }

 private:
  std::shared_ptr<AccessTokenSource> tokens_;
  SpeechSettings settings_;
};

// A response in the REST form ({"results": [{"alternatives": [...], "resultEndTime": "4.700s", "languageCode":
// "en-us"}]}); `ValueError` for a duration that is not "<seconds>[.<fraction>]s".
RecognizeResponse recognize_response_from_json(const vemo_core::Value& json);

}  // namespace vemo_google_cloud
