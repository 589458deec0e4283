// The JSON reader and writer over `Value`.
//
// Reading: objects become dicts in the order their members appear (a repeated name keeps its first place and takes
// its last value), arrays lists, strings texts, integers that fit 64 bits ints and other numbers floats, the
// literals `NaN`, `Infinity` and `-Infinity` the floats the writer writes them for. Malformed
// text raises `JSONDecodeError` "Expecting value: line 1 column 1 (char 0)" and its relatives, the position counted
// in characters; nesting deeper than 1000 levels raises `RuntimeError`.
//
// Writing is exact, because the text is stored and sent on the wire: one line with ", " and ": " by default, or an
// indented layout; floats in their shortest round-trip form ("1.0", "1e+16", "NaN", "Infinity"); ASCII-only
// strings with lower-case \u escapes unless `ensure_ascii` is off. Bytes, sets and objects raise `TypeError`
// "Object of type bytes is not JSON serializable"; a container met again inside itself raises `ValueError`
// "Circular reference detected".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/value.hpp"

namespace vemo_core {

Value parse_json(std::string_view text);

// The value of `text`, or nothing when it cannot be read for any reason (not JSON, or nested deeper than the reader
// goes): for texts such as a service's error reply, where an unreadable one is an ordinary outcome.
std::optional<Value> try_parse_json(std::string_view text);

namespace detail {
// The same reading without its fast path: what the fast path declines goes here, and tests compare the two.
Value parse_json_slow(std::string_view text);
// The fast path alone: the value, or nothing when it declines the text. `refused` is then set when the text is
// malformed or holds what only the full reader reads (the NaN and Infinity literals, integers beyond 64 bits), and
// cleared when it is left to the full reader for another reason (nesting, integers beyond the signed range).
std::optional<Value> parse_json_fast(std::string_view text, bool& refused);
// The same for a text followed in memory by JSON_PADDING bytes that belong to its buffer and are written (the
// fast path reads them and does not copy the text).
inline constexpr std::size_t JSON_PADDING = 64;
std::optional<Value> parse_json_fast_padded(std::string_view text, bool& refused);
// The value of `text` when it is exactly one JSON number in the range of a double, as the reader reads it.
std::optional<Value> json_number(std::string_view text);
}  // namespace detail

struct JsonWriteOptions {
  // Absent: one line. Present: a line per element, indented by this many spaces per level.
  std::optional<int> indent;
  // Absent: ", " on one line, "," with an indent.
  std::optional<std::string> item_separator;
  std::string key_separator = ": ";
  bool ensure_ascii = true;
  // Members in ascending key order (`less` on the keys themselves); keys that cannot be compared raise `TypeError`.
  bool sort_keys = false;
};

std::string to_json(const Value& v, const JsonWriteOptions& options = {});

// Appends the JSON text of `v` to `out`; on an error `out` keeps what was written before it, up to the failure.
void append_json(std::string& out, const Value& v, const JsonWriteOptions& options = {});

// Appends `text` as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view text, bool ensure_ascii);

}  // namespace vemo_core
