/*
 * Runs the steps that all caption components share and leaves only the generation of captions to
 * `_get_captions`. The image is read first, so a source that cannot be read ends the call before
 * the named inputs are checked. The request record is then passed to the component and afterwards
 * reused as the result's metadata.
 */
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_caption/image_to_caption.hpp"

#include <string>
#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/schema/base.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/schema/caption.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/utils.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption {

using vemo_core::Kwargs;
using vemo_core::Task;
using vemo_core::Value;

BaseImageToCaption::BaseImageToCaption() {
  vemo_core::deprecated<BaseImageToCaption>(IMAGE_DEPRECATED_IN, IMAGE_REMOVED_IN, IMAGE_DEPRECATION_MESSAGE);
}

Task<std::vector<std::string>> BaseImageToCaption::_get_captions(std::string, std::string, vemo_core::RecordPtr,
                                                                 Kwargs) {
  throw vemo_core::NotImplementedError("");
}

Task<vemo_core::RecordPtr> BaseImageToCaption::convert(ImageSource image_source, Kwargs kwargs) {
  ImageBinary binary;
  vemo_core::Dict metadata;
  std::string failure;
  bool failed = false;
  try {
    binary = co_await get_image_binary(std::move(image_source));
    metadata = get_image_metadata(binary.bytes);
  } catch (const vemo_core::ValueError& e) {
    failed = true;
    failure = vemo_core::message_text(e);
  }
  // Decided by the flag and not by the text, since an error may carry no message.
  if (failed) {
    logger()->error("Error getting image binary: %s", failure);
    co_return schema::ImageToTextResult::create("", Value(schema::Caption::create()));
  }

  // Merged into a separate set, so `kwargs` stays as the caller gave it and `_get_captions` does
  // not receive "image_metadata" as a named input.
  const Kwargs with_metadata = vemo_core::merge_kwargs(kwargs, Kwargs{{"image_metadata", Value(metadata)}}, "Caption");
  vemo_core::RecordPtr caption = schema::Caption::create(with_metadata);
  // Only to word the collision as a call that names an argument twice would.
  vemo_core::merge_kwargs(Kwargs{{"image_binary", Value()}, {"filename", Value()}, {"caption_data", Value()}}, kwargs,
                          "_get_captions");

  const std::vector<std::string> captions =
      co_await _get_captions(std::move(binary.bytes), std::move(binary.filename), caption, std::move(kwargs));
  const std::vector<std::string> cleaned = get_unique_non_empty_strings(captions);
  // Set only after the captions are back: until then the field holds the number requested.
  // Duplicates and blanks are not counted, so "A cat", "  A cat  " and "A mat" give 2.
  caption->set("number_of_captions", Value(static_cast<std::int64_t>(cleaned.size())));
  co_return schema::ImageToTextResult::create(combine_strings(cleaned), Value(caption));
}

}  // namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption
