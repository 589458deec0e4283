// The base of every component that turns an image into text.
#pragma once

#include <mutex>
#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/utils.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text {

inline constexpr std::string_view IMAGE_DEPRECATION_MESSAGE =
    "The `image_to_text` from multimodal manager module have been moved to VEMO Multimodal and will be removed from "
    "VEMO Ruva in v0.9. Please use from `vemo_multimodal.modality_converter.image_to_text` instead.";
inline constexpr std::string_view IMAGE_DEPRECATED_IN = "0.8";
inline constexpr std::string_view IMAGE_REMOVED_IN = "0.9";

// Abstract: a component supplies `convert`. `run`'s named input `image_source` (a text that is not blank, or
// bytes) is checked here; the other named inputs go to `convert` untouched.
class BaseImageToText : public vemo_core::Component {
 public:
  BaseImageToText(const BaseImageToText&) = delete;
  BaseImageToText& operator=(const BaseImageToText&) = delete;

  // The logger named after the concrete class ("LMBasedImageToCaption"), fetched on first use: a base constructor
  // cannot see the class it is building.
  const vemo_core::LoggerPtr& logger() const;

  // An `ImageToTextResult` record. The base's own body raises `NotImplementedError` without a message.
  virtual vemo_core::Task<vemo_core::RecordPtr> convert(ImageSource image_source, vemo_core::Kwargs kwargs) = 0;

 protected:
  // Deprecated.
  BaseImageToText();

  // `ValueError` "The input kwargs for image to text must include an `image_source` key." when it is absent,
  // `TypeError` "The `image_source` must be of type `str` or `bytes`." for any other kind (None included),
  // `ValueError` "The `image_source` cannot be an empty string." for a blank text; then awaits `convert` with the
  // source as given and the other named inputs, and answers its result.
  vemo_core::Task<vemo_core::Value> _run(vemo_core::Kwargs inputs) override;

 private:
  mutable std::once_flag logger_once_;
  mutable vemo_core::LoggerPtr logger_;
};

}  // namespace vemo_ruva::multimodal_manager::image_to_text
