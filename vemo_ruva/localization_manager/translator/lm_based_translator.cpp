/*
 * Translates a text with one request to a language model processor. The named-argument path reads
 * its values and ends in the public constructor, which gives the deprecation notice before the
 * base is built. A translation turns the language codes into names, awaits the processor and takes
 * one entry from the reply. Bad codes are found before the request is made, so they cost no model
 * call.
 */
#include "vemo_ruva/localization_manager/translator/lm_based_translator.hpp"

#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_inference/named_args.hpp"
#include "vemo_ruva/utils/language.hpp"

namespace vemo_ruva::localization_manager::translator {

using vemo_core::Dict;
using vemo_core::Task;
using vemo_core::Value;

namespace {

// Passes the default through unchanged; it exists so that the deprecation call runs ahead of the
// base constructor.
std::optional<std::string> noted_default_output(std::optional<std::string> default_output) {
  vemo_core::deprecated<LMBasedTranslator>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  return default_output;
}

}  // namespace

LMBasedTranslator::LMBasedTranslator(vemo_inference::LMRequestProcessorPtr lm_request_processor_,
                                     std::optional<std::string> default_output_, std::string lm_output_key_)
    : BaseTranslator(noted_default_output(std::move(default_output_))),
      lm_request_processor(std::move(lm_request_processor_)),
      lm_output_key(std::move(lm_output_key_)) {}

std::shared_ptr<LMBasedTranslator> LMBasedTranslator::from_kwargs(const vemo_core::Kwargs& kwargs) {
  vemo_inference::NamedArgs args(kwargs, "LMBasedTranslator");
  auto processor = args.object<vemo_inference::LMRequestProcessor>("lm_request_processor");
  std::optional<std::string> default_output = args.optional_text("default_output");
  // Unlike the default output, this key may be left out but not None: an explicit None raises a
  // TypeError.
  std::string lm_output_key = args.text("lm_output_key", std::string(DEFAULT_LM_OUTPUT_KEY));
  args.finish();
  return std::make_shared<LMBasedTranslator>(std::move(processor), std::move(default_output), std::move(lm_output_key));
}

Task<Value> LMBasedTranslator::_translate(std::string text, std::string target_lang,
                                          std::optional<std::string> origin_lang) {
  if (target_lang.empty()) throw vemo_core::ValueError("The target language must be specified.");
  Dict prompt_kwargs;
  prompt_kwargs.set("text", std::move(text));
  // The order of the sets matters twice: the mapping keeps it, and an unknown origin is reported
  // first. With origin "zz" and target "yy" the error names 'zz'.
  prompt_kwargs.set("origin_lang",
                    origin_lang && !origin_lang->empty() ? utils::get_language_name(*origin_lang) : std::string("-"));
  prompt_kwargs.set("target_lang", utils::get_language_name(target_lang));
  // Comes after the name lookups, so an unknown code is reported even when the processor is null.
  if (!lm_request_processor) throw vemo_core::AttributeError("'NoneType' object has no attribute 'process'");
  const Value reply = co_await lm_request_processor->process(std::move(prompt_kwargs));
  if (!reply.is_dict()) {
    throw vemo_core::AttributeError("'" + vemo_core::type_name(reply) + "' object has no attribute 'get'");
  }
  // The entry's type is not checked, so a list under the key is returned as a list.
  co_return reply.as_dict().get(Value(lm_output_key));
}

}  // namespace vemo_ruva::localization_manager::translator
