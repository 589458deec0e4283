/*
 * Connects the compiled-in identifier to the base class as a replaceable callable. Construction
 * announces the deprecation, checks that the package is present, obtains the callable and only
 * then lets the base test the default language. Each detection afterwards is one direct call of
 * that callable, whose tag the base judges.
 */
#include "vemo_ruva/localization_manager/lang_detector/langdetect_lang_detector.hpp"

#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/optional_packages.hpp"

#ifdef VEMO_WITH_CLD2
#include "vemo_langdetect/detector.hpp"
#endif

namespace vemo_ruva::localization_manager::lang_detector {

using vemo_core::Task;
using vemo_core::Value;

namespace {

constexpr std::string_view PACKAGE = "langdetect";

// The constructor's work before the base constructor may test the default language.
LangdetectLangDetector::Detector load_identifier() {
  // Comes before the presence check, so the notice is given even when construction then fails.
  vemo_core::deprecated<LangdetectLangDetector>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  vemo_core::check_optional_packages(PACKAGE, PACKAGE);
#ifdef VEMO_WITH_CLD2
  return [](std::string_view text) { return vemo_langdetect::detect(text); };
#else
  // Reached only when a test marks the identifier present in a build without it.
  throw vemo_core::ImportError("The language identifier is not compiled into this build.");
#endif
}

}  // namespace

// `load_identifier()` is an argument of the delegated constructor, so it finishes before the base
// constructor runs.
LangdetectLangDetector::LangdetectLangDetector(std::optional<std::string> default_language)
    : LangdetectLangDetector(load_identifier(), std::move(default_language)) {}

LangdetectLangDetector::LangdetectLangDetector(Detector loaded, std::optional<std::string> default_language)
    : BaseLangDetector(std::move(default_language)), detector(std::move(loaded)) {}

Task<Value> LangdetectLangDetector::_detect_language(std::string text) {
  // An emptied callable is reported here, inside the task, so `detect_language` can still answer
  // the default.
  if (!detector) throw vemo_core::TypeError("'NoneType' object is not callable");
  co_return Value(detector(text));
}

}  // namespace vemo_ruva::localization_manager::lang_detector
