/*
 * Checks the named audio source, awaits the converter's `convert` with it, and turns the typed
 * transcripts into a list of records for the caller. The list keeps the converter's order, and the
 * finishing event text counts its entries.
 */
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text.hpp"

#include <utility>

#include "vemo_core/class_name.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

using schema::AudioTranscript;
using vemo_core::Kwargs;
using vemo_core::Task;
using vemo_core::Value;

// Runs only for classes built through the default constructor; the tagged constructor skips this
// notice.
BaseAudioToText::BaseAudioToText() {
  vemo_core::deprecated<BaseAudioToText>(AUDIO_DEPRECATED_IN, AUDIO_REMOVED_IN, AUDIO_DEPRECATION_MESSAGE);
}

Task<Value> BaseAudioToText::_run(Kwargs inputs) {
  const Value* source = inputs.find("audio_source");
  // The order matters: the pointer and the kind are tested before `as_str` reads the text.
  if (source == nullptr || !source->is_str() || vemo_core::is_blank(source->as_str())) {
    throw vemo_core::ValueError(
        "The input kwargs for audio to text must include a non-empty `audio_source` key of type `str`.");
  }
  std::vector<AudioTranscript> transcripts = co_await convert(source->as_str());
  // Without transcripts this stays an empty list, so silence is a normal result and not an error.
  vemo_core::List records;
  for (const AudioTranscript& transcript : transcripts) records.append(transcript.to_record());
  co_return Value(std::move(records));
}

Task<std::vector<AudioTranscript>> BaseAudioToText::convert(std::string) {
  throw vemo_core::NotImplementedError(
      "Subclasses must implement the `convert` method to define the audio to text conversion process.");
  // Makes the body a coroutine, so the error above surfaces when the task is awaited.
  co_return std::vector<AudioTranscript>();
}

std::string BaseAudioToText::_format_input_event(const Kwargs& input_dict) const {
  return "[Start " + vemo_core::quote_text(vemo_core::class_name(*this)) +
         "] Converting audio to text from: " + vemo_core::repr(input_dict.get("audio_source"));
}

std::string BaseAudioToText::_format_output_event(const Value& output) const {
  // Expects the list that `_run` answers, as the count is read through `as_list`.
  return "[Finished " + vemo_core::quote_text(vemo_core::class_name(*this)) +
         "] Converted audio to text: " + std::to_string(output.as_list().size()) + " audio transcript(s)";
}

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
