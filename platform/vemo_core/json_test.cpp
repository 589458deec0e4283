/*
 * Checks the JSON reader and writer through tables of cases, where a loop runs each row and prints
 * the row's text if it fails. Reader tests compare values or exact error messages, and many also
 * turn a read into one line of text, so that `parse_json` and `parse_json_slow` can be compared on
 * values and failures alike. A seeded generator extends that comparison to random documents and
 * damaged copies of them. Writer tests compare the whole output byte for byte, since the text
 * itself is the contract. Tests share only constants and small helpers, so they can run in any
 * order.
 */
#include "vemo_core/json.hpp"

#include <gtest/gtest.h>

#include "vemo_testing/errors.hpp"

#include <cmath>
#include <functional>
#include <random>
#include <limits>
#include <memory>

#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

// A text enum whose names and values differ in case, so a test can tell which of the two gets
// written: `Tone::COLD` must come out as "cold", not "COLD".
enum class Tone { WARM, COLD };
constexpr std::string_view TONE_NAMES[] = {"WARM", "COLD"};
constexpr std::string_view TONE_VALUES[] = {"warm", "cold"};
// The unnamed parameter only selects this overload by its type. The info is a function static, so
// the returned reference stays valid after the call. Both arrays must follow the order of the
// enumerators.
const TextEnumInfo& text_enum_info(Tone) {
  static const TextEnumInfo info{"Tone", TONE_NAMES, TONE_VALUES};
  return info;
}

// An object with no JSON form. Its `type_name` is the word expected in the writer's error message,
// so renaming it here means changing the expected text in `RaisesForWhatJsonCannotExpress`.
class Widget : public Object {
 public:
  std::string type_name() const override { return "Widget"; }
};

using vemo_testing::message_of;

const double INF = std::numeric_limits<double>::infinity();

JsonWriteOptions sorted() {
  JsonWriteOptions options;
  options.sort_keys = true;
  return options;
}

// What a read gives, as text: the value written back (which shows every kind, int from float included), or the
// error's kind and message.
std::string outcome(const std::function<Value()>& read) {
  // The write happens inside the `try` as well, so an exception from `to_json` also becomes text
  // instead of ending the test.
  try {
    // Comparing text rather than values lets NaN match NaN, which `==` on floats would deny, and
    // keeps -0.0 apart from 0.0, which `==` would not. The "value " prefix separates a result from
    // an error.
    return "value " + to_json(read());
  } catch (const std::exception& e) {
    // An exception from outside the project's `Error` family has no kind, so it is shown as "?"
    // with its message.
    const auto* error = dynamic_cast<const Error*>(&e);
    return std::string(error ? error->kind() : "?") + " " + message_text(e);
  }
}

// The outcome of the ordinary entry point, which may take the fast path.
std::string outcomes(std::string_view text) {
  return outcome([&] { return parse_json(text); });
}
// The outcome of the full reader alone, the reference that `outcomes` is compared with.
std::string slow_outcomes(std::string_view text) {
  return outcome([&] { return detail::parse_json_slow(text); });
}

// The integer rows sit on both sides of the 64-bit signed limits: 9223372036854775807 stays an
// int, while one more becomes a float. "-0" is the int 0 and loses its sign, whereas a float zero
// keeps it.
TEST(ParseJson, ReadsEachKind) {
  struct Case {
    const char* text;
    Kind kind;
    Value value;
  } cases[] = {
      {"null", Kind::None, Value()},
      {"true", Kind::Bool, true},
      {"false", Kind::Bool, false},
      {"0", Kind::Int, 0},
      {"-0", Kind::Int, 0},
      {"-42", Kind::Int, -42},
      {"9223372036854775807", Kind::Int, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", Kind::Int, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", Kind::Float, 9223372036854775808.0},
      {"-9223372036854775809", Kind::Float, -9223372036854775808.0},
      {"1.0", Kind::Float, 1.0},
      {"2.5e-3", Kind::Float, 0.0025},
      {"1E2", Kind::Float, 100.0},
      {"18446744073709551616", Kind::Float, 18446744073709551616.0},
      // Below the smallest double: zero, with its sign.
      {"1e-400", Kind::Float, 0.0},
      {"-10000e-330", Kind::Float, -0.0},
      {"4.9e-324", Kind::Float, 4.9e-324},
      {"Infinity", Kind::Float, INF},
      {"-Infinity", Kind::Float, -INF},
      {R"("a\u00e9\ud83d\ude00\n\/")", Kind::Str, "a\xc3\xa9\xf0\x9f\x98\x80\n/"},
      {"\"\xc3\xa9\"", Kind::Str, "\xc3\xa9"},
      {" \t\r\n[1, \"x\"] \n", Kind::List, List{1, "x"}},
      {"{}", Kind::Dict, Dict{}},
  };
  for (const auto& c : cases) {
    const Value v = parse_json(c.text);
    // The kind is checked separately so that the row fixes int or float, however `Value` equality
    // treats an int and a float of the same size.
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    // The written form also shows the sign of a zero, which a float comparison cannot see.
    EXPECT_EQ(outcomes(c.text), slow_outcomes(c.text)) << c.text;
  }
}

