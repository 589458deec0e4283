// A language detector over the statistical language identifier.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/localization_manager/lang_detector/lang_detector.hpp"

namespace vemo_ruva::localization_manager::lang_detector {

// Asks the statistical language identifier (`platform/vemo_langdetect`, over CLD2; compiled in with VEMO_WITH_CLD2)
// for the tag of the text's language. A tag that is not a bare ISO 639-1 code (a region-qualified "zh-Hant", a
// three-letter "haw") is not cut down: it takes the base's fallback or error path. The identifier runs on the
// calling thread, the event loop's, and never suspends.
class LangdetectLangDetector : public BaseLangDetector {
 public:
  // The identifier's detection: a text in, a language tag out, or an error.
  using Detector = std::function<std::string(std::string_view)>;

  // Raises the `ImportError` of the presence check when the identifier is not compiled in, before the default
  // language is validated. Deprecated.
  explicit LangdetectLangDetector(std::optional<std::string> default_language = std::nullopt);

  Detector detector;

  // The identifier's tag for the text as given, unchanged; its errors propagate to `detect_language`.
  vemo_core::Task<vemo_core::Value> _detect_language(std::string text) override;

 private:
  LangdetectLangDetector(Detector loaded, std::optional<std::string> default_language);
};

}  // namespace vemo_ruva::localization_manager::lang_detector
