/*
 * Checks `loads` by feeding it bent, cut and valid replies and comparing what comes back, mostly
 * as the text `to_json` writes for it, so member order, number form and escapes count as well as
 * the values. Hand-written tables cover the single repairs. The later tests build their inputs
 * instead: they cut one text at each byte or shift it across block edges, and compare two ways of
 * reading it, so that the fast path, the tolerant reader and the strict reader are held to the
 * same answer.
 */
#include "vemo_json_repair/json_repair.hpp"

#include <gtest/gtest.h>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"

namespace vemo_json_repair {
namespace {

using vemo_core::Value;

TEST(JsonRepair, RepairsTheUsualReplyFaults) {
  struct Case {
    const char* what;
    const char* reply;
    const char* json;
  };
  const Case cases[] = {
      {"valid", R"({"a": [1, 2.5, "x"], "b": null})", R"({"a": [1, 2.5, "x"], "b": null})"},
      {"code fence", "```json\n{\"a\": 1}\n```", R"({"a": 1})"},
      {"prose around", "Sure! Here it is: {\"a\": 1} Hope this helps.", R"({"a": 1})"},
      {"trailing commas", R"({"a": [1, 2,], "b": 3,})", R"({"a": [1, 2], "b": 3})"},
      {"single quotes", R"({'a': 'it\'s', 'b': "q"})", R"({"a": "it's", "b": "q"})"},
      {"unquoted keys", R"({nodes: [], relationships: []})", R"({"nodes": [], "relationships": []})"},
      {"missing closers", R"({"nodes": [{"id": "A", "type": "B"})", R"({"nodes": [{"id": "A", "type": "B"}]})"},
      {"string left open", R"({"a": "unfinished)", R"({"a": "unfinished"})"},
      {"capitalised literals", R"({"a": True, "b": False, "c": None})", R"({"a": true, "b": false, "c": null})"},
      {"escapes", R"({"a": "l\u00e9\n\ud83d\ude00", "b": 'x)", R"({"a": "l\u00e9\n\ud83d\ude00", "b": "x"})"},
      {"missing value", R"({"a": , "b": 1})", R"({"a": null, "b": 1})"},
      {"array", R"([1, 2, {"a": 'b'},])", R"([1, 2, {"a": "b"}])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vemo_core::to_json(loads(c.reply)), c.json) << c.what;
  }
}

TEST(JsonRepair, SkipsCommentsOutsideStrings) {
  struct Case {
    const char* what;
    const char* reply;
    const char* json;
  };
  const Case cases[] = {
      {"line comments", "{\"a\": 1, // the first\n \"b\": 2 // the last\n}", R"({"a": 1, "b": 2})"},
      {"block comments", R"([/* one */ 1, /* two */ 2 /* end */])", R"([1, 2])"},
      {"before keys and values", "{/* k */ \"a\": /* v */ \"x\", // c\n b: 2}", R"({"a": "x", "b": 2})"},
      {"after a bare word", "{\"a\": True // yes\n, \"b\": maybe /* or not */}", R"({"a": true, "b": "maybe"})"},
      {"left open", R"({"a": [1, 2 /* and the rest)", R"({"a": [1, 2]})"},
      {"inside strings they are text", R"({"url": "http://host/*x*/", 'b': '// kept')", R"({"url": "http://host/*x*/", "b": "// kept"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vemo_core::to_json(loads(c.reply)), c.json) << c.what;
  }
}

// A reply cut short is read in one pass; what it held up to the cut comes back.
TEST(JsonRepair, RepairsAReplyCutShort) {
  struct Case {
    const char* reply;
    const char* json;
  };
  const Case cases[] = {
      {R"([{"a": 1}, {"b": [1, 2]})", R"([{"a": 1}, {"b": [1, 2]}])"},
      {R"({"a": "unfinish)", R"({"a": "unfinish"})"},
      {R"({"a": [1, 2.)", R"({"a": [1, "2."]})"},
      {R"({"a": 1, "b")", R"({"a": 1, "b": null})"},
      {R"({"a": 1e400, "b": -0)", R"({"a": "1e400", "b": 0})"},
      {R"([1.2.3, --1, 1e, +5, 99999999999999999999)", R"(["1.2.3", "--1", "1e", 5, 1e+20])"},
      {"{\"a\": \"\\u00e9\\ud83d\\ude00 \\u12\", \"b\": \"x\\", R"({"a": "\u00e9\ud83d\ude00 u12", "b": "x\\"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vemo_core::to_json(loads(c.reply)), c.json) << c.reply;
  }
  // Runs of every length around the word size, an escape and a quote of the other kind at every place in them.
  for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 63u, 64u, 65u, 100u}) {
    for (std::size_t at = 0; at <= length; at += 3) {
      const std::string plain(length, 'x');
      // The raw reply holds a backslash and an `n`, which must come back as one newline. For
      // length 8 the insertion points are 0, 3 and 6.
      const std::string with_escape = plain.substr(0, at) + "\\n" + plain.substr(at);
      const std::string with_other = plain.substr(0, at) + "\"" + plain.substr(at);
      // The object is never closed, so the reply needs repair, and the double quote inside 'o'
      // must not end that string.
      EXPECT_EQ(loads("{'k': '" + with_escape + "', 'o': '" + with_other + "'")["k"],
                Value(plain.substr(0, at) + "\n" + plain.substr(at)));
      EXPECT_EQ(loads("{'k': '" + with_other + "'")["k"], Value(with_other));
      // Neither the string nor the list is closed. Length 0 leaves just `['`, which must still
      // give a list holding one empty string.
      EXPECT_EQ(loads("['" + plain), Value(vemo_core::List{plain}));
    }
  }
  std::string big = "[";
  for (int i = 0; i < 2000; ++i) big += R"({"id": )" + std::to_string(i) + R"(, "text": "line\n\u00e9"}, )";
  // The loop leaves ", " after the last object; dropping those two characters and adding the
  // bracket makes the text valid. The reply under test is then this text without its final
  // bracket, so the strict reading of the whole is the expected answer.
  const std::string valid = big.substr(0, big.size() - 2) + "]";
  EXPECT_EQ(vemo_core::to_json(loads(valid.substr(0, valid.size() - 1))), vemo_core::to_json(vemo_core::parse_json(valid)));
}

// A reply cut at any byte reads the same whether the cut text, closed, goes through the fast path or the tolerant
// reader reads it: a NaN at its front keeps the fast path out of the second.
TEST(JsonRepair, ACutReplyReadsTheSameClosedAsRepaired) {
  // The text holds what the two readers could treat differently: escapes, a surrogate pair, an
  // integer beyond the signed 64-bit range, empty containers and the key "k" twice. Cutting at
  // each byte also ends the reply inside escapes, numbers and literals.
  const std::string rest =
      R"( {"id": "m-1", "text": "line\n \"q\" caf\u00e9 \ud83d\ude00 \\", "n": [1, -2.5e3, 0, true, false, null],)"
      R"( "nested": {"a": {}, "b": [], "c": [{"d": "x"}, 12345678901234567890]}, "k": 1, "k": 2}, "tail")";
  for (std::size_t cut = 1; cut <= rest.size(); ++cut) {
    const std::string fast = "[0," + rest.substr(0, cut);
    const std::string tolerant = "[NaN," + rest.substr(0, cut);
    const Value a = loads(fast);
    const Value b = loads(tolerant);
    ASSERT_TRUE(a.is_list() && b.is_list()) << fast;
    ASSERT_EQ(a.len(), b.len()) << fast;
    // Element 0 is 0 in one list and NaN in the other by construction, so the comparison starts at
    // 1.
    for (std::size_t i = 1; i < a.len(); ++i) {
      ASSERT_EQ(vemo_core::to_json(a.as_list()[i]), vemo_core::to_json(b.as_list()[i])) << fast;
    }
  }
}

// The closers of a cut text, read in blocks of 64 bytes, are those a byte-by-byte reading finds: the same texts
// shifted by 0 to 63 spaces put every escape, every run of backslashes and every quote across a block's edge.
TEST(JsonRepair, ClosersOfACutTextAreFoundAcrossBlockEdges) {
  // The reference reading, kept simple enough to check by eye. It counts brackets outside strings
  // without comparing their kinds, which is enough because the texts below are well nested.
  const auto byte_by_byte = [](std::string_view text) -> std::optional<std::string> {
    std::string open;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (c == '\\') {
          // Skips the escaped character, so `\"` does not end the string and `\\` does not escape
          // the quote after it. A backslash at the very end just moves `i` past the text and ends
          // the loop.
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        open.push_back(c);
      } else if (c == '}' || c == ']') {
        // With at most one bracket open, this one closes the outermost value or has no partner, so
        // the text is not one value cut short.
        if (open.size() <= 1) return std::nullopt;
        open.pop_back();
      }
    }
    if (open.empty()) return std::nullopt;
    // The open string is innermost, so its quote comes first: `[{"a` needs `"}]`.
    std::string closers = in_string ? "\"" : "";
    for (auto it = open.rbegin(); it != open.rend(); ++it) closers += *it == '{' ? '}' : ']';
    return closers;
  };
  const std::string texts[] = {
      R"([{"a": "\\", "b": "\\\"}", "c": ["\"[", "x\\\\"], "d": "\\\\\"{"}, {"e": [[{"f": "]]\\"}]]}, "tail")",
      R"({"k": [")" + std::string(61, 'x') + R"(\\\")" + std::string(60, 'y') + R"(\"", {"z": "\\"}]})",
  };
  for (const std::string& text : texts) {
    for (std::size_t shift = 0; shift < 64; ++shift) {
      // The added bracket is never closed by the text, so each cut leaves something open and the
      // expected result always holds closers.
      const std::string shifted = "[" + std::string(shift, ' ') + text;
      for (std::size_t cut = 1; cut <= shifted.size(); ++cut) {
        const std::string_view part(shifted.data(), cut);
        const auto expected = byte_by_byte(part);
        ASSERT_EQ(detail::closers_of(part), expected) << part;
        // Runs the narrower code as well, which a machine with the wider vectors might otherwise
        // not exercise.
        ASSERT_EQ(detail::closers_of_baseline(part), expected) << part;
      }
    }
  }
}

