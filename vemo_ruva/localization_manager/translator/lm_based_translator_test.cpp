/*
 * Checks the model-based translator from the prompt variables it sends to the value or error that
 * comes back. Most tests queue scripted answers on a shared processor and drive one call at a time
 * to its end. Calls through `run` and `translate` include the base's fallback and error wrapping,
 * while direct `_translate` calls show the bare errors. The component test replaces only the model
 * invoker and keeps the prompt builder and the JSON parser real.
 */
#include "vemo_ruva/localization_manager/translator/lm_based_translator.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/output_parser.hpp"
#include "vemo_inference/prompt_builder.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"
#include "vemo_inference/testing/scripted_request_processor.hpp"

namespace vemo_ruva::localization_manager::translator {
namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;
using vemo_core::ValueError;
using vemo_inference::testing::Scripted;
using vemo_inference::testing::ScriptedLMRequestProcessor;
using vemo_testing::message_of;
using Texts = std::vector<std::string>;

// A new processor for each test keeps the queue and the call count separate, which the test
// expecting no calls depends on.
struct LMTranslatorTest : ::testing::Test {
  std::shared_ptr<ScriptedLMRequestProcessor> processor = std::make_shared<ScriptedLMRequestProcessor>();
};

// Sends one request with an origin and one without. The codes must arrive as names ("fr" as
// French, "de" as German), the absent origin as "-", and the leading space of the first text must
// survive.
TEST_F(LMTranslatorTest, SendsTheTextAndTheLanguageNames) {
  processor->push(Scripted::reply(Dict{{"translated_text", "Bonjour"}}));
  processor->push(Scripted::reply(Dict{{"translated_text", "Hallo"}}));
  LMBasedTranslator translator(processor);
  EXPECT_EQ(vemo_testing::run(translator.run({{"text", " Hello"}, {"target_lang", "fr"}, {"origin_lang", "en"}})),
            Value("Bonjour"));
  EXPECT_EQ(vemo_testing::run(translator.translate("Hello", "de")), Value("Hallo"));
  const auto calls = processor->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The entries in this order: text, origin, target.
  EXPECT_EQ(vemo_core::repr(calls[0].prompt_kwargs),
            "{'text': ' Hello', 'origin_lang': 'English', 'target_lang': 'French'}");
  EXPECT_EQ(vemo_core::repr(calls[1].prompt_kwargs), "{'text': 'Hello', 'origin_lang': '-', 'target_lang': 'German'}");
}

// Shows that a reply of mapping kind counts as an answer whatever its entry holds.
TEST_F(LMTranslatorTest, TheReplyEntryIsAnsweredUnchanged) {
  struct Case {
    const char* name;
    Value reply;
    Value expected;
  };
  // A missing key gives None, an empty text stays empty and a list stays a list. Each translator
  // below has the default "fallback", which would show up if one of these were treated as a
  // failure.
  const std::vector<Case> cases = {
      {"missing key", Dict{{"translation", "Bonjour"}}, Value()},
      {"empty text", Dict{{"translated_text", ""}}, ""},
      {"another kind", Dict{{"translated_text", List{"Bonjour"}}}, List{"Bonjour"}},
  };
  for (const Case& c : cases) {
    processor->push(Scripted::reply(c.reply));
    LMBasedTranslator translator(processor, "fallback");
    EXPECT_EQ(vemo_testing::run(translator.translate("Hello", "fr")), c.expected) << c.name;
  }
  // Both keys are present, so "Bonjour" proves that only the configured one is read.
  processor->push(Scripted::reply(Dict{{"out", "Bonjour"}, {"translated_text", "no"}}));
  LMBasedTranslator custom(processor, std::nullopt, "out");
  EXPECT_EQ(vemo_testing::run(custom.translate("Hello", "fr")), Value("Bonjour"));
}

// Follows a reply of the wrong kind and a processor error through `translate`, first without a
// default and then with one.
TEST_F(LMTranslatorTest, FailuresMeetTheFallback) {
  LMBasedTranslator translator(processor);
  processor->push(Scripted::reply(List{"Bonjour"}));
  // The wrapped message holds the printed form of the original error. Its text contains single
  // quotes, so that form is enclosed in double quotes, unlike the OSError below.
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(translator.translate("Hello", "fr")); }),
            "The translation process failed with error: AttributeError(\"'list' object has no attribute 'get'\")");
  processor->push(Scripted::raise(vemo_core::OSError("Gemini API answered 503")));
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(translator.translate("Hello", "fr")); }),
            "The translation process failed with error: OSError('Gemini API answered 503')");
  // Set on the existing translator: the default is read when a call fails, not fixed at
  // construction, so the same error now gives "fallback".
  translator.default_output = "fallback";
  processor->push(Scripted::raise(vemo_core::OSError("Gemini API answered 503")));
  EXPECT_EQ(vemo_testing::run(translator.translate("Hello", "fr")), Value("fallback"));
}

