/*
 * Turns a text into a language code with one request to a language model processor. Both ways of
 * building a detector end in the same constructor, which gives the deprecation notice before the
 * base class receives the default language. A detection packs the text into a prompt mapping,
 * awaits the processor and picks one entry from the reply without judging it. Failures leave as
 * exceptions for `detect_language` to deal with.
 */
#include "vemo_ruva/localization_manager/lang_detector/lm_based_lang_detector.hpp"

#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_inference/named_args.hpp"

namespace vemo_ruva::localization_manager::lang_detector {

using vemo_core::Dict;
using vemo_core::Task;
using vemo_core::Value;

namespace {

// Called inside the base initializer, so the deprecation call comes before the base checks the
// default: a detector refused for "xx" has already made it.
std::optional<std::string> noted_default_language(std::optional<std::string> default_language) {
  vemo_core::deprecated<LMBasedLangDetector>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  return default_language;
}

}  // namespace

LMBasedLangDetector::LMBasedLangDetector(vemo_inference::LMRequestProcessorPtr lm_request_processor_,
                                         std::optional<std::string> default_language_,
                                         std::optional<std::string> lm_output_key_)
    : BaseLangDetector(noted_default_language(std::move(default_language_))),
      lm_request_processor(std::move(lm_request_processor_)),
      lm_output_key(std::move(lm_output_key_)) {}

std::shared_ptr<LMBasedLangDetector> LMBasedLangDetector::from_kwargs(const vemo_core::Kwargs& kwargs) {
  vemo_inference::NamedArgs args(kwargs, "LMBasedLangDetector");
  auto processor = args.object<vemo_inference::LMRequestProcessor>("lm_request_processor");
  std::optional<std::string> default_language = args.optional_text("default_language");
  // Absent and None differ here: without the name the key is "lang_id", while an explicit None
  // stays an empty optional.
  std::optional<std::string> lm_output_key =
      args.has("lm_output_key") ? args.optional_text("lm_output_key") : std::string(DEFAULT_LM_OUTPUT_KEY);
  // Comes after the last read, so that a name no read asked for, such as "colour", can be refused.
  args.finish();
  return std::make_shared<LMBasedLangDetector>(std::move(processor), std::move(default_language),
                                               std::move(lm_output_key));
}

Task<Value> LMBasedLangDetector::_detect_language(std::string text) {
  Dict prompt_kwargs;
  prompt_kwargs.set("text", std::move(text));
  // Tested at detection, not construction, so a detector with a null processor can be built; the
  // throw is inside the coroutine and reaches whoever awaits the task.
  if (!lm_request_processor) throw vemo_core::AttributeError("'NoneType' object has no attribute 'process'");
  const Value reply = co_await lm_request_processor->process(std::move(prompt_kwargs));
  if (!reply.is_dict()) {
    throw vemo_core::AttributeError("'" + vemo_core::type_name(reply) + "' object has no attribute 'get'");
  }
  co_return reply.as_dict().get(lm_output_key ? Value(*lm_output_key) : Value());
}

}  // namespace vemo_ruva::localization_manager::lang_detector
