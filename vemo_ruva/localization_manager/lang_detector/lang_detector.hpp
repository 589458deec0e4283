// The language detector base: the input check, the ISO 639-1 validation of the detected code, the fallback to the
// default language and the event texts; a concrete detector supplies only `_detect_language`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"

namespace vemo_ruva::localization_manager::lang_detector {

inline constexpr std::string_view DEPRECATION_MESSAGE =
    "Localization functionalities have been moved to VEMO Intl and will be removed from VEMO Ruva in v0.9. Please "
    "use `vemo_intl` instead.";

// The version arguments of the deprecation marker that every concrete detector's constructor carries.
inline constexpr std::string_view DEPRECATED_IN = "0.8";
inline constexpr std::string_view REMOVED_IN = "0.9";

// Base of every language detector. Abstract: a detector must supply `_detect_language`.
class BaseLangDetector : public vemo_core::Component {
 public:
  BaseLangDetector(const BaseLangDetector&) = delete;
  BaseLangDetector& operator=(const BaseLangDetector&) = delete;

  // The code answered whenever no valid code is detected; null or empty means no default. Read afresh at every
  // fallback and not validated again, so a host may replace it at any time.
  std::optional<std::string> default_language;

  // Awaits `_detect_language` and answers its code when `is_valid_language_code` accepts it exactly as given (not
  // trimmed, not case-changed). Otherwise, and on any error of the detection, the default language when one is
  // set; else `ValueError` "Failed to detect language: <message>" with the caught error as its cause (for an
  // invalid answer, the message "The detected language <quoted> is not a valid ISO 639-1 code."). A cancellation
  // passes unchanged. The text itself is not tested here: only `run` tests its named inputs.
  vemo_core::Task<std::string> detect_language(std::string text);

  // The concrete detection; its answer may be any value, `detect_language` validates it. Public, so that a host
  // or a test can await it directly. The base's own body raises `NotImplementedError` without a message.
  virtual vemo_core::Task<vemo_core::Value> _detect_language(std::string text) = 0;

  // "[Start 'LMBasedLangDetector'] Detecting language for input text: 'Bonjour'"; None without a "text" entry.
  std::string _format_input_event(const vemo_core::Kwargs& input_dict) const override;
  // "[Finished 'LMBasedLangDetector'] Successfully detected language: 'fr'"
  std::string _format_output_event(const vemo_core::Value& output) const override;

 protected:
  // `ValueError` "The default language <quoted> is not a valid ISO 639-1 code." for a non-empty default that is
  // not a code; a null or empty default is stored without a test.
  explicit BaseLangDetector(std::optional<std::string> default_language = std::nullopt);

  // Reads only the named input "text", which must be a non-blank text (`ValueError` otherwise), and answers the
  // code of `detect_language` for the text as given (not trimmed).
  vemo_core::Task<vemo_core::Value> _run(vemo_core::Kwargs inputs) override;
};

}  // namespace vemo_ruva::localization_manager::lang_detector
