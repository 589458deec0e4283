// One timed piece of a transcript: what every audio-to-text converter returns a list of.
#pragma once

#include <optional>
#include <string>

#include "vemo_core/kwargs.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/value.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text::schema {

// Four required fields, in this order: `text` (a text), `start_time` and `end_time` (seconds from the start of the
// audio; a whole number is taken as a float) and `lang_id` (the language code, or None when the converter cannot
// tell; None must be given explicitly). Nothing relates the fields to one another: empty text, negative times and
// an end before the start are kept as given. Names that are no field are ignored.
//
// The members have no default initialisers, so a designated initialiser that leaves `lang_id` out is diagnosed.
struct AudioTranscript {
  std::string text;
  double start_time;
  double end_time;
  std::optional<std::string> lang_id;

  static const vemo_core::RecordTypePtr& record_type();
  // From named values: a `ValidationError` (a `ValueError`) for a missing field or a value of the wrong kind.
  static AudioTranscript create(const vemo_core::Kwargs& named);
  static AudioTranscript from_record(const vemo_core::Record& record);
  vemo_core::RecordPtr to_record() const;
  // {"text": ..., "start_time": ..., "end_time": ..., "lang_id": ... or None}
  vemo_core::Value to_value() const;

  friend bool operator==(const AudioTranscript&, const AudioTranscript&) = default;
};

}  // namespace vemo_ruva::multimodal_manager::audio_to_text::schema
