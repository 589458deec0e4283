// A translator over the Google Translate web service.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vemo_core/async.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/localization_manager/translator/translator.hpp"

namespace vemo_googletrans {
class Translator;
}

namespace vemo_ruva::localization_manager::translator {

// Sends the text to the Google Translate web endpoint through the client of `platform/vemo_googletrans` (compiled in
// with VEMO_WITH_GOOGLETRANS), awaited on the event loop. The codes go to the service as given; without an origin
// the service detects it.
class GoogleTranslator : public BaseTranslator {
 public:
  // Raises the `ImportError` of the presence check when the client is not compiled in. Deprecated.
  explicit GoogleTranslator(std::optional<std::string> default_output = std::nullopt);
  ~GoogleTranslator() override;

  // Made here and owned; every call of this translator goes through it (it holds no connection between calls).
  std::unique_ptr<vemo_googletrans::Translator> translator;

  // The client's translated text, unchanged (an empty text included); the client's errors propagate to `translate`.
  vemo_core::Task<vemo_core::Value> _translate(std::string text, std::string target_lang,
                                               std::optional<std::string> origin_lang = std::nullopt) override;

 private:
  GoogleTranslator(std::unique_ptr<vemo_googletrans::Translator> client, std::optional<std::string> default_output);
};

}  // namespace vemo_ruva::localization_manager::translator
