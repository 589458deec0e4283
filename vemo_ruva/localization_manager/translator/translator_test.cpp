/*
 * Drives the translator base through two small subclasses: one answers or fails as scripted and
 * records its calls, the other falls back on the base's own `_translate`. The tests follow a
 * request from the named inputs through the code checks to the answer, the default output or the
 * wrapped failure. Many translators here are built with the default "fallback", so that an error
 * wrongly replaced by the default would show up as an answer. The recorded calls show whether a
 * request got as far as the translation and in what form.
 */
#include "vemo_ruva/localization_manager/translator/translator.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_ruva::localization_manager::translator {
namespace {

using vemo_core::Kwargs;
using vemo_core::Task;
using vemo_core::Value;
using vemo_core::ValueError;
using vemo_testing::message_of;

// The arguments of one `_translate` call as they arrived. The origin stays optional so that a test
// can tell null from an empty text.
struct Call {
  std::string text;
  std::string target_lang;
  std::optional<std::string> origin_lang;
};

// Answers a fixed value, or raises a fixed error, and writes down each call.
class ScriptedTranslator : public BaseTranslator {
 public:
  // The default answer is a text unlike any input used here, so an echoed input could not pass for
  // a translation.
  explicit ScriptedTranslator(std::optional<std::string> default_output = std::nullopt, Value answer = "Bonjour")
      : BaseTranslator(std::move(default_output)), answer(std::move(answer)) {}

  Value answer;
  // Null means that the call succeeds with `answer`; once set, each later call fails with this
  // same error.
  std::exception_ptr error;
  std::vector<Call> calls;

  Task<Value> _translate(std::string text, std::string target_lang, std::optional<std::string> origin_lang) override {
    // Recorded before the error is raised, so a failing call is counted too. An empty `calls`
    // therefore means that the translation was never started.
    calls.push_back({std::move(text), std::move(target_lang), std::move(origin_lang)});
    if (error) std::rethrow_exception(error);
    co_return answer;
  }
};

// Only defers to the base's own translation.
class DeferringTranslator : public BaseTranslator {
 public:
  explicit DeferringTranslator(std::optional<std::string> default_output = std::nullopt)
      : BaseTranslator(std::move(default_output)) {}
  Task<Value> _translate(std::string text, std::string target_lang, std::optional<std::string> origin_lang) override {
    // Hands back the base's task without awaiting it, so the base's error surfaces only where
    // `translate_checked` awaits the task.
    return BaseTranslator::_translate(std::move(text), std::move(target_lang), std::move(origin_lang));
  }
};

// The message for a rejected input, which differs between the two keys only in the name it quotes.
std::string missing(const char* key) {
  return std::string("The input kwargs for translator must include a non-empty `") + key + "` key of type `str`.";
}

// Covers the order of the checks as well as their messages: when several inputs are wrong, the
// first one tested decides which error is raised.
TEST(BaseTranslator, RunChecksTextThenTarget) {
  struct Case {
    Kwargs inputs;
    std::string message;
  };
  // The second case has no text and a numeric target, and the text is reported. ' fr ' is not
  // blank, so it passes the input check and then fails as a code, being compared untrimmed. The
  // last case has two bad codes and reports the target.
  const std::vector<Case> cases = {
      {{}, missing("text")},
      {{{"target_lang", 5}}, missing("text")},
      {{{"text", "   "}, {"target_lang", "fr"}}, missing("text")},
      {{{"text", Value()}, {"target_lang", "fr"}}, missing("text")},
      {{{"text", vemo_core::Bytes("Hi")}, {"target_lang", "fr"}}, missing("text")},
      {{{"text", "Hello"}}, missing("target_lang")},
      {{{"text", "Hello"}, {"target_lang", 5}}, missing("target_lang")},
      {{{"text", "Hello"}, {"target_lang", " \n"}}, missing("target_lang")},
      {{{"text", "Hello"}, {"target_lang", " fr "}}, "The target language ' fr ' is not a valid ISO 639-1 code."},
      {{{"text", "Hello"}, {"target_lang", "fr"}, {"origin_lang", 5}},
       "The origin language 5 is not a valid ISO 639-1 code."},
      {{{"text", "Hello"}, {"target_lang", "xx"}, {"origin_lang", 5}},
       "The target language 'xx' is not a valid ISO 639-1 code."},
  };
  for (const Case& c : cases) {
    ScriptedTranslator translator("fallback");
    // With "fallback" set, an input error treated as a failed translation would give an answer
    // here and no `ValueError`.
    EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(translator.run(c.inputs)); }), c.message)
        << vemo_core::repr(c.inputs.to_dict());
    // Each rejection must come before `_translate` is reached.
    EXPECT_TRUE(translator.calls.empty());
  }
}

// The four runs differ in their origin: absent, None, empty and "en". The first also carries an
// unrelated input, which must not disturb the call.
TEST(BaseTranslator, RunHandsOnTheInputsUnchanged) {
  ScriptedTranslator translator;
  EXPECT_EQ(vemo_testing::run(translator.run({{"text", "  Hello "}, {"target_lang", "fr"}, {"event_emitter", 1}})),
            Value("Bonjour"));
  EXPECT_EQ(vemo_testing::run(translator.run({{"text", "Hello"}, {"target_lang", "fr"}, {"origin_lang", Value()}})),
            Value("Bonjour"));
  EXPECT_EQ(vemo_testing::run(translator.run({{"text", "Hello"}, {"target_lang", "fr"}, {"origin_lang", ""}})),
            Value("Bonjour"));
  EXPECT_EQ(vemo_testing::run(translator.run({{"text", "Hello"}, {"target_lang", "fr"}, {"origin_lang", "en"}})),
            Value("Bonjour"));
  ASSERT_EQ(translator.calls.size(), 4u);
  // The blank test only looks at the text; the surrounding spaces reach the translator.
  EXPECT_EQ(translator.calls[0].text, "  Hello ");
  EXPECT_FALSE(translator.calls[0].origin_lang.has_value());
  // An explicit None arrives as null, just like the absent origin of the first run.
  EXPECT_FALSE(translator.calls[1].origin_lang.has_value());
  // An empty origin skips the code check but is still handed on as an empty text.
  EXPECT_EQ(translator.calls[2].origin_lang, "");
  EXPECT_EQ(translator.calls[3].origin_lang, "en");
  EXPECT_EQ(translator.calls[3].target_lang, "fr");
}

