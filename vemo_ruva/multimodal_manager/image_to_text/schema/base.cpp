/*
 * Defines the record type of an image-to-text result and builds records of it. Both `create` forms
 * end in the same `Record::create` call, so a caller with typed arguments meets the same field
 * checks as one with named values.
 */
#include "vemo_ruva/multimodal_manager/image_to_text/schema/base.hpp"

#include <utility>

#include "vemo_core/errors.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text::schema {

using vemo_core::FieldKind;
using vemo_core::Value;

namespace {

// Kind `Any` cannot say "a dict or a record", so this post-validator narrows it and refuses the
// rest by throwing. An empty dict passes, since it has no key to fail on.
void check_metadata(const Value& v) {
  if (v.is_dict()) {
    for (const auto& [key, unused] : v.as_dict()) {
      if (!key.is_str()) throw vemo_core::ValueError("Input should be a dictionary with text keys or a record");
    }
    return;
  }
  if (v.as<vemo_core::Record>()) return;
  throw vemo_core::ValueError("Input should be a dictionary with text keys or a record");
}

}  // namespace

const vemo_core::RecordTypePtr& ImageToTextResult::record_type() {
  // Built on the first call, which C++ makes thread-safe for a local static; later calls return
  // the same pointer.
  static const vemo_core::RecordTypePtr type = vemo_core::RecordType::define(
      "ImageToTextResult", {
                               {.name = "text", .kind = FieldKind::Str},
                               {.name = "metadata", .kind = FieldKind::Any, .post_validator = check_metadata},
                           });
  return type;
}

vemo_core::RecordPtr ImageToTextResult::create(const vemo_core::Kwargs& named) {
  return vemo_core::Record::create(record_type(), named);
}

vemo_core::RecordPtr ImageToTextResult::create(std::string text, Value metadata) {
  return create(vemo_core::Kwargs{{"text", Value(std::move(text))}, {"metadata", std::move(metadata)}});
}

}  // namespace vemo_ruva::multimodal_manager::image_to_text::schema
