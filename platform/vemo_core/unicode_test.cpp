#include "vemo_core/unicode.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vemo_core {
namespace {

// The input in a heap block of exactly its size: a std::string keeps a NUL after its bytes, which would hide a read
// one past the end from the address sanitizer.
class Exact {
 public:
  explicit Exact(std::string_view text) : bytes_(new char[text.size()]), size_(text.size()) {
    if (size_ != 0) std::memcpy(bytes_.get(), text.data(), size_);
  }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

TEST(Utf8, InvalidBytesDecodeOneByOneAsReplacement) {
  struct Case {
    std::string_view text;
    std::u32string code_points;
    bool valid;
  };
  const Case cases[] = {
      {"", U"", true},
      {"a\u00e9\u20ac\U0001F600", U"a\u00e9\u20ac\U0001F600", true},
      {"\xEF\xBF\xBD", U"\uFFFD", true},  // a literal U+FFFD is valid
      {"\x80", U"\uFFFD", false},
      {"ab\xE2\x82", U"ab\uFFFD\uFFFD", false},                  // truncated at the end
      {"\xE2\x82x", U"\uFFFD\uFFFDx", false},                    // truncated before a byte that is no continuation
      {"\xC0\xAF", U"\uFFFD\uFFFD", false},                      // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    const Exact text(c.text);
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(to_code_points(text.view()), c.code_points);
    EXPECT_EQ(code_point_count(text.view()), c.code_points.size());
    EXPECT_EQ(is_valid_utf8(text.view()), c.valid);
    if (c.valid) {
      EXPECT_EQ(from_code_points(c.code_points), c.text);
    }
  }
  // Long ASCII runs are counted by the word; what lies between them still follows the rule above.
  const std::string run(40, 'a');
  for (const std::string& text : {"abcdefgh\x80" + run + "\xE2\x82" + run, "\u00e9" + run + "\u00e9", run + "\xC0"}) {
    EXPECT_EQ(code_point_count(text), to_code_points(text).size());
  }
  EXPECT_EQ(from_code_points(U"\U0010FFFF"), "\xF4\x8F\xBF\xBF");
  const char32_t out_of_range[] = {0xD800, 0x110000};
  EXPECT_EQ(from_code_points({out_of_range, 2}), "\uFFFD\uFFFD");
}

TEST(CharacterClasses, FollowTheUnicodeProperties) {
  struct Case {
    char32_t cp;
    bool space, alnum, word, decimal, cased, printable;
  };
  // Columns: space, alnum, word, decimal, cased, printable.
  const Case cases[] = {
      {U' ', true, false, false, false, false, true},        // space
      {U'\t', true, false, false, false, false, false},      // tab
      {U'\r', true, false, false, false, false, false},      // carriage return
      {0x1C, true, false, false, false, false, false},       // file separator
      {0x1F, true, false, false, false, false, false},       // unit separator
      {U'a', false, true, true, false, true, true},          // a
      {U'Z', false, true, true, false, true, true},          // Z
      {U'5', false, true, true, true, false, true},          // 5
      {U'_', false, false, true, false, false, true},        // underscore
      {U'-', false, false, false, false, false, true},       // hyphen-minus
      {0x85, true, false, false, false, false, false},       // next line
      {0xA0, true, false, false, false, false, false},       // no-break space
      {0x1680, true, false, false, false, false, false},     // ogham space mark
      {0x2000, true, false, false, false, false, false},     // en quad
      {0x200A, true, false, false, false, false, false},     // hair space
      {0x2028, true, false, false, false, false, false},     // line separator
      {0x2029, true, false, false, false, false, false},     // paragraph separator
      {0x202F, true, false, false, false, false, false},     // narrow no-break space
      {0x205F, true, false, false, false, false, false},     // medium mathematical space
      {0x3000, true, false, false, false, false, false},     // ideographic space
      {0x200B, false, false, false, false, false, false},    // zero-width space
      {0xFEFF, false, false, false, false, false, false},    // byte order mark
      {0x180E, false, false, false, false, false, false},    // Mongolian vowel separator, a format character
      {0xE9, false, true, true, false, true, true},          // é
      {0x01C5, false, true, true, false, true, true},        // ǅ, title-case letter
      {0x02B0, false, true, true, false, true, true},        // ʰ, modifier letter, Other_Lowercase
      {0x4E00, false, true, true, false, false, true},       // 一, other letter
      {0x0345, false, false, false, false, true, true},      // combining ypogegrammeni: cased, not a letter
      {0x0301, false, false, false, false, false, true},     // combining acute
      {0x0663, false, true, true, true, false, true},        // Arabic-Indic three
      {0xB2, false, true, true, false, false, true},         // ², digit but not decimal
      {0xBD, false, true, true, false, false, true},         // ½, numeric
      {0x2160, false, true, true, false, true, true},        // Ⅰ, letter number, Other_Uppercase
      {0xFFFD, false, false, false, false, false, true},     // replacement character
      {0x110000, false, false, false, false, false, false},  // beyond Unicode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(c.cp));
    EXPECT_EQ(is_space(c.cp), c.space);
    EXPECT_EQ(is_alnum(c.cp), c.alnum);
    EXPECT_EQ(is_word(c.cp), c.word);
    EXPECT_EQ(is_decimal(c.cp), c.decimal);
    EXPECT_EQ(is_cased(c.cp), c.cased);
    EXPECT_EQ(is_printable(c.cp), c.printable);
  }
}

TEST(Strip, RemovesUnicodeWhiteSpaceAtTheEnds) {
  struct Case {
    std::string_view text, stripped, left, right;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\n\v\f\r\x1C\x1D\x1E\x1Fx ", "x", "x ", "\t\n\v\f\r\x1C\x1D\x1E\x1Fx"},
      {"\u00A0\u3000\u2000x\u2029\u0085", "x", "x\u2029\u0085", "\u00A0\u3000\u2000x"},
      {"\u3000 \u205F", "", "", ""},
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF"},
      // Invalid bytes are not white space and stay as they are.
      {" \x80 ", "\x80", "\x80 ", " \x80"},
      {"\x85x", "\x85x", "\x85x", "\x85x"},                        // a stray 0x85 byte is not U+0085
      {"x \xE2\x80", "x \xE2\x80", "x \xE2\x80", "x \xE2\x80"},    // a truncated U+2000 is not white space
      {" \xE2\x80\x80\x80", "\x80", "\x80", " \xE2\x80\x80\x80"},  // U+2000 then a stray byte
      {"\xE2\x82", "\xE2\x82", "\xE2\x82", "\xE2\x82"},
  };
  for (const auto& c : cases) {
    const Exact text(c.text);
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(strip(text.view()), c.stripped);
    EXPECT_EQ(lstrip(text.view()), c.left);
    EXPECT_EQ(rstrip(text.view()), c.right);
    EXPECT_EQ(is_blank(text.view()), c.stripped.empty());
  }
}

TEST(SplitWhitespace, GivesTheNonEmptyRuns) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> runs;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\u3000", {}},
      {" a  bb\tc\n", {"a", "bb", "c"}},
      {"\u03b1\u3000\u03b2\u00A0\u03b3", {"\u03b1", "\u03b2", "\u03b3"}},
      {"a\u200Bb", {"a\u200Bb"}},
      {"a\x80 b\xE2\x82", {"a\x80", "b\xE2\x82"}},
  };
  for (const auto& c : cases) {
    const Exact text(c.text);
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(split_whitespace(text.view()), c.runs);
  }
}

