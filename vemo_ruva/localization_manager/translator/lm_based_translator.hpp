// A translator that asks a language model.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/request_processor.hpp"
#include "vemo_ruva/localization_manager/translator/translator.hpp"

namespace vemo_ruva::localization_manager::translator {

inline constexpr std::string_view DEFAULT_LM_OUTPUT_KEY = "translated_text";

// Sends one mapping of prompt variables to an LM request processor: "text" (as given), "origin_lang" (the English
// name of the origin, or "-" without one) and "target_lang" (the English name of the target), and reads the
// translation from the parsed reply's entry under `lm_output_key`. The prompt is the host's.
class LMBasedTranslator : public BaseTranslator, public vemo_inference::UsesLM<LMBasedTranslator> {
 public:
  // Nothing is checked. Deprecated.
  explicit LMBasedTranslator(vemo_inference::LMRequestProcessorPtr lm_request_processor,
                             std::optional<std::string> default_output = std::nullopt,
                             std::string lm_output_key = std::string(DEFAULT_LM_OUTPUT_KEY));

  // The named-argument form that `from_lm_components` builds through: "lm_request_processor" and optionally
  // "default_output" (a text or None) and "lm_output_key" (a text); a `TypeError` for a missing, mistyped or unknown
  // name.
  static std::shared_ptr<LMBasedTranslator> from_kwargs(const vemo_core::Kwargs& kwargs);

  // Held, not owned: the host (or `from_lm_components` on its behalf) makes it.
  vemo_inference::LMRequestProcessorPtr lm_request_processor;
  std::string lm_output_key;

  // `ValueError` "The target language must be specified." for an empty target, before anything else; the origin's
  // name is looked up before the target's (`get_language_name`'s `ValueError` for an unknown code). Answers the
  // reply's entry under `lm_output_key` unchanged, or None when the reply lacks it; a reply that is not a mapping
  // raises `AttributeError`, and the processor's errors propagate.
  vemo_core::Task<vemo_core::Value> _translate(std::string text, std::string target_lang,
                                               std::optional<std::string> origin_lang = std::nullopt) override;
};

}  // namespace vemo_ruva::localization_manager::translator
