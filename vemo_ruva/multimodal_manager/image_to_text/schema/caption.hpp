// The captioning request, which travels back as the metadata of a caption result.
#pragma once

#include "vemo_core/kwargs.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/value.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text::schema {

// A record with, in this order: `image_one_liner`, `image_description`, `domain_knowledge` (texts, default
// "Not given"), `number_of_captions` (a whole number, default 5, no bounds) and `image_metadata` (a dict with text
// keys, a fresh empty one by default). A None given for a field becomes its default; nothing else does (the empty
// text, 0 and an empty dict stay). Names that are no field are ignored.
struct Caption {
  Caption() = delete;

  static const vemo_core::RecordTypePtr& record_type();
  // A `ValidationError` (a `ValueError`) when a value does not fit its field after its validator.
  static vemo_core::RecordPtr create(const vemo_core::Kwargs& named = vemo_core::Kwargs());

  // The validators, run on a given raw value before the kind check.
  static vemo_core::Value handle_none_values(const vemo_core::Value& str_value);
  static vemo_core::Value handle_none_number_of_captions(const vemo_core::Value& caption_value);
  static vemo_core::Value handle_none_metadata(const vemo_core::Value& metadata_value);
};

}  // namespace vemo_ruva::multimodal_manager::image_to_text::schema