TEST(CaseMapping, UsesFullMappingsAndTheFinalSigma) {
  struct Case {
    std::string_view text, lower, upper, title;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"hello world", "hello world", "HELLO WORLD", "Hello World"},
      {"HELLO", "hello", "HELLO", "Hello"},
      {"they're", "they're", "THEY'RE", "They'Re"},
      {"x1y", "x1y", "X1Y", "X1Y"},
      {"stra\u00DFe", "stra\u00DFe", "STRASSE", "Stra\u00DFe"},
      {"\u00DF", "\u00DF", "SS", "Ss"},
      {"\u01C6", "\u01C6", "\u01C4", "\u01C5"},  // ǆ: Ǆ, ǅ
      {"\u01C5\u01C6", "\u01C6\u01C6", "\u01C4\u01C4", "\u01C5\u01C6"},
      {"\uFB01", "\uFB01", "FI", "Fi"},            // ﬁ
      {"\u0149", "\u0149", "\u02BCN", "\u02BCN"},  // ŉ
      {"\u0130", "i\u0307", "\u0130", "\u0130"},   // İ
      {"\u00DCn\u00EFcode", "\u00FCn\u00EFcode", "\u00DCN\u00CFCODE", "\u00DCn\u00EFcode"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3", "\u039F\u03B4\u03BF\u03C2"},
      {"\u03A3", "\u03C3", "\u03A3", "\u03A3"},
      {"\u03A3\u0391\u03A3 \u03A3\u0391", "\u03C3\u03B1\u03C2 \u03C3\u03B1", "\u03A3\u0391\u03A3 \u03A3\u0391",
       "\u03A3\u03B1\u03C2 \u03A3\u03B1"},
      // A case-ignorable apostrophe is skipped when the sigma looks for a cased letter after it.
      {"A\u03A3'", "a\u03C2'", "A\u03A3'", "A\u03C2'"},
      {"\u0391\u03A3'\u0391", "\u03B1\u03C3'\u03B1", "\u0391\u03A3'\u0391", "\u0391\u03C3'\u0391"},
      // Invalid bytes are copied through and end the run like an uncased character.
      {"a\x80q", "a\x80q", "A\x80Q", "A\x80Q"},
      {"ab\xE2\x82", "ab\xE2\x82", "AB\xE2\x82", "Ab\xE2\x82"},
      {"\x80", "\x80", "\x80", "\x80"},
      {"A\u03A3\x80", "a\u03C2\x80", "A\u03A3\x80", "A\u03C2\x80"},
      {"\x80\u03A3", "\x80\u03C3", "\x80\u03A3", "\x80\u03A3"},
  };
  for (const auto& c : cases) {
    const Exact text(c.text);
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(to_lower(text.view()), c.lower);
    EXPECT_EQ(to_upper(text.view()), c.upper);
    EXPECT_EQ(to_title(text.view()), c.title);
  }
}

}  // namespace
}  // namespace vemo_core
