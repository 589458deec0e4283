// The translator base: the input checks, the language-code checks, the fallback to the default output and the event
// texts; a concrete translator supplies only `_translate`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"

namespace vemo_ruva::localization_manager::translator {

// Kept apart from the detectors' constant of the same text: each family owns its own.
inline constexpr std::string_view DEPRECATION_MESSAGE =
    "Localization functionalities have been moved to VEMO Intl and will be removed from VEMO Ruva in v0.9. Please "
    "use `vemo_intl` instead.";

// The version arguments of the deprecation marker that every concrete translator's constructor carries.
inline constexpr std::string_view DEPRECATED_IN = "0.8";
inline constexpr std::string_view REMOVED_IN = "0.9";

// Base of every translator. Abstract: a translator must supply `_translate`.
class BaseTranslator : public vemo_core::Component {
 public:
  BaseTranslator(const BaseTranslator&) = delete;
  BaseTranslator& operator=(const BaseTranslator&) = delete;

  // Answered in place of a failed translation; null or empty means none. Read afresh at every fallback.
  std::optional<std::string> default_output;

  // Checks the target code, then a given origin (neither null nor empty), with `is_valid_language_code` exactly as
  // given: `ValueError` "The target language <quoted> is not a valid ISO 639-1 code." (or "The origin language
  // ..."), also when a default output is set. Then awaits `_translate` and answers its result unchanged, whatever
  // it is (empty, None, another kind). When `_translate` fails: the default output when set, else `ValueError`
  // "The translation process failed with error: Kind('message')" with the failure as its cause. A cancellation
  // passes unchanged. The text itself is not tested here: only `run` tests its named inputs.
  vemo_core::Task<vemo_core::Value> translate(std::string text, std::string target_lang,
                                              std::optional<std::string> origin_lang = std::nullopt);

  // The concrete translation, handed the origin exactly as `translate` got it (null and empty included). Public,
  // so that a host or a test can await it directly. The base's own body raises `NotImplementedError` without a
  // message.
  virtual vemo_core::Task<vemo_core::Value> _translate(std::string text, std::string target_lang,
                                                       std::optional<std::string> origin_lang = std::nullopt) = 0;

  // "[Start 'GoogleTranslator'] Translating text: 'Hello' from '`unknown`' to 'fr'": the origin shows as '`unknown`'
  // when the inputs lack "origin_lang" and as None when it is None; a missing text or target shows as None.
  std::string _format_input_event(const vemo_core::Kwargs& input_dict) const override;
  // "[Finished 'GoogleTranslator'] Successfully translated text: 'Bonjour'"
  std::string _format_output_event(const vemo_core::Value& output) const override;

 protected:
  // Stores the default output without any check.
  explicit BaseTranslator(std::optional<std::string> default_output = std::nullopt);

  // Reads "text", "target_lang" and "origin_lang". The first two must be non-blank texts, checked in that order
  // (`ValueError` "The input kwargs for translator must include a non-empty `text` key of type `str`.", or naming
  // `target_lang`); the origin is not checked here. Nothing is trimmed. Every other named input is ignored.
  vemo_core::Task<vemo_core::Value> _run(vemo_core::Kwargs inputs) override;

 private:
  vemo_core::Task<vemo_core::Value> translate_checked(std::string text, std::string target_lang,
                                                      std::optional<std::string> origin_lang);
};

}  // namespace vemo_ruva::localization_manager::translator
