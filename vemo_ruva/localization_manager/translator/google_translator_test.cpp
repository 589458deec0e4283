/*
 * Checks the Google Translate translator in two settings. With the package marked absent,
 * construction itself must fail; this test is built with or without the client. The others are
 * compiled only with the client and point it at a scripted HTTP service, so that the request
 * targets and the handling of replies can be compared. Replies are queued before the calls that
 * use them.
 */
#include "vemo_ruva/localization_manager/translator/google_translator.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/optional_package.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"

#ifdef VEMO_WITH_GOOGLETRANS
#include "vemo_googletrans/translator.hpp"
#include "vemo_testing/scripted_http_service.hpp"
#endif

namespace vemo_ruva::localization_manager::translator {
namespace {

using vemo_core::Value;
using vemo_core::ValueError;
using vemo_testing::message_of;
using Texts = std::vector<std::string>;

TEST(GoogleTranslator, AMissingClientIsReportedAtConstruction) {
  // Overrides the presence check for this scope, so the test gives the same result in a build that
  // has the client.
  vemo_testing::ScopedOptionalPackage absent("googletrans", false);
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  // The deprecation call precedes the package check in `make_client`, so the warning below is
  // recorded although no translator comes into being.
  const std::string message = message_of<vemo_core::ImportError>([] { GoogleTranslator("fallback"); });
  EXPECT_TRUE(message.starts_with("Package 'googletrans' is not available.")) << message;
  EXPECT_TRUE(message.ends_with("(extra: google-translate).")) << message;
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            Texts{"GoogleTranslator is deprecated as of 0.8 and will be removed in 0.9. " +
                  std::string(DEPRECATION_MESSAGE)});
}

#ifdef VEMO_WITH_GOOGLETRANS
using vemo_testing::HttpAnswer;
using vemo_testing::ScriptedHttpService;

// Owns the service for the length of a test, so it outlives the translators made in the test body.
struct GoogleTranslatorTest : ::testing::Test {
  ScriptedHttpService service;

  std::unique_ptr<GoogleTranslator> make(std::optional<std::string> default_output = std::nullopt) {
    auto translator = std::make_unique<GoogleTranslator>(std::move(default_output));
    // The address is changed after construction and before a translator is handed out, so none of
    // its requests goes to the default endpoint.
    translator->translator->base_url = service.base_url();
    return translator;
  }
};

// Wraps a translation in the nested array the client reads: "Bonjour" gives
// [[["Bonjour","x",null,null,1]],null,"en"]. The text is inserted without JSON escaping, so it
// must hold no quotes or backslashes.
std::string reply_of(const std::string& text) { return R"([[[")" + text + R"(","x",null,null,1]],null,"en"])"; }

// An origin that is left out and one that is empty both produce sl=auto, and "en" produces sl=en.
// The spaces around " Hello " reach the query as %20, so the text is not trimmed on the way.
TEST_F(GoogleTranslatorTest, PassesTheSourceOnlyWhenAnOriginIsGiven) {
  for (int i = 0; i < 3; ++i) service.push(HttpAnswer::json(reply_of("Bonjour")));
  auto translator = make();
  EXPECT_EQ(translator->translator->base_url, service.base_url());
  EXPECT_EQ(vemo_testing::run(translator->run({{"text", "Hello"}, {"target_lang", "fr"}})), Value("Bonjour"));
  EXPECT_EQ(vemo_testing::run(translator->run({{"text", "Hello"}, {"target_lang", "fr"}, {"origin_lang", ""}})),
            Value("Bonjour"));
  EXPECT_EQ(vemo_testing::run(translator->translate(" Hello ", "fr", "en")), Value("Bonjour"));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/translate_a/single?client=gtx&sl=auto&tl=fr&dt=t&q=Hello");
  EXPECT_EQ(requests[1].target, "/translate_a/single?client=gtx&sl=auto&tl=fr&dt=t&q=Hello");
  EXPECT_EQ(requests[2].target, "/translate_a/single?client=gtx&sl=en&tl=fr&dt=t&q=%20Hello%20");
}

// The reply has null where the translated pieces would be, which the client reads as an empty
// text. The default is set so that "fallback" would appear if this were taken for a failure.
TEST_F(GoogleTranslatorTest, AnEmptyTranslationIsAnAnswerNotAFailure) {
  service.push(HttpAnswer::json(R"([null,null,"en"])"));
  auto translator = make("fallback");
  EXPECT_EQ(vemo_testing::run(translator->translate("", "fr")), Value(""));
}

// A 503 status and a reply of the wrong shape are both failures. The three queued answers match
// the three calls in order, the last one going to the translator that has to raise.
TEST_F(GoogleTranslatorTest, ServiceFailuresGiveTheDefaultOrTheFailure) {
  service.push(HttpAnswer::json(R"({"error": "quota"})", 503));
  service.push(HttpAnswer::json(R"({"sentences": []})"));
  service.push(HttpAnswer::json(R"({"sentences": []})"));
  auto with_default = make("fallback");
  EXPECT_EQ(vemo_testing::run(with_default->translate("Hello", "fr")), Value("fallback"));
  EXPECT_EQ(vemo_testing::run(with_default->translate("Hello", "fr")), Value("fallback"));
  auto without_default = make("");
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(without_default->translate("Hello", "fr")); }),
            "The translation process failed with error: ValueError('The translation service sent a reply of an "
            "unexpected shape.')");
  // Moving the same translator to an address that refuses connections makes the failure come
  // before there is a reply. Only the start of the message is compared, which leaves the
  // connection error's own wording open.
  without_default->translator->base_url = vemo_testing::refused_base_url();
  const std::string refused =
      message_of<ValueError>([&] { vemo_testing::run(without_default->translate("Hello", "fr")); });
  EXPECT_TRUE(refused.starts_with("The translation process failed with error: ConnectionError(")) << refused;
}
#endif

}  // namespace
}  // namespace vemo_ruva::localization_manager::translator
