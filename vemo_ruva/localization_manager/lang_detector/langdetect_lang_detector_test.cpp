/*
 * Checks the order of the constructor's steps and the path of a tag from the identifier to the
 * caller. Presence of the package is simulated for the length of a test, and a lambda stands in
 * for the identifier where the exact tag matters. The tests with real texts are built only when
 * the identifier is compiled in.
 */
#include "vemo_ruva/localization_manager/lang_detector/langdetect_lang_detector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/optional_package.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/optional_packages.hpp"

namespace vemo_ruva::localization_manager::lang_detector {
namespace {

using vemo_core::Value;
using vemo_core::ValueError;
using vemo_testing::message_of;
using Texts = std::vector<std::string>;

TEST(LangdetectLangDetector, AMissingIdentifierIsReportedBeforeAnInvalidDefault) {
  vemo_testing::ScopedOptionalPackage absent("langdetect", false);
  // The default is invalid as well, so getting an `ImportError` rather than a `ValueError` proves
  // which check runs first.
  const std::string message = message_of<vemo_core::ImportError>([] { LangdetectLangDetector("not-a-code"); });
  EXPECT_TRUE(message.starts_with("Package 'langdetect' is not available.")) << message;
  EXPECT_TRUE(message.ends_with("(extra: langdetect).")) << message;
}

TEST(LangdetectLangDetector, PassesTheTextUnchangedAndJudgesTheTagAsGiven) {
  vemo_testing::ScopedOptionalPackage present("langdetect", true);
  if (!vemo_core::optional_package_available("langdetect")) GTEST_SKIP();
  std::vector<std::string> seen;
  std::string tag = "fr";
  LangdetectLangDetector detector;
  // Replaces the loaded identifier after construction. The lambda captures by reference, so
  // assigning `tag` later changes the next answer.
  detector.detector = [&](std::string_view text) {
    seen.emplace_back(text);
    return tag;
  };
  EXPECT_EQ(vemo_testing::run(detector.run({{"text", "  Bonjour  "}})), Value("fr"));
  EXPECT_EQ(seen, Texts{"  Bonjour  "});

  tag = "zh-Hant";  // a region-qualified tag is not cut down to its language
  EXPECT_EQ(message_of<ValueError>([&] { vemo_testing::run(detector.detect_language("x")); }),
            "Failed to detect language: The detected language 'zh-Hant' is not a valid ISO 639-1 code.");
  // The same tag now leads to the default; "zh" comes from this assignment, not from shortening
  // "zh-Hant".
  detector.default_language = "zh";
  EXPECT_EQ(vemo_testing::run(detector.detect_language("x")), "zh");
}

#ifdef VEMO_WITH_CLD2
TEST(LangdetectLangDetector, DetectsWithTheCompiledInIdentifier) {
  LangdetectLangDetector detector;
  EXPECT_EQ(vemo_testing::run(detector.run({{"text", "Bonjour tout le monde, comment allez-vous ?"}})), Value("fr"));
  EXPECT_EQ(vemo_testing::run(detector.detect_language("The weather is lovely today, let us go outside.")), "en");
  // A text without letters is the identifier's error, which the base words or replaces by the default.
  EXPECT_EQ(message_of<ValueError>([&] {
              // Digits are not blank, so the input check accepts them and the error comes from the
              // detection.
              vemo_testing::run(detector.run({{"text", "12345"}}));
            }),
            "Failed to detect language: No language could be identified in the text.");
  detector.default_language = "en";
  EXPECT_EQ(vemo_testing::run(detector.run({{"text", "12345"}})), Value("en"));
  // Two lowercase letters are not enough: the test is for a known code, not for its shape.
  EXPECT_EQ(message_of<ValueError>([] { LangdetectLangDetector("xx"); }),
            "The default language 'xx' is not a valid ISO 639-1 code.");
}
#endif

TEST(LangdetectLangDetector, ConstructorIsDeprecated) {
  vemo_testing::ScopedOptionalPackage absent("langdetect", false);
  // Clears what earlier constructions of the class may have left behind, so that the notice is
  // given again here.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  // The capture is already active, and construction fails at the presence check, after the notice.
  EXPECT_THROW(LangdetectLangDetector(), vemo_core::ImportError);
  // Compares the whole list, so a second notice would fail the test as surely as none.
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            Texts{"LangdetectLangDetector is deprecated as of 0.8 and will be removed in 0.9. " +
                  std::string(DEPRECATION_MESSAGE)});
}

}  // namespace
}  // namespace vemo_ruva::localization_manager::lang_detector