// NaN is unequal to itself, so these elements are tested with `isnan`, and the round trip is
// compared as text.
TEST(ParseJson, ReadsBackTheFloatsJsonHasNoNumberFor) {
  const Value v = parse_json(R"([NaN, Infinity, -Infinity, {"x": NaN}])");
  ASSERT_EQ(v.len(), 4u);
  EXPECT_TRUE(std::isnan(v[0].as_float()));
  EXPECT_EQ(v[1].as_float(), INF);
  EXPECT_EQ(v[2].as_float(), -INF);
  EXPECT_TRUE(std::isnan(v[3]["x"].as_float()));
  const List written{std::nan(""), INF, -INF, 1.5};
  EXPECT_EQ(to_json(parse_json(to_json(written))), "[NaN, Infinity, -Infinity, 1.5]");
  // -10000e-330 is -1e-326, nearer to zero than to the smallest double of about 4.9e-324, so it
  // rounds to -0.0. Only `signbit` can tell that from 0.0.
  EXPECT_TRUE(std::signbit(parse_json("-10000e-330").as_float()));
}

// Written text is compared because it shows member order. In {"a": 1, "b": 2, "a": 3} the second
// "a" replaces the value 1 but stays ahead of "b", giving {"a": 3, "b": 2}. The rule holds at each
// level, as the nested "k" row shows.
TEST(ParseJson, KeepsMemberOrderAndTakesTheLastOfRepeatedKeys) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {R"({"b": 1, "a": [1, 2.5, null, true, false], "c": {"z": {}, "y": []}})",
       R"({"b": 1, "a": [1, 2.5, null, true, false], "c": {"z": {}, "y": []}})"},
      {R"({"a": 1, "b": 2, "a": 3})", R"({"a": 3, "b": 2})"},
      {R"([{"k": 1, "k": {"k": 2, "k": 3}}])", R"([{"k": {"k": 3}}])"},
      {R"(["\u00e9\ud83d\ude00", -0.0, 1e16, 1000000000000000.0])",
       R"(["\u00e9\ud83d\ude00", -0.0, 1e+16, 1000000000000000.0])"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(parse_json(c.text)), c.written) << c.text;
}