// Calls `translate` directly, so the code checks are shown to hold without `run` in front of them.
TEST(BaseTranslator, InvalidCodesRaiseEvenWithADefaultOutput) {
  ScriptedTranslator translator("fallback");
  // Codes are case-sensitive: 'fr' is accepted elsewhere in these tests, 'FR' is not.
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(translator.translate("Hi", "FR")); }),
            "The target language 'FR' is not a valid ISO 639-1 code.");
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(translator.translate("Hi", "fr", "english")); }),
            "The origin language 'english' is not a valid ISO 639-1 code.");
  // The apostrophe makes the quoted form switch to double quotes.
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(translator.translate("Hi", "fr", "it's")); }),
            "The origin language \"it's\" is not a valid ISO 639-1 code.");
  EXPECT_TRUE(translator.calls.empty());
}

TEST(BaseTranslator, TheResultIsNeverReplacedByTheDefault) {
  // An empty text, None and a number could each be mistaken for a missing translation. The default
  // is for raised errors alone, so each must come back as it is.
  for (const Value& result : {Value(""), Value(), Value(42)}) {
    ScriptedTranslator translator("fallback", result);
    EXPECT_EQ(vemo_testing::run(translator.translate("Hi", "fr")), result) << vemo_core::repr(result);
  }
}

TEST(BaseTranslator, AFailureGivesTheDefaultOrTheFailureWithItsCause) {
  struct Case {
    std::optional<std::string> default_output;
    std::exception_ptr error;
    // One field serves both outcomes, since a case either answers or raises.
    std::string expected;  // the answer, or the failure's message
  };
  // The third case has an empty default, which counts as none, so the failure is raised and not
  // answered with an empty text.
  const std::vector<Case> cases = {
      {"fallback", std::make_exception_ptr(vemo_core::OSError("service down")), "fallback"},
      {std::nullopt, std::make_exception_ptr(vemo_core::OSError("service down")),
       "The translation process failed with error: OSError('service down')"},
      {"", std::make_exception_ptr(ValueError("it's gone")),
       "The translation process failed with error: ValueError(\"it's gone\")"},
      {std::nullopt, std::make_exception_ptr(vemo_core::KeyError(Value("text"))),
       "The translation process failed with error: KeyError('text')"},
  };
  for (const Case& c : cases) {
    ScriptedTranslator translator(c.default_output);
    translator.error = c.error;
    try {
      // A case meant to raise cannot slip through by answering: the answer would be compared with
      // the error message and differ.
      EXPECT_EQ(vemo_testing::run(translator.translate("Hi", "fr")), Value(c.expected));
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
      // The original error has to stay reachable behind the wrapping `ValueError`.
      EXPECT_EQ(vemo_core::cause_of(e) != nullptr, true);
    }
  }
  // The base's own `_translate` fails like any other: it is wrapped without a default and replaced
  // with one.
  DeferringTranslator plain;
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(plain.translate("Hi", "fr")); }),
            "The translation process failed with error: NotImplementedError()");
  DeferringTranslator with_default("fallback");
  EXPECT_EQ(vemo_testing::run(with_default.translate("Hi", "fr")), Value("fallback"));
  // The default is read when the failure is handled, so a change after construction takes effect
  // on the next call.
  with_default.default_output = "later";
  EXPECT_EQ(vemo_testing::run(with_default.translate("Hi", "fr")), Value("later"));
}

TEST(BaseTranslator, ACancellationPassesThrough) {
  ScriptedTranslator translator("fallback");
  // An aborted asio operation counts as a cancellation. The default is set on purpose: were the
  // error handled as a failure, the call would answer "fallback" and raise nothing.
  translator.error = std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
  EXPECT_THROW(vemo_testing::run(translator.translate("Hi", "fr")), std::system_error);
}

// The three inputs cover an absent origin, an origin of None, and a missing text and target. Only
// the absent origin gets the `unknown` placeholder.
TEST(BaseTranslator, EventTexts) {
  const ScriptedTranslator translator;
  EXPECT_EQ(translator._format_input_event({{"text", "Hello"}, {"target_lang", "fr"}}),
            "[Start 'ScriptedTranslator'] Translating text: 'Hello' from '`unknown`' to 'fr'");
  EXPECT_EQ(translator._format_input_event({{"text", "Hello"}, {"origin_lang", Value()}, {"target_lang", "fr"}}),
            "[Start 'ScriptedTranslator'] Translating text: 'Hello' from None to 'fr'");
  EXPECT_EQ(translator._format_input_event({{"origin_lang", "en"}}),
            "[Start 'ScriptedTranslator'] Translating text: None from 'en' to None");
  EXPECT_EQ(translator._format_output_event("Bonjour"),
            "[Finished 'ScriptedTranslator'] Successfully translated text: 'Bonjour'");
}

}  // namespace
}  // namespace vemo_ruva::localization_manager::translator
