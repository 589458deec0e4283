/*
 * Turns whatever a concrete detection answers into an accepted language code or a single kind of
 * error. Control runs from `_run`, which checks the named input, to `detect_language`, which
 * awaits the virtual `_detect_language` and judges the result. The one piece of shared state is
 * `default_language`, tested at construction and read again at each fallback.
 */
#include "vemo_ruva/localization_manager/lang_detector/lang_detector.hpp"

#include <exception>
#include <utility>

#include "vemo_core/class_name.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"
#include "vemo_ruva/utils/language.hpp"

namespace vemo_ruva::localization_manager::lang_detector {

using vemo_core::Kwargs;
using vemo_core::Task;
using vemo_core::Value;
using vemo_core::ValueError;

namespace {

// Null and empty both count as unset, so an empty default never becomes an answer.
bool is_set(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }

}  // namespace

BaseLangDetector::BaseLangDetector(std::optional<std::string> default_language_) {
  if (is_set(default_language_) && !utils::is_valid_language_code(*default_language_)) {
    throw ValueError("The default language " + vemo_core::quote_text(*default_language_) +
                     " is not a valid ISO 639-1 code.");
  }
  default_language = std::move(default_language_);
}

Task<Value> BaseLangDetector::_run(Kwargs inputs) {
  const Value* text = inputs.find("text");
  if (text == nullptr || !text->is_str() || vemo_core::is_blank(text->as_str())) {
    throw ValueError("The input kwargs for language detector must include a non-empty `text` key of type `str`.");
  }
  std::string detected = co_await detect_language(text->as_str());
  co_return Value(std::move(detected));
}

Task<std::string> BaseLangDetector::detect_language(std::string text) {
  try {
    Value detected = co_await _detect_language(std::move(text));
    if (utils::is_valid_language_code(detected)) co_return detected.as_str();
    if (is_set(default_language)) co_return *default_language;
    // Raised inside the guarded block on purpose: the caller sees it as the tail of the failure message below.
    throw ValueError("The detected language " + vemo_core::repr(detected) + " is not a valid ISO 639-1 code.");
  } catch (const std::exception& e) {
    // Must come before the default is considered: otherwise a cancelled call with a default would
    // finish as if a language had been detected.
    if (vemo_core::is_cancellation(std::current_exception())) throw;
    if (is_set(default_language)) co_return *default_language;
    // Nesting needs the exception still being handled, so this stays inside the handler. The
    // caught error becomes the cause, and its text the tail of the message.
    std::throw_with_nested(ValueError("Failed to detect language: " + vemo_core::message_text(e)));
  }
}

// The `co_return` after the throw makes this body a coroutine, so the error is raised in the task
// rather than by the plain call.
Task<Value> BaseLangDetector::_detect_language(std::string) {
  throw vemo_core::NotImplementedError("");
  co_return Value();
}

std::string BaseLangDetector::_format_input_event(const Kwargs& input_dict) const {
  return "[Start " + vemo_core::quote_text(vemo_core::class_name(*this)) +
         "] Detecting language for input text: " + vemo_core::repr(input_dict.get("text"));
}

std::string BaseLangDetector::_format_output_event(const Value& output) const {
  return "[Finished " + vemo_core::quote_text(vemo_core::class_name(*this)) +
         "] Successfully detected language: " + vemo_core::repr(output);
}

}  // namespace vemo_ruva::localization_manager::lang_detector
