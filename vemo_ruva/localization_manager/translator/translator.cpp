/*
 * Runs a translation through nested stages: `_run` tests the named inputs and turns them into
 * typed arguments, `translate` checks the language codes, and `translate_checked` awaits the
 * concrete `_translate` and deals with its failure. The input and code checks sit outside the only
 * try block, so their errors reach the caller even when a default output is set. The event texts
 * are built separately, straight from the named inputs or the result.
 */
#include "vemo_ruva/localization_manager/translator/translator.hpp"

#include <exception>
#include <utility>

#include "vemo_core/class_name.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"
#include "vemo_ruva/utils/language.hpp"

namespace vemo_ruva::localization_manager::translator {

using vemo_core::Kwargs;
using vemo_core::Task;
using vemo_core::Value;
using vemo_core::ValueError;

namespace {

// A null or empty origin counts as left out and skips the code check. Any other value counts as
// given, so the number 5 or a single space goes on to be checked.
bool is_given(const Value& code) { return !code.is_none() && !(code.is_str() && code.as_str().empty()); }

// The code checks of `translate`, on the values as a caller gave them: `run` hands on an origin of any kind.
void check_codes(const Value& target_lang, const Value& origin_lang) {
  if (!utils::is_valid_language_code(target_lang)) {
    throw ValueError("The target language " + vemo_core::repr(target_lang) + " is not a valid ISO 639-1 code.");
  }
  if (is_given(origin_lang) && !utils::is_valid_language_code(origin_lang)) {
    throw ValueError("The origin language " + vemo_core::repr(origin_lang) + " is not a valid ISO 639-1 code.");
  }
}

// Kind('message'), or Kind() for an error without a message.
std::string failure_text(const std::exception& e) {
  // The test for an empty message makes `NotImplementedError("")` read `NotImplementedError()`,
  // with no empty quotes inside the brackets.
  if (vemo_core::message_text(e).empty()) return vemo_core::error_kind(e) + "()";
  return vemo_core::error_repr(e);
}

}  // namespace

BaseTranslator::BaseTranslator(std::optional<std::string> default_output_)
    : default_output(std::move(default_output_)) {}

Task<Value> BaseTranslator::_run(Kwargs inputs) {
  for (const char* key : {"text", "target_lang"}) {
    const Value* given = inputs.find(key);
    if (given == nullptr || !given->is_str() || vemo_core::is_blank(given->as_str())) {
      throw ValueError(std::string("The input kwargs for translator must include a non-empty `") + key +
                       "` key of type `str`.");
    }
  }
  std::string text = inputs.at("text").as_str();
  std::string target_lang = inputs.at("target_lang").as_str();
  // A missing origin reads as None here, so an absent key and an explicit None take the same path
  // below.
  const Value origin = inputs.get("origin_lang");
  // An origin of another kind is never a valid code: it fails the checks of `translate` as it would there.
  if (!origin.is_none() && !origin.is_str()) check_codes(Value(target_lang), origin);
  std::optional<std::string> origin_lang;
  // An empty text stays an empty text and does not become null, so `_translate` can tell the two
  // apart.
  if (origin.is_str()) origin_lang = origin.as_str();
  Value translated = co_await translate(std::move(text), std::move(target_lang), std::move(origin_lang));
  co_return translated;
}

Task<Value> BaseTranslator::translate(std::string text, std::string target_lang,
                                      std::optional<std::string> origin_lang) {
  check_codes(Value(target_lang), Value(origin_lang));
  Value translated = co_await translate_checked(std::move(text), std::move(target_lang), std::move(origin_lang));
  co_return translated;
}

Task<Value> BaseTranslator::translate_checked(std::string text, std::string target_lang,
                                              std::optional<std::string> origin_lang) {
  try {
    // The await has to stay inside the try block: handing the task back unawaited would let its
    // failure escape the handler.
    Value translated = co_await _translate(std::move(text), std::move(target_lang), std::move(origin_lang));
    co_return translated;
  } catch (const std::exception& e) {
    // Tested before the default output, which would otherwise turn a cancelled call into an
    // ordinary answer.
    if (vemo_core::is_cancellation(std::current_exception())) throw;
    if (default_output && !default_output->empty()) co_return Value(*default_output);
    // Must run inside the handler: it attaches the exception being handled to the new `ValueError`
    // as its cause.
    std::throw_with_nested(ValueError("The translation process failed with error: " + failure_text(e)));
  }
}

Task<Value> BaseTranslator::_translate(std::string, std::string, std::optional<std::string>) {
  throw vemo_core::NotImplementedError("");
  // Makes this body a coroutine, so the error above travels in the task and surfaces when it is
  // awaited.
  co_return Value();
}

std::string BaseTranslator::_format_input_event(const Kwargs& input_dict) const {
  // `find` tells a missing origin from one that is None, which `get` would merge.
  const Value* origin = input_dict.find("origin_lang");
  return "[Start " + vemo_core::quote_text(vemo_core::class_name(*this)) +
         "] Translating text: " + vemo_core::repr(input_dict.get("text")) + " from " +
         (origin != nullptr ? vemo_core::repr(*origin) : vemo_core::quote_text("`unknown`")) + " to " +
         vemo_core::repr(input_dict.get("target_lang"));
}

std::string BaseTranslator::_format_output_event(const Value& output) const {
  return "[Finished " + vemo_core::quote_text(vemo_core::class_name(*this)) +
         "] Successfully translated text: " + vemo_core::repr(output);
}

}  // namespace vemo_ruva::localization_manager::translator
