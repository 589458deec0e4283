/*
 * Converts a transcript piece between the plain struct, the checked record and the dictionary
 * form. One field table drives the checking: `create` and `to_record` both go through
 * `Record::create` with it, and `create` then reads the finished record back with `from_record`.
 * `to_value` builds its dictionary straight from the members, so that way out does no check of its
 * own.
 */
#include "vemo_ruva/multimodal_manager/audio_to_text/schema/audio_transcript.hpp"

#include <utility>

namespace vemo_ruva::multimodal_manager::audio_to_text::schema {

using vemo_core::Dict;
using vemo_core::FieldKind;
using vemo_core::Record;
using vemo_core::RecordPtr;
using vemo_core::Value;

namespace {

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

const vemo_core::RecordTypePtr& AudioTranscript::record_type() {
  // Built on the first call and shared by all later ones; a local static is initialised once even
  // when threads race.
  static const vemo_core::RecordTypePtr type = vemo_core::RecordType::define(
      "AudioTranscript", {
                             {.name = "text", .kind = FieldKind::Str},
                             {.name = "start_time", .kind = FieldKind::Float},
                             {.name = "end_time", .kind = FieldKind::Float},
                             {.name = "lang_id", .kind = FieldKind::Str, .nullable = true},
                         });
  return type;
}

AudioTranscript AudioTranscript::create(const vemo_core::Kwargs& named) {
  // The checks and the widening happen before `from_record` reads anything, so a `start_time` of 0
  // arrives there as 0.0.
  return from_record(*Record::create(record_type(), named));
}

AudioTranscript AudioTranscript::from_record(const Record& record) {
  // None is tested before `as_str`, which keeps an absent language apart from an empty text.
  const Value lang_id = record.get("lang_id");
  return {.text = record.get("text").as_str(),
          .start_time = record.get("start_time").as_float(),
          .end_time = record.get("end_time").as_float(),
          .lang_id = lang_id.is_none() ? std::nullopt : std::optional<std::string>(lang_id.as_str())};
}

RecordPtr AudioTranscript::to_record() const {
  return Record::create(
      record_type(),
      {{"text", text}, {"start_time", start_time}, {"end_time", end_time}, {"lang_id", optional_text(lang_id)}});
}

Value AudioTranscript::to_value() const {
  return Dict{{"text", text}, {"start_time", start_time}, {"end_time", end_time}, {"lang_id", optional_text(lang_id)}};
}

}  // namespace vemo_ruva::multimodal_manager::audio_to_text::schema
