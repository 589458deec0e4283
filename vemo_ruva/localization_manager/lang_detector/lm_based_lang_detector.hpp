// A language detector that asks a language model.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/request_processor.hpp"
#include "vemo_ruva/localization_manager/lang_detector/lang_detector.hpp"

namespace vemo_ruva::localization_manager::lang_detector {

inline constexpr std::string_view DEFAULT_LM_OUTPUT_KEY = "lang_id";

// Sends the text as the one prompt variable "text" to an LM request processor and reads the code from the parsed
// reply's entry under `lm_output_key`. The prompt is the host's: it lives in the request processor.
class LMBasedLangDetector : public BaseLangDetector, public vemo_inference::UsesLM<LMBasedLangDetector> {
 public:
  // Nothing but the default language is checked (by the base). A null `lm_output_key` is kept: the reply is then
  // looked up under a None key, which a JSON object never holds. Deprecated.
  explicit LMBasedLangDetector(vemo_inference::LMRequestProcessorPtr lm_request_processor,
                               std::optional<std::string> default_language = std::nullopt,
                               std::optional<std::string> lm_output_key = std::string(DEFAULT_LM_OUTPUT_KEY));

  // The named-argument form that `from_lm_components` builds through: "lm_request_processor" and optionally
  // "default_language" and "lm_output_key" (texts or None); a `TypeError` for a missing, mistyped or unknown name.
  static std::shared_ptr<LMBasedLangDetector> from_kwargs(const vemo_core::Kwargs& kwargs);

  // Held, not owned: the host (or `from_lm_components` on its behalf) makes it.
  vemo_inference::LMRequestProcessorPtr lm_request_processor;
  std::optional<std::string> lm_output_key;

  // The reply's entry under `lm_output_key`, unchanged, or None when the reply has no such entry. A reply that is
  // not a mapping raises `AttributeError`; the processor's errors propagate. `detect_language` judges all of it.
  vemo_core::Task<vemo_core::Value> _detect_language(std::string text) override;
};

}  // namespace vemo_ruva::localization_manager::lang_detector