TEST(ParseJson, ReportsWhereAndWhyTheTextIsNotJson) {
  struct Case {
    // A `std::string` rather than a `const char*`, because some rows hold NUL bytes and a C string
    // would end at the first one. Those rows pass their length explicitly.
    std::string text;
    const char* message;
  } cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"  ", "Expecting value: line 1 column 3 (char 2)"},
      {"tru", "Expecting value: line 1 column 1 (char 0)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"nan", "Expecting value: line 1 column 1 (char 0)"},
      {"-NaN", "Expecting value: line 1 column 1 (char 0)"},
      {"Infinit", "Expecting value: line 1 column 1 (char 0)"},
      {"[-Inf]", "Expecting value: line 1 column 2 (char 1)"},
      {"NaNa", "Extra data: line 1 column 4 (char 3)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"[", "Expecting value: line 1 column 2 (char 1)"},
      {"{\"a\":", "Expecting value: line 1 column 6 (char 5)"},
      {"[1,\n 2,\n ]", "Expecting value: line 3 column 2 (char 9)"},
      {"1 2", "Extra data: line 1 column 3 (char 2)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"1.", "Extra data: line 1 column 2 (char 1)"},
      {"1e", "Extra data: line 1 column 2 (char 1)"},
      {"[1]]", "Extra data: line 1 column 4 (char 3)"},
      {"  \n  1 x", "Extra data: line 2 column 5 (char 7)"},
      {"[01]", "Expecting ',' delimiter: line 1 column 3 (char 2)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"{\"a\":1 \"b\"}", "Expecting ',' delimiter: line 1 column 8 (char 7)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"{", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"[\"a\\", "Unterminated string starting at: line 1 column 2 (char 1)"},
      {"\"a\nb\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
      {"\"\\u12G4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\u12\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\ud800\"", "Unpaired surrogate \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\ude00\"", "Unpaired surrogate \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"a\xff\"", "Invalid UTF-8 byte at: line 1 column 3 (char 2)"},
      // A NUL byte is a byte like any other, after a value, inside one or before it.
      {std::string("123\0", 4), "Extra data: line 1 column 4 (char 3)"},
      {std::string("[1] \0 ", 6), "Extra data: line 1 column 5 (char 4)"},
      {std::string("[1\0]", 4), "Expecting ',' delimiter: line 1 column 3 (char 2)"},
      {std::string("\"a\0\"", 4), "Invalid control character at: line 1 column 3 (char 2)"},
      {std::string("\0", 1), "Expecting value: line 1 column 1 (char 0)"},
      // Beyond the range of a double.
      {"[1, -1e400]", "Number out of range: line 1 column 5 (char 4)"},
      {"1.7976931348623159e308", "Number out of range: line 1 column 1 (char 0)"},
      {"0.001e312", "Number out of range: line 1 column 1 (char 0)"},
      {"[" + std::string(400, '9') + "]", "Number out of range: line 1 column 2 (char 1)"},
      {"\xEF\xBB\xBF"
       "1",
       "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      // Positions count characters, not bytes.
      {"[\"\xc3\xa9\xf0\x9f\x98\x80\", x]", "Expecting value: line 1 column 8 (char 7)"},
      {"\xc3\xa9\n\xc3\xa9 x", "Expecting value: line 1 column 1 (char 0)"},
      {"[\n\"\xc3\xa9\" x]", "Expecting ',' delimiter: line 2 column 5 (char 6)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of<JSONDecodeError>([&] { parse_json(c.text); }), c.message) << c.text;
    EXPECT_EQ(slow_outcomes(c.text), outcomes(c.text)) << c.text;
  }
  // Callers that catch `ValueError` must also catch a decode error, so the exception's base type
  // is part of the interface.
  EXPECT_THROW(parse_json("{"), ValueError);
}

// Generated documents of every shape the grammar has, and mutations of them (bytes dropped, inserted, replaced,
// the text cut short): the fast path and the reader alone give the same value or the same error for each.
class JsonGenerator {
 public:
  // A fixed seed repeats the same documents on each run with the same standard library, so a
  // failure can be reproduced.
  explicit JsonGenerator(unsigned seed) : random_(seed) {}

  // The result follows the grammar's shape but need not be readable: a number such as 1e309 or a
  // lone surrogate escape makes it an error. Comparisons therefore cover failures even before any
  // mutation.
  std::string document() {
    std::string out;
    value(out, 0);
    space(out);
    return out;
  }

  // Works on its own copy, so the caller can mutate one document many times without the damage
  // adding up. The loop stops once the text is empty, because there is then no position to pick.
  std::string mutate(std::string text) {
    // The length is given because the first byte is NUL, which would otherwise end the literal and
    // leave an empty view. It must be updated whenever a byte is added. The set mixes structural
    // characters, parts of numbers and literals, control characters, and bytes that break UTF-8
    // when misplaced.
    static constexpr std::string_view BYTES{"\0\"\\,:[]{} 0-e.NIu\x80\xc3\xed\xff\n\x1f", 23};
    const std::size_t edits = 1 + pick(3);
    for (std::size_t i = 0; i < edits && !text.empty(); ++i) {
      const std::size_t at = pick(text.size());
      switch (pick(4)) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          // Inserts before an existing byte, so this edit never appends at the very end.
          text.insert(at, 1, BYTES[pick(BYTES.size())]);
          break;
        case 2:
          text[at] = BYTES[pick(BYTES.size())];
          break;
        default:
          // Keeps the first `at` bytes. With `at` equal to 0 the text becomes empty and the loop
          // ends.
          text.resize(at);
      }
    }
    return text;
  }

 private:
  // Gives a number from 0 to n - 1, both included. `n` must be at least 1: for 0 the subtraction
  // wraps around to the largest `size_t`, and the result would be useless as an index.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  void space(std::string& out) {
    // The repeated empty entries are weights: three picks in seven add no whitespace.
    static constexpr std::string_view WS[] = {"", "", "", " ", "\n  ", "\t", "\r\n"};
    out += WS[pick(std::size(WS))];
  }

  // Appends one value with optional whitespace on both sides, calling itself for elements and
  // members. `depth` counts the containers around the value.
  void value(std::string& out, int depth) {
    space(out);
    // Choices 7 to 9 are the containers. Beyond depth 6 only 0 to 6 can be drawn, so recursion
    // ends with at most seven containers inside one another. At lower depths, numbers and strings
    // each get three chances in ten, words and arrays one each, and objects two.
    const std::size_t choice = pick(depth > 6 ? 7 : 10);
    if (choice < 3) {
      number(out);
    } else if (choice < 6) {
      string(out);
    } else if (choice == 6) {
      static constexpr std::string_view WORDS[] = {"null", "true", "false", "NaN", "Infinity", "-Infinity"};
      out += WORDS[pick(std::size(WORDS))];
    } else if (choice < 8) {
      out += '[';
      // Zero to five elements, so empty arrays occur too, sometimes with whitespace between the
      // brackets.
      const std::size_t n = pick(6);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        value(out, depth + 1);
      }
      space(out);
      out += ']';
    } else {
      out += '{';
      const std::size_t n = pick(6);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        space(out);
        // One member in three is named "k", which makes repeated names in one object frequent
        // enough to exercise the rule that the last value wins.
        if (pick(3) == 0) {
          out += "\"k\"";  // a repeated key
        } else {
          string(out);
        }
        space(out);
        out += ':';
        value(out, depth + 1);
      }
      space(out);
      out += '}';
    }
    space(out);
  }

  void number(std::string& out) {
    // Chosen around the edges where the result changes kind or fails: the signed and unsigned
    // 64-bit limits and their neighbours, the largest double, 1e309 beyond it, and 2.4e-324, which
    // rounds to zero while 4.9e-324 does not.
    static constexpr std::string_view NUMBERS[] = {
        "0", "-0", "-0.0", "7", "-12", "3.25", "1e5", "1E-5", "2.5e+3", "1e308", "1e309", "-1e400", "1e-320",
        "2.4e-324", "4.9e-324", "9223372036854775807", "-9223372036854775808", "9223372036854775808",
        "-9223372036854775809", "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
        "0.1", "1.7976931348623157e308", "100000000000000000000e-30", "0.000001"};
    out += NUMBERS[pick(std::size(NUMBERS))];
  }

  void string(std::string& out) {
    static constexpr std::string_view PIECES[] = {
        "a", "text", " ", "\\\"", "\\\\", "\\/", "\\b\\f\\n\\r\\t", "\\u0041", "\\u00e9", "\\u0000",
        "\\ud83d\\ude00", "\\ud800", "\\udc00x", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x7f",
        "a longer run of plain characters"};
    out += '"';
    const std::size_t n = pick(5);
    for (std::size_t i = 0; i < n; ++i) out += PIECES[pick(std::size(PIECES))];
    out += '"';
  }

  // Each draw advances this state, so adding or reordering calls to `pick` changes the documents
  // that follow.
  std::mt19937 random_;
};

// Makes 8,400 random comparisons: 400 documents, each as generated and in 20 mutated copies.
// `ASSERT_EQ` stops at the first difference and prints the text that caused it.
TEST(ParseJson, TheFastPathReadsExactlyAsTheReaderAlone) {
  JsonGenerator generator(20261226);
  for (int i = 0; i < 400; ++i) {
    const std::string text = generator.document();
    ASSERT_EQ(outcomes(text), slow_outcomes(text)) << text;
    for (int j = 0; j < 20; ++j) {
      // Starts from the undamaged document each time, so a copy carries at most three edits and
      // often stays close to valid JSON.
      const std::string mutated = generator.mutate(text);
      ASSERT_EQ(outcomes(mutated), slow_outcomes(mutated)) << mutated;
    }
  }
  // Around the nesting limit, where the two paths have different limits of their own.
  for (std::size_t depth : {999u, 1000u, 1001u, 1024u, 1025u, 1100u}) {
    // An empty, a valid and an invalid centre, so the comparison covers both success and a syntax
    // error found at the bottom of the nesting.
    for (const char* inner : {"", "1", "x"}) {
      const std::string arrays = std::string(depth, '[') + inner + std::string(depth, ']');
      EXPECT_EQ(outcomes(arrays), slow_outcomes(arrays)) << depth << inner;
      std::string objects;
      for (std::size_t k = 0; k < depth; ++k) objects += "{\"a\":";
      // An object member needs a value, so the empty centre becomes "{}". That adds a level: with
      // `depth` at 1000 the text nests 1001 objects.
      objects += inner[0] ? inner : "{}";
      objects += std::string(depth, '}');
      EXPECT_EQ(outcomes(objects), slow_outcomes(objects)) << depth << inner;
    }
  }
}

// The limit is exact: 1000 levels are read and 1001 are refused. The message names the kind of
// container, array or object, that was being read.
TEST(ParseJson, RefusesNestingDeeperThanItCanSafelyHold) {
  const std::string deepest = std::string(1000, '[') + std::string(1000, ']');
  // The outermost list holds one element, the next list.
  EXPECT_EQ(parse_json(deepest).len(), 0u + 1);
  EXPECT_EQ(message_of<RuntimeError>([] { parse_json(std::string(1001, '[') + std::string(1001, ']')); }),
            "maximum recursion depth exceeded while decoding a JSON array from a unicode string");
  // These objects are never closed or given an innermost value, so the expected message also shows
  // that the depth error comes before any complaint about the missing rest.
  std::string objects;
  for (int i = 0; i < 1001; ++i) objects += "{\"a\":";
  EXPECT_EQ(message_of<RuntimeError>([&] { parse_json(objects); }),
            "maximum recursion depth exceeded while decoding a JSON object from a unicode string");
  // Far beyond the limit, the reader must still raise rather than recurse until the stack runs
  // out.
  EXPECT_THROW(parse_json(std::string(100000, '[')), RuntimeError);
}

// Covers both kinds of failure: a decode error, and the `RuntimeError` for depth, which a handler
// for decode errors alone would let through.
TEST(TryParseJson, GivesNothingForWhatCannotBeReadForAnyReason) {
  EXPECT_EQ(try_parse_json(R"({"a": [1]})"), parse_json(R"({"a": [1]})"));
  EXPECT_EQ(try_parse_json("not json"), std::nullopt);
  EXPECT_EQ(try_parse_json(std::string(100000, '[')), std::nullopt);
}

// Pins the float layout: 1e15 is written in full with ".0", 1e16 switches to an exponent, and
// exponents have at least two digits, as in 1e-05. Whole floats keep ".0" so that they read back
// as floats. An empty tuple is written as an empty list.
TEST(ToJson, WritesScalarsExactly) {
  struct Case {
    Value value;
    const char* json;
  } cases[] = {
      {Value(), "null"},
      {true, "true"},
      {false, "false"},
      {0, "0"},
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {1.0, "1.0"},
      {2.5, "2.5"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e-5, "1e-05"},
      {std::nan(""), "NaN"},
      {INF, "Infinity"},
      {-INF, "-Infinity"},
      {"", "\"\""},
      {Tone::COLD, "\"cold\""},
      {Tuple{}, "[]"},
      {List{}, "[]"},
      {Dict{}, "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.value), c.json) << c.json;
}

// With ASCII only, U+1F600 becomes a surrogate pair: less 0x10000 it is 0xF600, whose upper ten
// bits 0x3D give d83d and lower ten 0x200 give de00. DEL is escaped in that mode although it is
// ASCII, but written raw in the other. In both modes each byte of broken UTF-8 becomes its own
// U+FFFD, so a cut sequence of two bytes gives two. The slash is not escaped.
TEST(ToJson, EscapesStrings) {
  struct Case {
    const char* text;
    const char* ascii;
    const char* utf8;
  } cases[] = {
      {"plain text", R"("plain text")", R"("plain text")"},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {"\x01\x1f", R"("\u0001\u001f")", R"("\u0001\u001f")"},
      {"\x7f", R"("\u007f")", "\"\x7f\""},
      {"\xc3\xa9", R"("\u00e9")", "\"\xc3\xa9\""},
      {"\xe2\x80\xa8", R"("\u2028")", "\"\xe2\x80\xa8\""},
      {"\xef\xbf\xbd", R"("\ufffd")", "\"\xef\xbf\xbd\""},
      {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {"\xff", R"("\ufffd")", "\"\xef\xbf\xbd\""},
      {"a\xe2\x82", R"("a\ufffd\ufffd")", "\"a\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc3\xa9\n\xc3\xa9", R"("\u00e9\n\u00e9")", "\"\xc3\xa9\\n\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.text), c.ascii) << c.ascii;
    JsonWriteOptions utf8;
    utf8.ensure_ascii = false;
    EXPECT_EQ(to_json(c.text, utf8), c.utf8) << c.ascii;
    // Starts from a non-empty string to show that the literal is added after the existing content.
    std::string appended = "x";
    append_json_string(appended, c.text, true);
    EXPECT_EQ(appended, std::string("x") + c.ascii);
  }
  // Kept out of the table because its `const char*` texts would end at the NUL.
  EXPECT_EQ(to_json(std::string("a\0b", 3)), R"("a\u0000b")");
}

// Sorting reaches nested dicts but leaves list elements in place. Keys compare as values, not as
// their written texts: `true` counts as 1, so it comes before 1.5 and 2. Texts put "Z" before "a",
// and a text enum key sorts by its value, "warm" after "cold".
TEST(ToJson, WritesTheDocumentedExamples) {
  const Value nested = Dict{{"b", 1}, {"a", List{1, 2.5, Value(), true}}, {"c", Dict{{"y", "\xc3\xa9"}, {"x", "\n"}}}};
  struct Case {
    Value value;
    const char* json;
  } cases[] = {
      {nested, R"({"a": [1, 2.5, null, true], "b": 1, "c": {"x": "\n", "y": "\u00e9"}})"},
      {Dict{{2, "a"}, {1.5, "b"}, {true, "c"}}, R"({"true": "c", "1.5": "b", "2": "a"})"},
      {Dict{{"k", Tuple{1, 2}}}, R"({"k": [1, 2]})"},
      {Dict{{"k", List{1, 2}}}, R"({"k": [1, 2]})"},
      {Dict{}, "{}"},
      {Dict{{"b", 1}, {"a", 2}, {"\xc3\xa9", 3}, {"Z", 4}}, R"({"Z": 4, "a": 2, "b": 1, "\u00e9": 3})"},
      {Dict{{Value(), 1}}, R"({"null": 1})"},
      {Dict{{Tone::WARM, 1}, {"cold", 2}}, R"({"cold": 2, "warm": 1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.value, sorted()), c.json) << c.json;
    std::string appended = "> ";  // appended after what is there, into a string that already has room
    appended.reserve(200);
    append_json(appended, c.value, sorted());
    EXPECT_EQ(appended, std::string("> ") + c.json) << c.json;
  }
  // Without sorting, the same document keeps its insertion order at both levels.
  EXPECT_EQ(to_json(nested), R"({"b": 1, "a": [1, 2.5, null, true], "c": {"y": "\u00e9", "x": "\n"}})");
}

// JSON names must be strings, so other scalar keys are written in their usual JSON form inside
// quotes: the float 1e16 becomes "1e+16" and None becomes "null".
TEST(ToJson, WritesKeysAsTexts) {
  struct Case {
    Value key;
    const char* json;
  } cases[] = {
      {"k\"", R"({"k\"": 0})"},        {7, R"({"7": 0})"},
      {-1.5, R"({"-1.5": 0})"},        {1e16, R"({"1e+16": 0})"},
      {std::nan(""), R"({"NaN": 0})"}, {INF, R"({"Infinity": 0})"},
      {-INF, R"({"-Infinity": 0})"},   {true, R"({"true": 0})"},
      {false, R"({"false": 0})"},      {Value(), R"({"null": 0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(Dict{{c.key, 0}}), c.json) << c.json;
}

// Unsupported keys give the same message with sorting on or off when there is a single member.
// When two keys cannot be compared, these rows name the later key's type first: "a" followed by 1
// reports 'int' and 'str'. The nested rows show that errors come through from inside lists, tuples
// and dicts.
TEST(ToJson, RaisesForWhatJsonCannotExpress) {
  struct Case {
    Value value;
    bool sort_keys;
    const char* message;
  } cases[] = {
      {Bytes("x"), false, "Object of type bytes is not JSON serializable"},
      {Set{1}, false, "Object of type set is not JSON serializable"},
      {List{1, std::make_shared<Widget>()}, false, "Object of type Widget is not JSON serializable"},
      {Dict{{Tuple{1, 2}, 1}}, false, "keys must be str, int, float, bool or None, not tuple"},
      {Dict{{Tuple{1, 2}, 1}}, true, "keys must be str, int, float, bool or None, not tuple"},
      {Dict{{Bytes("k"), 1}}, false, "keys must be str, int, float, bool or None, not bytes"},
      {Dict{{"a", 1}, {1, 2}}, true, "'<' not supported between instances of 'int' and 'str'"},
      {List{Dict{{1, 2}, {"a", 1}}}, true, "'<' not supported between instances of 'str' and 'int'"},
      {Dict{{Value(), 1}, {"a", 2}}, true, "'<' not supported between instances of 'str' and 'NoneType'"},
      {Dict{{"a", Tuple{Dict{{Value(), 1}, {false, 2}}}}}, true,
       "'<' not supported between instances of 'bool' and 'NoneType'"},
  };
  for (const auto& c : cases) {
    JsonWriteOptions options;
    options.sort_keys = c.sort_keys;
    EXPECT_EQ(message_of<TypeError>([&] { to_json(c.value, options); }), c.message) << c.message;
  }
  // Without sorting, keys of different kinds are fine.
  EXPECT_EQ(to_json(Dict{{"a", 1}, {1, 2}}), R"({"a": 1, "1": 2})");
}

// An indent of 0 still breaks lines but adds no spaces, unlike an absent indent, which keeps one
// line. Empty containers stay "[]" or "{}" in both layouts. A given item separator is used as it
// is, so ", " with an indent leaves a space before each line break.
TEST(ToJson, LaysOutIndentsAndSeparators) {
  const Value doc = Dict{{"a", List{1, Dict{}}}, {"b", List{}}, {"c", Dict{{"d", "\xc3\xa9"}}}};
  struct Case {
    std::optional<int> indent;
    std::optional<std::string> item_separator;
    std::string key_separator;
    bool ensure_ascii;
    const char* json;
  } cases[] = {
      {2, std::nullopt, ": ", true,
       "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": [],\n  \"c\": {\n    \"d\": \"\\u00e9\"\n  }\n}"},
      {0, std::nullopt, ": ", true, "{\n\"a\": [\n1,\n{}\n],\n\"b\": [],\n\"c\": {\n\"d\": \"\\u00e9\"\n}\n}"},
      {1, ", ", ":", false, "{\n \"a\":[\n  1, \n  {}\n ], \n \"b\":[], \n \"c\":{\n  \"d\":\"\xc3\xa9\"\n }\n}"},
      {std::nullopt, ",", ":", true, R"({"a":[1,{}],"b":[],"c":{"d":"\u00e9"}})"},
      {std::nullopt, std::nullopt, ": ", false, "{\"a\": [1, {}], \"b\": [], \"c\": {\"d\": \"\xc3\xa9\"}}"},
  };
  for (const auto& c : cases) {
    JsonWriteOptions options;
    options.indent = c.indent;
    options.item_separator = c.item_separator;
    options.key_separator = c.key_separator;
    options.ensure_ascii = c.ensure_ascii;
    EXPECT_EQ(to_json(doc, options), c.json) << c.json;
  }
  JsonWriteOptions indented;
  indented.indent = 4;
  EXPECT_EQ(to_json(List{}, indented), "[]");
  // The explicit `Value` makes the inner list an element, so the braces cannot be taken as a copy
  // of it.
  EXPECT_EQ(to_json(List{Value(List{})}, indented), "[\n    []\n]");
}

TEST(ToJson, DetectsContainersThatHoldThemselves) {
  List list{1};
  // The dict refers to the same list rather than a snapshot of it, which is what closes the loop:
  // list, dict, list.
  list.append(Dict{{"back", list}});
  EXPECT_EQ(message_of<ValueError>([&] { to_json(list); }), "Circular reference detected");
  // Emptying the list breaks the loop, so the two containers no longer hold each other when the
  // test ends.
  list.clear();

  Dict dict;
  // The same loop through a tuple, which shows that the check also follows containers reached by
  // way of one.
  dict.set("self", Tuple{dict});
  EXPECT_EQ(message_of<ValueError>([&] { to_json(dict); }), "Circular reference detected");
  dict.clear();

  // The same container twice, side by side, is no cycle.
  const List shared{1};
  // The check must concern only the containers currently open around the value. Remembering all
  // those already written would wrongly refuse the second use of `shared`.
  EXPECT_EQ(to_json(List{shared, Dict{{"s", shared}}}), R"([[1], {"s": [1]}])");
}

}  // namespace
}  // namespace vemo_core
