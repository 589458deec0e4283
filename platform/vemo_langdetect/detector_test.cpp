/*
 * Runs `detect_langs` and `detect` against the real CLD2 tables: ordinary sentences must get the
 * right tag, text without letters must give no language, and bytes that are not UTF-8 must be
 * refused.
 */
#include "vemo_langdetect/detector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_langdetect {
namespace {

using vemo_testing::message_of;

TEST(Langdetect, NamesTheLanguageOfOrdinaryTexts) {
  struct Case {
    std::string text;
    std::string lang;
  };
  const std::vector<Case> cases = {
      {"Bonjour tout le monde, comment allez-vous aujourd'hui ?", "fr"},
      {"The quick brown fox jumps over the lazy dog near the river bank.", "en"},
      {"Der schnelle braune Fuchs springt über den faulen Hund.", "de"},
      {"这是一个中文句子，用来测试语言识别。", "zh"},
      {"שלום עולם, זה משפט בעברית", "he"},  // CLD2 itself says "iw"
      {"Bonjour", "fr"},                    // short texts get a best-effort answer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect(c.text), c.lang) << c.text;
    const std::vector<Language> langs = detect_langs(c.text);
    ASSERT_FALSE(langs.empty()) << c.text;
    EXPECT_EQ(langs.front().lang, c.lang);
    // Each text is in a single language, so its share must be more than half. The upper bound
    // catches a percentage that was not divided by 100.
    EXPECT_GT(langs.front().prob, 0.5);
    EXPECT_LE(langs.front().prob, 1.0);
  }
}

TEST(Langdetect, ATextWithoutLettersHasNoLanguage) {
  // The same lack of an answer shows in two ways: an empty list from `detect_langs`, an error from
  // `detect`.
  for (const std::string text : {"", "12345 678", "?!... --"}) {
    EXPECT_TRUE(detect_langs(text).empty()) << text;
    EXPECT_EQ(message_of<vemo_core::ValueError>([&] { detect(text); }), "No language could be identified in the text.");
  }
}

TEST(Langdetect, RefusesTextThatIsNotUtf8) {
  // The offset counts from 0: "Bonjour tout le monde " takes bytes 0 to 21, so `\xff` is byte 22.
  // The cut-off sequence at the end is never the one reported.
  const std::string text = "Bonjour tout le monde \xff\xfe et bonne journ\xc3";
  EXPECT_EQ(message_of<vemo_core::ValueError>([&] { detect_langs(text); }),
            "The text is not valid UTF-8 (at byte 22).");
}

}  // namespace
}  // namespace vemo_langdetect
