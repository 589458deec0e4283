// The result of every image-to-text conversion.
#pragma once

#include <string>

#include "vemo_core/kwargs.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/value.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text::schema {

// A record with two required fields: `text` (a text) and `metadata` (a dict with text keys, or a record, which is
// held itself). None is refused for both.
struct ImageToTextResult {
  ImageToTextResult() = delete;

  static const vemo_core::RecordTypePtr& record_type();
  // From named values; a `ValidationError` (a `ValueError`) when a field is missing or of the wrong kind.
  static vemo_core::RecordPtr create(const vemo_core::Kwargs& named);
  static vemo_core::RecordPtr create(std::string text, vemo_core::Value metadata);
};

}  // namespace vemo_ruva::multimodal_manager::image_to_text::schema
