/*
 * Checks the display forms of values in two ways: tables of exact expected texts, and a randomised
 * comparison of float text with the standard library. The tables pin quoting, escapes, container
 * punctuation and the switch between positional and exponent notation. The random part needs no
 * expected texts, because it tests two properties: the text reads back as the same double, and it
 * has no more digits than necessary.
 */
#include "vemo_core/text_forms.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <limits>

namespace vemo_core {
namespace {

// The cases sit on the borders of the notation: 0.0001 and 1e15 are still positional, 0.00001 and
// 1e16 are not. A one-digit exponent is padded to two, and negative zero keeps its sign.
TEST(FloatText, FollowsTheShortestRoundTripRules) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1e22, "1e+22"},
      {1.5e-7, "1.5e-07"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

// Double quotes enclose a text only when it holds a single quote and no double one; with both
// present, single quotes enclose it and the inner single quote is escaped.
TEST(Repr, QuotesTextsAsTheDisplayRulesSay) {
  struct Case {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"both ' and \"", "'both \\' and \"'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"tab\there\nnl\rcr", "'tab\\there\\nnl\\rcr'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"\xc3\xa9", "'\xc3\xa9'"},                    // é stays
      {"\xc2\xa0", "'\\xa0'"},                       // no-break space
      {"\xe2\x80\x8b", "'\\u200b'"},                 // zero-width space
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},    // emoji stays
      {"\xf3\xa0\x80\x81", "'\\U000e0001'"},         // language tag (Cf)
      {"\xff", "'\\xff'"},                           // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(repr(Value(c.text)), c.quoted) << c.text;
}

// `quoted` and `plain` differ only for the text "x", because elements inside containers keep their
// quotes even in the plain form. The bytes case passes a length of 3, as a plain C string would
// end at its leading zero byte.
TEST(Repr, WritesEveryKind) {
  Dict d{{"a", 1}, {2, List{Value(), true}}};
  struct Case {
    Value value;
    const char* quoted;
    const char* plain;
  } cases[] = {
      {Value(), "None", "None"},
      {true, "True", "True"},
      {-42, "-42", "-42"},
      {1.0, "1.0", "1.0"},
      {"x", "'x'", "x"},
      {Bytes("a'b"), "b\"a'b\"", "b\"a'b\""},
      {Bytes(std::string("\x00\xff\n", 3)), "b'\\x00\\xff\\n'", "b'\\x00\\xff\\n'"},
      {List{1, "a"}, "[1, 'a']", "[1, 'a']"},
      {Tuple{"a"}, "('a',)", "('a',)"},
      {Tuple{}, "()", "()"},
      {Tuple{Value(Tuple{})}, "((),)", "((),)"},
      {Set{}, "set()", "set()"},
      {Set{"b", "a"}, "{'b', 'a'}", "{'b', 'a'}"},
      {d, "{'a': 1, 2: [None, True]}", "{'a': 1, 2: [None, True]}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repr(c.value), c.quoted);
    EXPECT_EQ(str(c.value), c.plain);
  }
}

TEST(Repr, AContainerInsideItselfEnds) {
  List list{1};
  // The list now holds itself, so writing it meets the same identity again while the outer list is
  // still in progress.
  list.append(list);
  EXPECT_EQ(repr(list), "[1, [...]]");
  list.clear();  // break the cycle
}

}  // namespace
}  // namespace vemo_core

namespace vemo_core {
namespace {

// The shortest digits of `d` as the standard library finds them, for comparison.
int shortest_digit_count(double d) {
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  int n = 0;
  // Stops at the exponent so that its digits are not counted: 2.5 is written "2.5e+00" and gives
  // 2.
  for (char* p = buf; p < end && *p != 'e'; ++p) n += (*p >= '0' && *p <= '9');
  return n;
}

// Counts digits without the zeros that only place the decimal point, so both notations compare
// equally: "0.0025" and "2500.0" each give 2.
int significant_digit_count(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == 'e') break;
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  const auto first = digits.find_first_not_of('0');
  // Zero has no nonzero digit; it counts as 1 to match the single digit of "0e+00".
  if (first == std::string::npos) return 1;
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
  return static_cast<int>(digits.size());
}

TEST(FloatText, ReadsBackWithTheShortestDigits) {
  std::mt19937_64 rng(7);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    const auto m = static_cast<double>(rng() % 10000000000ULL);
    values.push_back(m / std::pow(10.0, static_cast<int>(rng() % 16)));        // few decimals: the fast path
    // The shift leaves 53 bits, which a double holds exactly, and scaling by a power of two from 0
    // down to -79 adds no rounding.
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80)));  // anything
  }
  for (double d : values) {
    const std::string text = float_text(d);
    // Both checks are needed: 17 digits would read back correctly without being shortest, and a
    // right digit count says nothing about the digits themselves.
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    ASSERT_EQ(significant_digit_count(text), shortest_digit_count(d)) << text;
  }
}

}  // namespace
}  // namespace vemo_core
