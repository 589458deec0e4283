#include "vemo_ruva/localization_manager/translator/google_translator.hpp"

#include <string_view>
#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/optional_packages.hpp"

#ifdef VEMO_WITH_GOOGLETRANS
#include "vemo_googletrans/translator.hpp"
#else
namespace vemo_googletrans {
// Without the client no translator is ever made; this type only lets the owning pointer be destroyed.
class Translator {};
}  // namespace vemo_googletrans
#endif

namespace vemo_ruva::localization_manager::translator {

using vemo_core::Task;
using vemo_core::Value;

namespace {

constexpr std::string_view PACKAGE = "googletrans";
constexpr std::string_view EXTRAS = "google-translate";

// The constructor's work before the base constructor runs.
std::unique_ptr<vemo_googletrans::Translator> make_client() {
  vemo_core::deprecated<GoogleTranslator>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  vemo_core::check_optional_packages(PACKAGE, EXTRAS);
#ifdef VEMO_WITH_GOOGLETRANS
  return std::make_unique<vemo_googletrans::Translator>();
#else
  // Reached only when a test marks the client present in a build without it.
  throw vemo_core::ImportError("The Google Translate client is not compiled into this build.");
#endif
}

}  // namespace

GoogleTranslator::GoogleTranslator(std::optional<std::string> default_output)
    : GoogleTranslator(make_client(), std::move(default_output)) {}

GoogleTranslator::GoogleTranslator(std::unique_ptr<vemo_googletrans::Translator> client,
                                   std::optional<std::string> default_output)
    : BaseTranslator(std::move(default_output)), translator(std::move(client)) {}

GoogleTranslator::~GoogleTranslator() = default;

Task<Value> GoogleTranslator::_translate(std::string text, std::string target_lang,
                                         std::optional<std::string> origin_lang) {
#ifdef VEMO_WITH_GOOGLETRANS
  if (!translator) throw vemo_core::AttributeError("'NoneType' object has no attribute 'translate'");
  // An empty origin is no origin: the service then detects the language.
  std::optional<std::string> src;
  if (origin_lang && !origin_lang->empty()) src = std::move(origin_lang);
  vemo_googletrans::Translated translated =
      co_await translator->translate(std::move(text), std::move(target_lang), std::move(src));
  co_return Value(std::move(translated.text));
#else
  (void)text;
  (void)target_lang;
  (void)origin_lang;
  throw vemo_core::ImportError("The Google Translate client is not compiled into this build.");
  co_return Value();
#endif
}

}  // namespace vemo_ruva::localization_manager::translator
