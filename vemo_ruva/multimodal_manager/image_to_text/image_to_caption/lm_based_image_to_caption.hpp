// The caption generator that asks a multimodal language model.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/record.hpp"
#include "vemo_inference/request_processor.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_caption/image_to_caption.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption {

// Sends the image to an LM request processor as two multimodal contents, its file name and then its bytes, with the
// prompt variables "filename" and the fields of the `Caption` request that the prompt names, and answers the list
// under "captions" of the parsed reply. Fewer captions than asked for is a warning "Generated <n> captions, but
// expected <m>"; any failure of the request or of the reply is the error line "Failed to generate captions:
// <message>" and no captions. A cancellation is not caught.
class LMBasedImageToCaption : public BaseImageToCaption, public vemo_inference::UsesLM<LMBasedImageToCaption> {
 public:
  // Checks nothing. Deprecated.
  explicit LMBasedImageToCaption(vemo_inference::LMRequestProcessorPtr lm_request_processor);

  // The named-argument form that `from_lm_components` builds through: "lm_request_processor" alone; a `TypeError`
  // for a missing, mistyped or unknown name.
  static std::shared_ptr<LMBasedImageToCaption> from_kwargs(const vemo_core::Kwargs& kwargs);

  // From the preset's three parts through `from_lm_components`, with `kwargs` passed on. Catches nothing: an
  // unknown preset name, a missing API key and the `TypeError`s of the named arguments reach the caller.
  static std::shared_ptr<LMBasedImageToCaption> from_preset(std::string_view preset_name = "default",
                                                            const vemo_core::Kwargs& kwargs = vemo_core::Kwargs());

  const vemo_inference::LMRequestProcessorPtr& lm_request_processor() const noexcept { return lm_request_processor_; }

  // An empty `filename` counts as none and is sent as "no_image_filename". Of `kwargs` only "event_emitter" is
  // read. The reply's "captions" must be a list of texts; it is neither cut nor cleaned here.
  vemo_core::Task<std::vector<std::string>> _get_captions(std::string image_binary, std::string filename,
                                                          vemo_core::RecordPtr caption_data,
                                                          vemo_core::Kwargs kwargs) override;

 private:
  vemo_inference::LMRequestProcessorPtr lm_request_processor_;
};

}  // namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption
