/*
 * Generates captions with a language model. `_get_captions` offers the request's fields to the
 * prompt, sends the image along with its name, and reads the list of captions from the structured
 * reply. Apart from cancellation, standard exceptions on this path are logged and answered with an
 * empty list, which the shared pipeline turns into a result with empty text and a count of 0.
 * Components are built from a ready processor, from named inputs or from a preset.
 */
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_caption/lm_based_image_to_caption.hpp"

#include <cstdint>
#include <exception>
#include <set>
#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/named_args.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_caption/preset_image_to_caption.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_text_constant.hpp"

namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption {

using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

namespace {

// The reply's list as texts. Anything else would reach the pipeline's cleaning as characters or keys, so it
// counts as a failed reply.
std::vector<std::string> caption_texts(const Value& captions) {
  if (!captions.is_list()) {
    throw vemo_core::TypeError("The captions must be a list of str, not " + vemo_core::type_name(captions));
  }
  std::vector<std::string> texts;
  texts.reserve(captions.as_list().size());
  for (const Value& caption : captions.as_list()) {
    // One entry that is not a string rejects the whole reply; the valid captions beside it are not
    // kept.
    if (!caption.is_str()) {
      throw vemo_core::TypeError("The captions must be a list of str, not a list holding " +
                                 vemo_core::type_name(caption));
    }
    texts.push_back(caption.as_str());
  }
  return texts;
}

}  // namespace

LMBasedImageToCaption::LMBasedImageToCaption(vemo_inference::LMRequestProcessorPtr lm_request_processor)
    : lm_request_processor_(std::move(lm_request_processor)) {
  vemo_core::deprecated<LMBasedImageToCaption>(IMAGE_DEPRECATED_IN, IMAGE_REMOVED_IN, IMAGE_DEPRECATION_MESSAGE);
}

std::shared_ptr<LMBasedImageToCaption> LMBasedImageToCaption::from_kwargs(const Kwargs& kwargs) {
  vemo_inference::NamedArgs args(kwargs, "LMBasedImageToCaption");
  auto processor = args.object<vemo_inference::LMRequestProcessor>("lm_request_processor");
  args.finish();
  return std::make_shared<LMBasedImageToCaption>(std::move(processor));
}

std::shared_ptr<LMBasedImageToCaption> LMBasedImageToCaption::from_preset(std::string_view preset_name,
                                                                          const Kwargs& kwargs) {
  // The preset yields the invoker first, while `from_lm_components` takes the prompt builder
  // first, so the order changes between these two lines.
  auto [lm_invoker, prompt_builder, output_parser] = get_preset_image_to_caption(preset_name);
  return from_lm_components(std::move(prompt_builder), std::move(lm_invoker), std::move(output_parser), kwargs);
}

Task<std::vector<std::string>> LMBasedImageToCaption::_get_captions(std::string image_binary, std::string filename,
                                                                    vemo_core::RecordPtr caption_data, Kwargs kwargs) {
  std::vector<std::string> captions;
  std::string failure;
  bool failed = false;
  try {
    // Thrown inside the `try`, so a missing processor, prompt builder or request ends as a logged
    // failure and not as an exception for the caller.
    if (!lm_request_processor_) throw vemo_core::AttributeError("'NoneType' object has no attribute 'prompt_builder'");
    const vemo_inference::PromptBuilderPtr& prompt_builder = lm_request_processor_->prompt_builder();
    if (!prompt_builder) throw vemo_core::AttributeError("'NoneType' object has no attribute 'prompt_key_set'");
    const std::set<std::string>& prompt_keys = prompt_builder->prompt_key_set();
    if (!caption_data) throw vemo_core::AttributeError("'NoneType' object has no attribute 'number_of_captions'");
    // Kept as a `Value`, since it may not be an integer; the comparison below checks that first.
    const Value requested = caption_data->get("number_of_captions");

    const std::string name =
        filename.empty() ? std::string(ImageToTextConstants::NO_IMAGE_FILENAME) : std::move(filename);
    // Only what the prompt names is sent, so a prompt builder never sees a variable it has no place for.
    vemo_inference::ProcessArgs args;
    auto offer = [&](const std::string& variable, const Value& value) {
      if (prompt_keys.contains(variable)) args.prompt_kwargs.set(Value(variable), value);
    };
    offer(std::string(ImageToTextConstants::FILENAME), Value(name));
    const auto& fields = caption_data->type()->fields();
    // Field names and record values are parallel lists, matched by index.
    for (std::size_t i = 0; i < fields.size(); ++i) offer(fields[i].name, caption_data->values()[i]);
    // The name comes before the bytes, and it is the same one offered to the prompt. The image is
    // moved out here, so `image_binary` must not be read after this line.
    args.user_multimodal_contents = List{Value(name), Value(vemo_core::Bytes(std::move(image_binary)))};
    const Value* event_emitter = kwargs.find("event_emitter");
    // Without an emitter among the named inputs, None is passed on.
    args.event_emitter = event_emitter != nullptr ? *event_emitter : Value();

    const Value reply = co_await lm_request_processor_->process(std::move(args));
    const Value generated = reply[Value(std::string(CaptionConstants::CAPTION_DEFAULT_JSON_KEY))];
    const auto count = static_cast<std::int64_t>(generated.len());
    // Too few captions only cause a warning, and what came back is still used: 3 for a request of
    // 5 warns, 7 passes silently. The count is taken from the raw reply, before the pipeline drops
    // blanks and duplicates.
    if (requested.is_int() && count < requested.as_int()) {
      logger()->warning("Generated %d captions, but expected %d", Value(count), requested);
    }
    captions = caption_texts(generated);
  } catch (const std::exception& e) {
    // Cancellation has to leave the coroutine. Swallowed here, it would look like a failed reply,
    // and the caller would carry on with an empty list.
    if (vemo_core::is_cancellation(std::current_exception())) throw;
    failed = true;
    failure = vemo_core::message_text(e);
  }
  if (failed) {
    logger()->error("Failed to generate captions: %s", Value(failure));
    // To `convert` this looks the same as a reply without captions; only the error line tells the
    // two apart.
    co_return std::vector<std::string>{};
  }
  co_return captions;
}

}  // namespace vemo_ruva::multimodal_manager::image_to_text::image_to_caption
