/*
 * Checks the model-based detector from the prompt it sends to the code or error that comes out of
 * the public calls. Most tests queue a scripted answer on a shared processor, run one detection to
 * its end and compare the result, so no model is contacted. An answer has to be queued before the
 * detection that uses it. The component test goes one layer deeper and scripts only the model
 * invoker, with a real prompt builder and JSON parser above it.
 */
#include "vemo_ruva/localization_manager/lang_detector/lm_based_lang_detector.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_inference/output_parser.hpp"
#include "vemo_inference/prompt_builder.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"
#include "vemo_inference/testing/scripted_request_processor.hpp"

namespace vemo_ruva::localization_manager::lang_detector {
namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;
using vemo_core::ValueError;
using vemo_inference::testing::Scripted;
using vemo_inference::testing::ScriptedLMRequestProcessor;
using vemo_testing::message_of;
using Texts = std::vector<std::string>;

// Gives each test a fresh processor, so queued answers and recorded calls do not carry over
// between tests.
struct LMDetectorTest : ::testing::Test {
  std::shared_ptr<ScriptedLMRequestProcessor> processor = std::make_shared<ScriptedLMRequestProcessor>();

  // The code, or the message of the ValueError.
  std::string detect(LMBasedLangDetector& detector, Scripted answer) {
    // Queued first, because the detection takes its answer while `run` drives the task. One push
    // serves one detection.
    processor->push(std::move(answer));
    try {
      // Goes through the public `detect_language`, so the code check and the fallback to the
      // default are part of what is compared.
      return vemo_testing::run(detector.detect_language("Selamat pagi"));
    } catch (const ValueError& e) {
      // Only a ValueError becomes text. Another exception type escapes and fails the test, which
      // shows that the AttributeError and JSONDecodeError cases were really converted.
      return e.what();
    }
  }
};

// The leading space and the trailing newline would be missing from the recorded prompt if a layer
// between `run` and the processor trimmed the text.
TEST_F(LMDetectorTest, SendsTheUntrimmedTextAsTheOnlyPromptVariable) {
  LMBasedLangDetector detector(processor);
  processor->push(Scripted::reply(Dict{{"lang_id", "id"}}));
  EXPECT_EQ(vemo_testing::run(detector.run({{"text", " Selamat pagi\n"}})), Value("id"));
  const auto calls = processor->calls();
  // A fatal assertion, since the next lines index the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Value(calls[0].prompt_kwargs), Value(Dict{{"text", " Selamat pagi\n"}}));
  EXPECT_FALSE(calls[0].user_multimodal_contents.has_value());
}

// Runs each answer against a detector with a default and one without. The same failure must give
// "en" in the first and a prefixed message in the second, while a valid code ignores the default.
TEST_F(LMDetectorTest, ReplyOutcomes) {
  const std::string failed = "Failed to detect language: ";
  struct Case {
    const char* name;
    Scripted answer;
    std::string with_default;     // default "en"
    std::string without_default;  // no default
  };
  // The codes are matched exactly: "ID" and "id " are refused, not lowered or trimmed to "id". A
  // missing key arrives as None and a number as 7, and both are refused by the same check, whereas
  // a list or a plain text already fails in `_detect_language`.
  const std::vector<Case> cases = {
      {"valid code", Scripted::reply(Dict{{"lang_id", "id"}}), "id", "id"},
      {"key missing", Scripted::reply(Dict{{"language", "id"}}), "en",
       failed + "The detected language None is not a valid ISO 639-1 code."},
      {"capitals", Scripted::reply(Dict{{"lang_id", "ID"}}), "en",
       failed + "The detected language 'ID' is not a valid ISO 639-1 code."},
      {"spaces", Scripted::reply(Dict{{"lang_id", "id "}}), "en",
       failed + "The detected language 'id ' is not a valid ISO 639-1 code."},
      {"number", Scripted::reply(Dict{{"lang_id", 7}}), "en",
       failed + "The detected language 7 is not a valid ISO 639-1 code."},
      {"not a mapping", Scripted::reply(List{"id"}), "en", failed + "'list' object has no attribute 'get'"},
      {"text reply", Scripted::reply("id"), "en", failed + "'str' object has no attribute 'get'"},
      {"process fails", Scripted::raise(vemo_core::JSONDecodeError("Expecting value")), "en",
       failed + "Expecting value"},
  };
  for (const Case& c : cases) {
    LMBasedLangDetector with_default(processor, "en");
    // The answer is passed by copy, so the same case can be queued again for the second detector.
    EXPECT_EQ(detect(with_default, c.answer), c.with_default) << c.name;
    LMBasedLangDetector without_default(processor);
    EXPECT_EQ(detect(without_default, c.answer), c.without_default) << c.name;
  }
}

// Covers a custom key and a None key; in both, "lang_id" has no special standing once another key
// is set.
TEST_F(LMDetectorTest, OnlyTheConfiguredKeyIsRead) {
  LMBasedLangDetector custom(processor, std::nullopt, "code");
  // Both entries are present, so "ms" proves the choice of key. The next reply has only "lang_id",
  // and the lookup under "code" gives None instead of falling back to it.
  EXPECT_EQ(detect(custom, Scripted::reply(Dict{{"code", "ms"}, {"lang_id", "id"}})), "ms");
  EXPECT_EQ(detect(custom, Scripted::reply(Dict{{"lang_id", "id"}})),
            "Failed to detect language: The detected language None is not a valid ISO 639-1 code.");
  // A None key is looked up as such; a JSON reply never holds one.
  LMBasedLangDetector null_key(processor, "en", std::nullopt);
  // The None key misses "lang_id", None is no valid code, and the default answers. The next line
  // builds a mapping by hand with a None key to show that the lookup itself works.
  EXPECT_EQ(detect(null_key, Scripted::reply(Dict{{"lang_id", "id"}})), "en");
  EXPECT_EQ(detect(null_key, Scripted::reply(Dict{{Value(), "id"}})), "id");
}

// The detector has a default on purpose: if the cancellation were handled as a failed detection,
// the call would return "en" and nothing would be thrown.
TEST_F(LMDetectorTest, ACancellationPassesThrough) {
  LMBasedLangDetector detector(processor, "en");
  processor->push(Scripted::raise(std::system_error(asio::error::operation_aborted)));
  EXPECT_THROW(vemo_testing::run(detector.detect_language("x")), std::system_error);
}

// Follows a detection through the assembled parts: the builder fills {text} with "Bonjour", the
// invoker answers raw JSON text, the parser makes a mapping of it and the detector reads "fr".
TEST(LMBasedLangDetector, FromLMComponentsBuildsTheRequestProcessor) {
  auto invoker = std::make_shared<vemo_inference::testing::ScriptedLMInvoker>(
      std::vector<Scripted>{Scripted::reply("{\"lang_id\": \"fr\"}")});
  auto builder = std::make_shared<vemo_inference::PromptBuilder>("Name the language.", "Text: {text}");
  auto parser = std::make_shared<vemo_inference::JSONOutputParser>();
  const auto detector = LMBasedLangDetector::from_lm_components(builder, invoker, parser, {{"default_language", "en"}});
  EXPECT_EQ(detector->default_language, "en");
  EXPECT_EQ(detector->lm_output_key, "lang_id");
  EXPECT_EQ(detector->lm_request_processor->prompt_builder(), builder);
  EXPECT_EQ(vemo_testing::run(detector->run({{"text", "Bonjour"}})), Value("fr"));
  ASSERT_EQ(invoker->calls().size(), 1u);
  EXPECT_EQ(invoker->calls()[0].text(), "Text: Bonjour");

  // The invoker holds a single reply, already used above. That is enough, because from here on
  // detectors are only built, not run.
  const auto null_key = LMBasedLangDetector::from_lm_components(builder, invoker, parser, {{"lm_output_key", Value()}});
  EXPECT_FALSE(null_key->lm_output_key.has_value());

  // The three refusals come from different steps: "xx" is a text and passes the argument reading,
  // so the base constructor raises a ValueError; 5 and "colour" are stopped earlier with a
  // TypeError.
  EXPECT_EQ(message_of<ValueError>([&] {
              LMBasedLangDetector::from_lm_components(builder, invoker, parser, {{"default_language", "xx"}});
            }),
            "The default language 'xx' is not a valid ISO 639-1 code.");
  EXPECT_EQ(message_of<vemo_core::TypeError>([&] {
              LMBasedLangDetector::from_lm_components(builder, invoker, parser, {{"default_language", 5}});
            }),
            "LMBasedLangDetector() argument 'default_language' must be str or None, not int");
  EXPECT_EQ(message_of<vemo_core::TypeError>([&] {
              LMBasedLangDetector::from_lm_components(builder, invoker, parser, {{"colour", "red"}});
            }),
            "LMBasedLangDetector() got an unexpected keyword argument 'colour'");
}

TEST(LMBasedLangDetector, ConstructorIsDeprecated) {
  // Clears the notices recorded so far, because other tests in this program build the same
  // detector and the comparison expects exactly one message.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  LMBasedLangDetector detector(nullptr);
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            Texts{"LMBasedLangDetector is deprecated as of 0.8 and will be removed in 0.9. " +
                  std::string(DEPRECATION_MESSAGE)});
  // A missing request processor is a failed detection like any other.
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(detector.detect_language("x")); }),
            "Failed to detect language: 'NoneType' object has no attribute 'process'");
}

}  // namespace
}  // namespace vemo_ruva::localization_manager::lang_detector
