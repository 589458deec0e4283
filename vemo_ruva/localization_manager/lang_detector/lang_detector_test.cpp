/*
 * Drives the base class through two small detectors: one scripted to answer or fail on demand, the
 * other forwarding to the base's own body. Tests set the script and then run the task to its end,
 * through `run` when the input check matters and through `detect_language` when only the judging
 * of the answer does. The recorded texts show whether the detection was reached and with what.
 */
#include "vemo_ruva/localization_manager/lang_detector/lang_detector.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_ruva::localization_manager::lang_detector {
namespace {

using vemo_core::Bytes;
using vemo_core::Kwargs;
using vemo_core::Task;
using vemo_core::Value;
using vemo_core::ValueError;
using vemo_testing::message_of;

// Answers a fixed value, or raises a fixed error, and writes down the texts it was asked about.
class ScriptedDetector : public BaseLangDetector {
 public:
  // In the initializer `answer(std::move(answer))` the outer name is the member and the inner one
  // the parameter, which hides it.
  explicit ScriptedDetector(std::optional<std::string> default_language = std::nullopt, Value answer = "fr")
      : BaseLangDetector(std::move(default_language)), answer(std::move(answer)) {}

  Value answer;
  // Null means no failure; when set, it takes precedence over `answer`.
  std::exception_ptr error;
  std::vector<std::string> texts;

  Task<Value> _detect_language(std::string text) override {
    // Recorded before the error is raised, so a failing detection leaves its text behind too.
    texts.push_back(std::move(text));
    if (error) std::rethrow_exception(error);
    co_return answer;
  }
};

// Only defers to the base's own detection.
class DeferringDetector : public BaseLangDetector {
 public:
  explicit DeferringDetector(std::optional<std::string> default_language = std::nullopt)
      : BaseLangDetector(std::move(default_language)) {}
  Task<Value> _detect_language(std::string text) override {
    // A qualified call reaches the body of the pure virtual method. This override is no coroutine
    // itself: it hands the base's task on unchanged.
    return BaseLangDetector::_detect_language(std::move(text));
  }
};

constexpr const char* NOT_A_TEXT =
    "The input kwargs for language detector must include a non-empty `text` key of type `str`.";

TEST(BaseLangDetector, ConstructorValidatesOnlyANonEmptyDefault) {
  EXPECT_FALSE(ScriptedDetector().default_language.has_value());
  // Empty is stored as empty, not turned into null; the fallback treats the two alike.
  EXPECT_EQ(ScriptedDetector("").default_language, "");
  EXPECT_EQ(ScriptedDetector("en").default_language, "en");
  EXPECT_EQ(message_of<ValueError>([] { ScriptedDetector("english"); }),
            "The default language 'english' is not a valid ISO 639-1 code.");
  // The right letters in capitals are refused, since nothing changes the case before the test.
  EXPECT_EQ(message_of<ValueError>([] { ScriptedDetector("EN"); }),
            "The default language 'EN' is not a valid ISO 639-1 code.");
}

TEST(BaseLangDetector, RunRefusesAMissingMistypedOrBlankText) {
  // In order: no entry, null, bytes, a number, whitespace only, and empty. The middle three fail
  // the type test, the last two the blank test.
  const std::vector<Kwargs> refused = {
      {}, {{"text", Value()}}, {{"text", Bytes("Bonjour")}}, {{"text", 7}}, {{"text", " \n\t\r\n "}}, {{"text", ""}}};
  for (const Kwargs& inputs : refused) {
    // A new detector for each case keeps the record below free of texts from earlier cases.
    ScriptedDetector detector;
    EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(detector.run(inputs)); }), NOT_A_TEXT)
        << vemo_core::repr(inputs.to_dict());
    // The refusal has to come from the input check, before any detection is started.
    EXPECT_TRUE(detector.texts.empty());
  }
}

TEST(BaseLangDetector, RunPassesTheTextUntrimmedAndIgnoresOtherInputs) {
  ScriptedDetector detector;
  // The whitespace around the word counts only for the blank test; the detection still receives
  // it. The extra entry has no effect on the result.
  const Value code = vemo_testing::run(detector.run({{"text", "  Bonjour \n"}, {"event_emitter", 3}}));
  EXPECT_EQ(code, Value("fr"));
  EXPECT_EQ(detector.texts, std::vector<std::string>{"  Bonjour \n"});
}

TEST(BaseLangDetector, DetectionOutcomes) {
  struct Case {
    const char* name;
    Value answer;
    std::optional<std::string> default_language;
    std::string expected;  // the code answered, or the message of the ValueError
    std::string cause;     // the cause's message; empty when a code is answered
  };
  const std::string no_code = "Failed to detect language: The detected language ";
  // For example, " fr " with the default "en" fails validation and gives "en". Without a default
  // it raises the inner message, which is caught and wrapped, so `expected` is the prefixed text
  // and `cause` the bare one. "FR" with an empty default takes the same path, as empty counts as
  // unset.
  const std::vector<Case> cases = {
      {"valid code", "fr", std::nullopt, "fr", ""},
      {"valid code beside a default", "de", "en", "de", ""},
      {"code with spaces, default", " fr ", "en", "en", ""},
      {"code with spaces, no default", " fr ", std::nullopt, no_code + "' fr ' is not a valid ISO 639-1 code.",
       "The detected language ' fr ' is not a valid ISO 639-1 code."},
      {"capitals, empty default", "FR", "", no_code + "'FR' is not a valid ISO 639-1 code.",
       "The detected language 'FR' is not a valid ISO 639-1 code."},
      {"region tag, default", "zh-cn", "en", "en", ""},
      {"null, no default", Value(), std::nullopt, no_code + "None is not a valid ISO 639-1 code.",
       "The detected language None is not a valid ISO 639-1 code."},
      {"number, no default", 42, std::nullopt, no_code + "42 is not a valid ISO 639-1 code.",
       "The detected language 42 is not a valid ISO 639-1 code."},
      {"null, default", Value(), "id", "id", ""},
  };
  for (const Case& c : cases) {
    ScriptedDetector detector(c.default_language, c.answer);
    try {
      EXPECT_EQ(vemo_testing::run(detector.detect_language("text")), c.expected) << c.name;
      // Catches a case that should have failed but answered a code.
      EXPECT_TRUE(c.cause.empty()) << c.name;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected) << c.name;
      const std::exception_ptr cause = vemo_core::cause_of(e);
      // An assertion rather than an expectation, because rethrowing a null exception pointer on
      // the next line would be undefined behaviour.
      ASSERT_TRUE(cause) << c.name;
      EXPECT_EQ(message_of<ValueError>([&] { std::rethrow_exception(cause); }), c.cause) << c.name;
    }
  }
}

TEST(BaseLangDetector, AFailingDetectionGivesTheDefaultOrTheFailureWithItsCause) {
  ScriptedDetector with_default("en");
  with_default.error = std::make_exception_ptr(vemo_core::OSError("service down"));
  EXPECT_EQ(vemo_testing::run(with_default.detect_language("x")), "en");

  // The empty default passes the constructor but offers no fallback, so the failure reaches the
  // caller.
  ScriptedDetector without_default("");
  // The text of a `KeyError` is its key in quoted form, which is why the quotes appear in the
  // message expected below.
  without_default.error = std::make_exception_ptr(vemo_core::KeyError(Value("lang_id")));
  try {
    vemo_testing::run(without_default.detect_language("x"));
    // Without this line the test would pass silently if nothing were raised.
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Failed to detect language: 'lang_id'");
    // The cause keeps its own type, so a caller can still tell a missing key from other failures.
    EXPECT_THROW(std::rethrow_exception(vemo_core::cause_of(e)), vemo_core::KeyError);
  }
}

TEST(BaseLangDetector, TheDefaultIsReadAtEachFallback) {
  ScriptedDetector detector(std::nullopt, "??");
  // Direct assignment bypasses the constructor's test, and the fallback answers the value as it
  // stands.
  detector.default_language = "not even a code";
  EXPECT_EQ(vemo_testing::run(detector.detect_language("x")), "not even a code");
  detector.default_language = "";
  EXPECT_THROW(vemo_testing::run(detector.detect_language("x")), ValueError);
}

TEST(BaseLangDetector, TheBaseDetectionIsNotImplemented) {
  DeferringDetector plain;
  EXPECT_THROW(vemo_testing::run(plain._detect_language("x")), vemo_core::NotImplementedError);
  // The base's error carries no message, so the text ends right after the colon and space.
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(plain.detect_language("x")); }),
            "Failed to detect language: ");
  // Even an unimplemented detection counts as an ordinary failure and is covered by the default.
  DeferringDetector with_default("ms");
  EXPECT_EQ(vemo_testing::run(with_default.detect_language("x")), "ms");
}

TEST(BaseLangDetector, ACancellationIsNeitherTheDefaultNorAFailure) {
  // The default is set on purpose: if cancellation were treated like other errors, this call would
  // answer "en" instead of raising.
  ScriptedDetector detector("en");
  detector.error = std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
  try {
    vemo_testing::run(detector.detect_language("x"));
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
}

TEST(BaseLangDetector, EventTextsNameTheConcreteClass) {
  // Built as the derived type, yet formatted by methods of the base, so the expected name shows
  // that the dynamic type is used.
  const ScriptedDetector detector;
  EXPECT_EQ(detector._format_input_event({{"text", "Bonjour"}}),
            "[Start 'ScriptedDetector'] Detecting language for input text: 'Bonjour'");
  EXPECT_EQ(detector._format_input_event({{"other", "x"}}),
            "[Start 'ScriptedDetector'] Detecting language for input text: None");
  EXPECT_EQ(detector._format_output_event("fr"), "[Finished 'ScriptedDetector'] Successfully detected language: 'fr'");
}

}  // namespace
}  // namespace vemo_ruva::localization_manager::lang_detector