// Valid JSON that the strict reader's fast path leaves to the reader behind it reads exactly as strictly.
TEST(JsonRepair, ValidJsonReadsAsTheStrictReaderReadsIt) {
  // Each text holds a NaN, which keeps the fast path out. Around it stand values that are easy to
  // read differently: -0, an exponent that underflows, integers beyond 64 bits, a repeated key,
  // `\/` and raw UTF-8 bytes.
  const char* texts[] = {
      R"([NaN, Infinity, -Infinity, 1, -0, 2.5e-3, 1e-400, 18446744073709551616, -99999999999999999999])",
      R"({"a": NaN, "a": [true, false, null], "b": "\u00e9\ud83d\ude00\n\t\"\\\/", "c": {"d": {}}, "e": []})",
      "\n [ 1 ,\t{ \"k\" : NaN } ,\r\n\"\xc3\xa9\" ] ",
      R"({"big": 9223372036854775808, "x": NaN})",
  };
  for (const char* text : texts) {
    EXPECT_EQ(vemo_core::to_json(loads(text)), vemo_core::to_json(vemo_core::parse_json(text))) << text;
  }
  // 1000 levels must still be read, and 1001 are refused below, which pins the depth limit from
  // both sides.
  const std::string deep = std::string(1000, '[') + "NaN" + std::string(1000, ']');
  EXPECT_EQ(vemo_core::to_json(loads(deep)), vemo_core::to_json(vemo_core::parse_json(deep)));
  // Too deep for the strict reader: its own error, as before.
  const std::string too_deep = std::string(1001, '[') + std::string(1001, ']');
  EXPECT_THROW(loads(too_deep), vemo_core::RuntimeError);
}

TEST(JsonRepair, TextWithoutJsonIsADecodeError) {
  EXPECT_THROW(loads("no json here"), vemo_core::JSONDecodeError);
  EXPECT_THROW(loads(""), vemo_core::JSONDecodeError);
}

TEST(JsonRepair, DeepNestingIsRefusedNotOverflowed) {
  // The brackets are also left open here, so the depth limit must hold for a reply in need of
  // repair, with an exception in place of a stack overflow.
  EXPECT_THROW(loads(std::string(5000, '[')), vemo_core::RuntimeError);
}

}  // namespace
}  // namespace vemo_json_repair
