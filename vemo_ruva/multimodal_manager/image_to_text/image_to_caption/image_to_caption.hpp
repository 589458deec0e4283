// The caption pipeline: one `convert` for every caption component.
#pragma once

#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/record.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_text.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption {

// Abstract: a component supplies `_get_captions`. `convert` reads the image, extracts its metadata, builds the
// `Caption` request from the named inputs, awaits `_get_captions`, and answers an `ImageToTextResult` whose text is
// the cleaned captions joined by "\n" and whose metadata is the request, its `number_of_captions` set to how many
// captions came back.
class BaseImageToCaption : public BaseImageToText {
 public:
  // An unreadable source (any `ValueError` while reading the image) gives the error line "Error getting image
  // binary: <message>" and a result with the empty text and a default `Caption`. A named input "image_metadata"
  // is a `TypeError`, and so is one named "image_binary", "filename" or "caption_data"; an invalid request is the
  // `ValidationError` of `Caption`; errors of `_get_captions` pass through.
  vemo_core::Task<vemo_core::RecordPtr> convert(ImageSource image_source, vemo_core::Kwargs kwargs) override;

  // The captions for the image; `kwargs` are all named inputs of the `convert` call. The base's own body raises
  // `NotImplementedError` without a message.
  virtual vemo_core::Task<std::vector<std::string>> _get_captions(std::string image_binary, std::string filename,
                                                                  vemo_core::RecordPtr caption_data,
                                                                  vemo_core::Kwargs kwargs) = 0;

 protected:
  // Deprecated.
  BaseImageToCaption();
};

}  // namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption
