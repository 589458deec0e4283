/*
 * Describes the captioning request as a record type in which every field may be left out, and
 * turns an explicit None into the same default. A default is reached in two ways: the field spec
 * supplies it for a missing name, and the None handler supplies it for a given None before the
 * kind is checked. The two must stay in agreement when a default changes.
 */
#include "vemo_ruva/multimodal_manager/image_to_text/schema/caption.hpp"

#include <string>

#include "vemo_core/errors.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_text_constant.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text::schema {

using vemo_core::Dict;
using vemo_core::FieldKind;
using vemo_core::Value;

namespace {

// Calls `as_dict` without a test, so it depends on running after the field's kind `Dict` has been
// checked.
void check_text_keys(const Value& v) {
  for (const auto& [key, unused] : v.as_dict()) {
    if (!key.is_str()) throw vemo_core::ValueError("Input should be a dictionary with text keys");
  }
}

// One spec for the three text fields, so that they differ in name alone.
vemo_core::FieldSpec text_field(std::string_view name) {
  return {.name = std::string(name),
          .kind = FieldKind::Str,
          .required = false,
          .default_value = Value(std::string(ImageToTextConstants::NOT_GIVEN)),
          .pre_validator = Caption::handle_none_values};
}

}  // namespace

const vemo_core::RecordTypePtr& Caption::record_type() {
  // The order of the specs is the order in which a record lists its fields. The metadata default
  // comes from a factory and not from a stored value, so that each record gets a dict of its own.
  static const vemo_core::RecordTypePtr type = vemo_core::RecordType::define(
      "Caption", {
                     text_field(CaptionConstants::IMAGE_ONE_LINER),
                     text_field(CaptionConstants::IMAGE_DESCRIPTION),
                     text_field(CaptionConstants::DOMAIN_KNOWLEDGE),
                     {.name = std::string(CaptionConstants::NUMBER_OF_CAPTIONS),
                      .kind = FieldKind::Int,
                      .required = false,
                      .default_value = Value(CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS),
                      .pre_validator = handle_none_number_of_captions},
                     {.name = std::string(CaptionConstants::IMAGE_METADATA),
                      .kind = FieldKind::Dict,
                      .required = false,
                      .default_factory = [] { return Value(Dict()); },
                      .pre_validator = handle_none_metadata,
                      .post_validator = check_text_keys},
                 });
  return type;
}

vemo_core::RecordPtr Caption::create(const vemo_core::Kwargs& named) {
  return vemo_core::Record::create(record_type(), named);
}

// A value of another kind, such as 7, is handed on unchanged and left to the kind check to refuse.
Value Caption::handle_none_values(const Value& str_value) {
  return str_value.is_none() ? Value(std::string(ImageToTextConstants::NOT_GIVEN)) : str_value;
}

Value Caption::handle_none_number_of_captions(const Value& caption_value) {
  return caption_value.is_none() ? Value(CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS) : caption_value;
}

// Makes a new dict at each None, as the default factory does, so records built from None share no
// metadata.
Value Caption::handle_none_metadata(const Value& metadata_value) {
  return metadata_value.is_none() ? Value(Dict()) : metadata_value;
}

}  // namespace vemo_ruva::multimodal_manager::image_to_text::schema
