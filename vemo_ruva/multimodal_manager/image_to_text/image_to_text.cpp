#include "vemo_ruva/multimodal_manager/image_to_text/image_to_text.hpp"

#include <utility>

#include "vemo_core/class_name.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text {

using vemo_core::Task;
using vemo_core::Value;

BaseImageToText::BaseImageToText() {
  vemo_core::deprecated<BaseImageToText>(IMAGE_DEPRECATED_IN, IMAGE_REMOVED_IN, IMAGE_DEPRECATION_MESSAGE);
}

const vemo_core::LoggerPtr& BaseImageToText::logger() const {
  std::call_once(logger_once_,
                 [this] { logger_ = vemo_core::LoggerManager().get_logger(vemo_core::class_name(*this)); });
  return logger_;
}

Task<vemo_core::RecordPtr> BaseImageToText::convert(ImageSource, vemo_core::Kwargs) {
  throw vemo_core::NotImplementedError("");
}

Task<Value> BaseImageToText::_run(vemo_core::Kwargs inputs) {
  const Value* given = inputs.find("image_source");
  if (given == nullptr) {
    throw vemo_core::ValueError("The input kwargs for image to text must include an `image_source` key.");
  }
  if (!given->is_str() && !given->is_bytes()) {
    throw vemo_core::TypeError("The `image_source` must be of type `str` or `bytes`.");
  }
  if (given->is_str() && vemo_core::is_blank(given->as_str())) {
    throw vemo_core::ValueError("The `image_source` cannot be an empty string.");
  }
  ImageSource source = given->is_str() ? ImageSource(given->as_str()) : ImageSource(given->as_bytes());
  inputs.erase("image_source");
  vemo_core::RecordPtr result = co_await convert(std::move(source), std::move(inputs));
  co_return Value(std::move(result));
}

}  // namespace vemo_ruva::multimodal_manager::image_to_text
