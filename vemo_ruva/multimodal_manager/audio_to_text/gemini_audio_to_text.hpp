// Transcription by a Gemini model: the model is handed a YouTube link or a local file as an attachment and answers
// with structured output shaped as `AudioTranscripts`.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/record.hpp"
#include "vemo_inference/lm_invoker.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/schema/audio_transcript.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

inline constexpr std::string_view DEFAULT_SYSTEM_PROMPT =
    "You are a transcription assistant.\n"
    "\n"
    "Your job is to convert audio into structured transcripts.\n"
    "\n"
    "Output format:\n"
    "- Always return at least one item in 'audio_transcripts'.\n"
    "- Each item must include: text, start_time (sec), end_time (sec), lang_id.\n"
    "- Segments must be chronological, with no gaps or overlaps.\n"
    "\n"
    "Guidelines:\n"
    "1. Write speech verbatim with correct punctuation and casing.\n"
    "2. Start a new segment on speaker change, using \"Speaker N:\".\n"
    "3. For non-speech (silence, music, noise, visuals), add a segment starting with \"Non-speech:\", set "
    "lang_id=null.\n"
    "4. If audio is unclear, mark it with \"[inaudible]\" or \"[crosstalk]\".\n"
    "5. Use ISO 639-1 codes for lang_id (e.g., 'en', 'id'); use null if unknown.\n"
    "6. Align timestamps closely with actual speech boundaries.\n"
    "7. Never invent or alter speech; preserve original meaning.\n";

inline constexpr std::string_view DEFAULT_USER_PROMPT = "Please transcribe the audio from the attached media file.";

// The response schema: one field, `audio_transcripts`, a list of `AudioTranscript` records (empty by default).
struct AudioTranscripts {
  std::vector<schema::AudioTranscript> audio_transcripts{};

  static const vemo_core::RecordTypePtr& record_type();
  static AudioTranscripts from_record(const vemo_core::Record& record);
};

class GeminiAudioToText : public BaseAudioToText {
 public:
  // Builds its own client, `GoogleLMInvoker(api_key, model, AudioTranscripts::record_type(),
  // RetryConfig(max_retries, timeout))`; the key, the retry count and the time-out live only inside it. The
  // `RetryConfig` refuses a negative count or time-out with its `ValueError`.
  explicit GeminiAudioToText(std::string api_key, std::string model = "gemini-2.5-flash",
                             std::string system_prompt = std::string(DEFAULT_SYSTEM_PROMPT),
                             std::string user_prompt = std::string(DEFAULT_USER_PROMPT), int max_retries = 0,
                             double timeout = 0);

  // A YouTube address (`is_youtube_url`) goes to the model as a link (`Attachment::from_url`), never downloaded;
  // otherwise a regular file (symbolic links followed) as `Attachment::from_path`; anything else is a `ValueError`
  // "Invalid audio source: <source>." before the model is called. The list of the reply's structured output comes
  // back as it is: not sorted, not checked. A reply without structured output fails reading it.
  vemo_core::Task<std::vector<schema::AudioTranscript>> convert(std::string audio_source) override;

  // Read only for a log line once the client is built: changing it does not change the model called.
  std::string model;
  // Read at every call.
  std::string system_prompt;
  std::string user_prompt;
  // The converter's own invoker, used for every call; tests put a scripted one in its place.
  std::shared_ptr<vemo_inference::BaseLMInvoker> client;

  const vemo_core::LoggerPtr& logger() const { return logger_.get(*this); }

 private:
  ConverterLogger logger_;
};

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