// The calls narrow the order down. With an empty target and a bad origin the target is reported;
// with two unknown codes the origin 'zz' is; without an origin the target 'yy' is.
TEST_F(LMTranslatorTest, DirectCallsCheckTheTargetFirstAndTheOriginBeforeTheTarget) {
  LMBasedTranslator translator(processor);
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(translator._translate("Hello", "", "zz")); }),
            "The target language must be specified.");
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(translator._translate("Hello", "yy", "zz")); }),
            "Invalid ISO 639-1 code: 'zz'");
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(translator._translate("Hello", "yy", "")); }),
            "Invalid ISO 639-1 code: 'yy'");
  // No answer was queued and no call recorded, so the three errors arise before the processor is
  // asked.
  EXPECT_EQ(processor->call_count(), 0u);
}

// The template uses the three prompt variables, so "From English to French: Hello" shows that the
// names the translator sets match the placeholders the builder fills.
TEST(LMBasedTranslator, FromLMComponentsBuildsTheRequestProcessor) {
  auto invoker = std::make_shared<vemo_inference::testing::ScriptedLMInvoker>(
      std::vector<Scripted>{Scripted::reply("{\"translated_text\": \"Bonjour\"}")});
  auto builder =
      std::make_shared<vemo_inference::PromptBuilder>("Translate.", "From {origin_lang} to {target_lang}: {text}");
  auto parser = std::make_shared<vemo_inference::JSONOutputParser>();
  const auto translator = LMBasedTranslator::from_lm_components(builder, invoker, parser, {{"default_output", "?"}});
  EXPECT_EQ(translator->default_output, "?");
  EXPECT_EQ(translator->lm_output_key, "translated_text");
  EXPECT_EQ(vemo_testing::run(translator->translate("Hello", "fr", "en")), Value("Bonjour"));
  ASSERT_EQ(invoker->calls().size(), 1u);
  EXPECT_EQ(invoker->calls()[0].text(), "From English to French: Hello");
  // The refusal comes while the arguments are read, before a translator is built. The language
  // detector accepts None for the same name.
  EXPECT_EQ(message_of<vemo_core::TypeError>([&] {
              LMBasedTranslator::from_lm_components(builder, invoker, parser, {{"lm_output_key", Value()}});
            }),
            "LMBasedTranslator() argument 'lm_output_key' must be str, not NoneType");
}

TEST(LMBasedTranslator, ConstructorIsDeprecated) {
  // Other tests here build this translator too, so the recorded notices are cleared before the
  // single expected message is captured.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  // A null processor is enough, since construction does not use it.
  LMBasedTranslator translator(nullptr);
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            Texts{"LMBasedTranslator is deprecated as of 0.8 and will be removed in 0.9. " +
                  std::string(DEPRECATION_MESSAGE)});
}

}  // namespace
}  // namespace vemo_ruva::localization_manager::translator
