/*
 * Turns an audio source, given as a YouTube link or a local file path, into transcript segments by
 * asking a Google language model for structured output. The constructor ties the model name, the
 * retry settings and the AudioTranscripts schema to one invoker. Each convert() call then picks
 * the attachment type, sends it with the stored prompts through that invoker, and unpacks the list
 * field that the schema declares.
 */
#include "vemo_ruva/multimodal_manager/audio_to_text/gemini_audio_to_text.hpp"

#include <sys/stat.h>

#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/retry.hpp"
#include "vemo_inference/google_lm_invoker.hpp"
#include "vemo_inference/schema.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

using schema::AudioTranscript;
using vemo_core::FieldKind;
using vemo_core::Task;
using vemo_core::Value;

namespace {

// A regular file at the path, symbolic links followed. A NUL byte would cut the path short for the system, so such
// a path names no file.
bool is_regular_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  // A failed stat, such as for a missing path, counts as no file, and so do directories, pipes and
  // devices.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

const vemo_core::RecordTypePtr& AudioTranscripts::record_type() {
  // Built once, on first use. The field name is repeated as a string in from_record() and
  // convert(), so the three must change together.
  static const vemo_core::RecordTypePtr type = vemo_core::RecordType::define(
      "AudioTranscripts", {{.name = "audio_transcripts",
                            .kind = FieldKind::List,
                            .item_kind = FieldKind::Record,
                            .record_type = AudioTranscript::record_type(),
                            .required = false,
                            .default_factory = [] { return Value(vemo_core::List()); }}});
  return type;
}

AudioTranscripts AudioTranscripts::from_record(const vemo_core::Record& record) {
  AudioTranscripts out;
  // List order is kept, and an empty list gives an empty result.
  for (const Value& item : record.get("audio_transcripts").as_list()) {
    out.audio_transcripts.push_back(vemo_core::record_from<AudioTranscript>(item));
  }
  return out;
}

GeminiAudioToText::GeminiAudioToText(std::string api_key, std::string model_, std::string system_prompt_,
                                     std::string user_prompt_, int max_retries, double timeout)
    : BaseAudioToText(ConverterConstruction{}) {
  vemo_core::deprecated<GeminiAudioToText>(AUDIO_DEPRECATED_IN, AUDIO_REMOVED_IN, AUDIO_DEPRECATION_MESSAGE);
  model = std::move(model_);
  system_prompt = std::move(system_prompt_);
  user_prompt = std::move(user_prompt_);
  const vemo_core::RetryConfig retry_config(max_retries, timeout);
  // Passes the member because model_ has already been moved from, so the assignment above must
  // come first.
  client = std::make_shared<vemo_inference::GoogleLMInvoker>(std::move(api_key), model,
                                                              AudioTranscripts::record_type(), retry_config);
}

// The source is taken by value so that the coroutine owns it across the suspension. The converter
// itself is reached through this and must outlive the task.
Task<std::vector<AudioTranscript>> GeminiAudioToText::convert(std::string audio_source) {
  const vemo_core::LoggerPtr& log = logger();
  const std::string shown = shown_source(audio_source);
  log->debug("%s", "Converting audio source: " + shown);

  vemo_inference::AttachmentPtr attachment;
  // A link that fails this test is tried as a file path, and ends in the ValueError unless a
  // regular file has that name.
  if (is_youtube_url(audio_source)) {
    attachment = vemo_inference::Attachment::from_url(audio_source);
  } else if (is_regular_file(audio_source)) {
    log->debug("%s", "Audio source is a local file: " + shown);
    attachment = vemo_inference::Attachment::from_path(audio_source);
  } else {
    throw vemo_core::ValueError("Invalid audio source: " + shown + ".");
  }

  // The check avoids joining possibly long prompts when debug logging is off.
  if (log->is_enabled_for(vemo_core::LogLevel::DEBUG)) {
    log->debug("%s", "Generating content using model: " + model + ", system prompt: " + system_prompt +
                         ", user prompt: " + user_prompt);
  }
  vemo_inference::Messages messages = {vemo_inference::Message::system(system_prompt),
                                       vemo_inference::Message::user(vemo_core::List{Value(attachment), user_prompt})};
  const Value reply = co_await client->invoke(std::move(messages));

  // A reply with three segments yields three transcripts in the same order; an empty list yields
  // an empty vector, not an error.
  const Value segments = reply.attr("structured_output").attr("audio_transcripts");
  std::vector<AudioTranscript> transcripts;
  for (const Value& segment : segments.as_list()) transcripts.push_back(vemo_core::record_from<AudioTranscript>(segment));
  log->debug("%s", "Successfully generated " + std::to_string(transcripts.size()) + " audio transcripts.");
  co_return transcripts;
}

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
