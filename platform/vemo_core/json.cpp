#include "vemo_core/json.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <simdjson.h>
#include <variant>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_core {

namespace {

// Deeper documents are refused: a Value is destroyed and written recursively, so unbounded nesting from an outside
// source would exhaust the stack. 1000 levels is far beyond any document the library reads or writes.
constexpr std::size_t MAX_DEPTH = 1000;

[[noreturn]] void throw_too_deep(bool object) {
  throw RuntimeError(std::string("maximum recursion depth exceeded while decoding a JSON ") +
                     (object ? "object" : "array") + " from a unicode string");
}

// ---------------------------------------------------------------------------------------------------------------
// Reading

// Numbers, shared by the reader and `detail::json_number`.

// The end of the number that starts at `idx` (`idx` itself when none does); `integer` tells whether it has neither
// fraction nor exponent. A fraction or exponent without digits is not part of the number.
std::size_t scan_number(std::string_view s, std::size_t idx, bool& integer) {
  const auto digit_at = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  const auto at = [&](std::size_t i, char c) { return i < s.size() && s[i] == c; };
  const std::size_t start = idx;
  integer = true;
  if (at(idx, '-')) ++idx;
  if (at(idx, '0')) {
    ++idx;
  } else if (digit_at(idx)) {
    while (digit_at(idx)) ++idx;
  } else {
    return start;
  }
  if (at(idx, '.') && digit_at(idx + 1)) {
    integer = false;
    idx += 2;
    while (digit_at(idx)) ++idx;
  }
  if (at(idx, 'e') || at(idx, 'E')) {
    std::size_t e = idx + 1;
    if (at(e, '+') || at(e, '-')) ++e;
    if (digit_at(e)) {
      while (digit_at(e)) ++e;
      idx = e;
      integer = false;
    }
  }
  return idx;
}

// Whether a well-formed number outside the range of a double is too small for one rather than too large: the sign
// of its decimal magnitude (the digits before the point, or minus the zeros after it, plus the exponent) tells,
// since only magnitudes beyond ±300 are out of range.
bool underflows(std::string_view number) {
  std::size_t i = number[0] == '-' ? 1 : 0;
  std::int64_t magnitude = 0;
  if (number[i] != '0') {
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++magnitude;
  } else {
    ++i;
    if (i < number.size() && number[i] == '.') {
      ++i;
      while (i < number.size() && number[i] == '0') ++i, --magnitude;
    }
  }
  const std::size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t j = e + 1;
    const bool negative = number[j] == '-';
    if (number[j] == '-' || number[j] == '+') ++j;
    std::int64_t exponent = 0;
    for (; j < number.size() && exponent < 1'000'000'000; ++j) exponent = exponent * 10 + (number[j] - '0');
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude <= 0;
}

// The value of a well-formed number: an int when it is an integer that fits 64 bits, else the nearest float (zero,
// with its sign, below the smallest one); false when it is beyond the range of a double.
bool number_value(std::string_view number, bool integer, Value& out) {
  const char* first = number.data();
  const char* last = first + number.size();
  if (integer) {
    std::int64_t i = 0;
    if (std::from_chars(first, last, i).ec == std::errc()) {
      out = Value(i);
      return true;
    }
  }
  double d = 0;
  if (std::from_chars(first, last, d).ec == std::errc::result_out_of_range) {
    if (!underflows(number)) return false;
    d = *first == '-' ? -0.0 : 0.0;
  }
  out = Value(d);
  return true;
}

// Reads JSON into `Value`s: the language accepted (the NaN and Infinity literals included), the values read and the
// messages and positions of its errors ("Expecting value", "Extra data", ...) are the library's own. A failure is
// thrown as a `Failure`, positioned in bytes.
class Reader {
 public:
  struct Failure {
    const char* message;
    std::size_t pos;  // byte offset
  };

  explicit Reader(std::string_view s) : s_(s) {}

  Value run() {
    Value out;
    std::size_t idx = skip_ws(0);
    idx = skip_ws(value(idx, 0, out));
    if (idx != s_.size()) fail("Extra data", idx);
    return out;
  }

 private:
  [[noreturn]] static void fail(const char* message, std::size_t pos) { throw Failure{message, pos}; }
  bool at(std::size_t idx, char c) const { return idx < s_.size() && s_[idx] == c; }
  bool literal_at(std::size_t idx, std::string_view literal) const { return s_.substr(idx, literal.size()) == literal; }
  std::size_t skip_ws(std::size_t idx) const {
    while (idx < s_.size() && (s_[idx] == ' ' || s_[idx] == '\t' || s_[idx] == '\n' || s_[idx] == '\r')) ++idx;
    return idx;
  }

  // Reads the value at `idx` into `out`; returns the offset after it.
  std::size_t value(std::size_t idx, std::size_t depth, Value& out) {
    if (idx >= s_.size()) fail("Expecting value", idx);
    switch (s_[idx]) {
      case '"': {
        std::string text;
        idx = string(idx + 1, text);
        out = Value(std::move(text));
        return idx;
      }
      case '{':
        if (depth >= MAX_DEPTH) throw_too_deep(true);
        return object(idx + 1, depth + 1, out);
      case '[':
        if (depth >= MAX_DEPTH) throw_too_deep(false);
        return array(idx + 1, depth + 1, out);
      case 'n':
        if (literal_at(idx, "null")) {
          out = Value();
          return idx + 4;
        }
        break;
      case 't':
        if (literal_at(idx, "true")) {
          out = Value(true);
          return idx + 4;
        }
        break;
      case 'f':
        if (literal_at(idx, "false")) {
          out = Value(false);
          return idx + 5;
        }
        break;
      // The literals the writer writes for the floats JSON has no number for.
      case 'N':
        if (literal_at(idx, "NaN")) {
          out = Value(std::numeric_limits<double>::quiet_NaN());
          return idx + 3;
        }
        break;
      case 'I':
        if (literal_at(idx, "Infinity")) {
          out = Value(std::numeric_limits<double>::infinity());
          return idx + 8;
        }
        break;
      case '-':
        if (literal_at(idx, "-Infinity")) {
          out = Value(-std::numeric_limits<double>::infinity());
          return idx + 9;
        }
        break;
      default:
        break;
    }
    return number(idx, out);
  }

  std::size_t number(std::size_t idx, Value& out) const {
    bool integer = true;
    const std::size_t end = scan_number(s_, idx, integer);
    if (end == idx) fail("Expecting value", idx);
    if (!number_value(s_.substr(idx, end - idx), integer, out)) fail("Number out of range", idx);
    return end;
  }

  std::optional<std::uint32_t> hex4(std::size_t idx) const {
    if (idx + 4 > s_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = idx; i < idx + 4; ++i) {
      const char c = s_[i];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }

  // `idx` is just after the opening quote; the decoded text goes to `out`.
  std::size_t string(std::size_t idx, std::string& out) const {
    const std::size_t begin = idx - 1;
    for (;;) {
      std::size_t run = idx;
      while (idx < s_.size() && s_[idx] != '"' && s_[idx] != '\\') {
        const auto c = static_cast<unsigned char>(s_[idx]);
        if (c < 0x20) fail("Invalid control character at", idx);
        if (c < 0x80) {
          ++idx;
          continue;
        }
        const std::size_t start = idx;
        if (decode_utf8(s_, idx) == 0xFFFD && idx - start == 1) fail("Invalid UTF-8 byte at", start);
      }
      out.append(s_.data() + run, idx - run);
      if (idx >= s_.size()) fail("Unterminated string starting at", begin);
      if (s_[idx] == '"') return idx + 1;
      const std::size_t esc = idx + 1;
      if (esc >= s_.size()) fail("Unterminated string starting at", begin);
      if (s_[esc] != 'u') {
        static constexpr std::string_view ESCAPES = "\"\\/bfnrt";
        static constexpr std::string_view DECODED = "\"\\/\b\f\n\r\t";
        const std::size_t which = ESCAPES.find(s_[esc]);
        if (which == std::string_view::npos) fail("Invalid \\escape", idx);
        out.push_back(DECODED[which]);
        idx = esc + 1;
        continue;
      }
      if (esc + 5 >= s_.size()) fail("Invalid \\uXXXX escape", esc);
      const auto unit = hex4(esc + 1);
      if (!unit) fail("Invalid \\uXXXX escape", esc);
      idx = esc + 5;
      char32_t cp = *unit;
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) fail("Unpaired surrogate \\uXXXX escape", esc);
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        if (!at(idx, '\\') || !at(idx + 1, 'u')) fail("Unpaired surrogate \\uXXXX escape", esc);
        const auto low = hex4(idx + 2);
        if (!low) fail("Invalid \\uXXXX escape", idx + 1);
        if (*low < 0xDC00 || *low > 0xDFFF) fail("Unpaired surrogate \\uXXXX escape", esc);
        cp = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        idx += 6;
      }
      append_utf8(out, cp);
    }
  }

  std::size_t object(std::size_t idx, std::size_t depth, Value& out) {
    Dict dict;
    out = Value(dict);
    idx = skip_ws(idx);
    if (at(idx, '}')) return idx + 1;
    for (;;) {
      if (!at(idx, '"')) fail("Expecting property name enclosed in double quotes", idx);
      std::string key;
      idx = skip_ws(string(idx + 1, key));
      if (!at(idx, ':')) fail("Expecting ':' delimiter", idx);
      Value item;
      idx = skip_ws(value(skip_ws(idx + 1), depth, item));
      dict.set(Value(std::move(key)), std::move(item));
      if (at(idx, '}')) return idx + 1;
      if (!at(idx, ',')) fail("Expecting ',' delimiter", idx);
      idx = skip_ws(idx + 1);
    }
  }

  std::size_t array(std::size_t idx, std::size_t depth, Value& out) {
    List list;
    out = Value(list);
    idx = skip_ws(idx);
    if (at(idx, ']')) return idx + 1;
    for (;;) {
      Value item;
      idx = skip_ws(value(idx, depth, item));
      list.append(std::move(item));
      if (at(idx, ']')) return idx + 1;
      if (!at(idx, ',')) fail("Expecting ',' delimiter", idx);
      idx = skip_ws(idx + 1);
    }
  }

  std::string_view s_;
};

// The fast path: simdjson checks the whole text (structure, UTF-8, strings, numbers) at the speed of the machine, and
// its document becomes `Value`s directly. What it refuses, and what it reads otherwise than the reader above
// (integers beyond 64 bits or beyond the signed range, nesting past the limit), is declined, and the reader above
// reads the text again: it accepts what it accepts and fails with its own messages.
class FastReader {
 public:
  // The value of `text`, or nothing when the fast path declines it; `refused` then tells a text simdjson found
  // malformed from one left to the reader for what it holds.
  // `padded`: the text is followed by detail::JSON_PADDING written bytes it may read, so it needs no copy.
  static std::optional<Value> read(std::string_view text, bool& refused, bool padded = false) {
    // One parser per thread keeps its buffers from one text to the next, up to a size: a thread that once read a
    // huge text does not hold its memory for ever.
    constexpr std::size_t KEPT_CAPACITY = std::size_t{32} << 20;
    if (text.size() > KEPT_CAPACITY) {
      simdjson::dom::parser parser;
      return read_with(parser, text, refused, padded);
    }
    thread_local simdjson::dom::parser parser;
    return read_with(parser, text, refused, padded);
  }

 private:
  struct Declined {};

  static std::optional<Value> read_with(simdjson::dom::parser& parser, std::string_view text, bool& refused,
                                        bool padded) {
    static_assert(simdjson::SIMDJSON_PADDING <= detail::JSON_PADDING);
    simdjson::dom::element root;
    refused = false;
    if (const auto error = parser.parse(text.data(), text.size(), !padded).get(root)) {
      refused = error != simdjson::DEPTH_ERROR;  // too deep for simdjson is too deep for the reader too
      return std::nullopt;
    }
    try {
      return build(root, 0);
    } catch (const Declined&) {
      return std::nullopt;
    }
  }

  // Each value is made in place where it is returned: no empty value made first and assigned over.
  static Value build(simdjson::dom::element e, std::size_t depth) {
    using simdjson::dom::element_type;
    switch (e.type()) {
      case element_type::ARRAY: {
        if (depth >= MAX_DEPTH) throw Declined{};
        const simdjson::dom::array array = e.get_array().value_unsafe();
        List list;
        std::vector<Value>& items = list.items();
        items.reserve(array.size());
        for (simdjson::dom::element item : array) items.push_back(build(item, depth + 1));
        return Value(std::move(list));
      }
      case element_type::OBJECT: {
        if (depth >= MAX_DEPTH) throw Declined{};
        const simdjson::dom::object object = e.get_object().value_unsafe();
        Dict dict = Dict::with_capacity(object.size());
        for (const simdjson::dom::key_value_pair member : object) {
          dict.set(Value(member.key), build(member.value, depth + 1));
        }
        return Value(std::move(dict));
      }
      case element_type::STRING:
        return Value(e.get_string().value_unsafe());
      case element_type::INT64:
        return Value(e.get_int64().value_unsafe());
      case element_type::DOUBLE:
        return Value(e.get_double().value_unsafe());
      case element_type::BOOL:
        return Value(e.get_bool().value_unsafe());
      case element_type::NULL_VALUE:
        return Value();
      case element_type::UINT64:
        break;  // beyond the signed range: read as a float by the reader above
    }
    throw Declined{};
  }
};

// "message: line 1 column 5 (char 4)", the position counted in characters.
[[noreturn]] void throw_decode_error(std::string_view text, const char* message, std::size_t pos) {
  const std::string_view before = text.substr(0, pos);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t column =
      code_point_count(last_newline == std::string_view::npos ? before : before.substr(last_newline + 1)) + 1;
  throw JSONDecodeError(std::string(message) + ": line " + std::to_string(line) + " column " + std::to_string(column) +
                        " (char " + std::to_string(code_point_count(before)) + ")");
}

// ---------------------------------------------------------------------------------------------------------------
// Writing

// Appends to a std::string through a raw cursor: the string grows in large steps and is cut back to the written
// length when the sink ends, so single characters cost a store instead of a call.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out), cur_(out.data() + out.size()), end_(cur_) {}
  // Writes over `buffer` from its start and leaves its size as it is (a buffer kept from one write to the next).
  struct Over {};
  Sink(std::string& buffer, Over) : out_(buffer), cur_(buffer.data()), end_(cur_ + buffer.size()), trim_(false) {}
  ~Sink() {
    if (trim_) out_.resize(length());
  }
  std::string_view written() const noexcept { return std::string_view(out_.data(), length()); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) [[unlikely]] grow(n);
    return cur_;
  }
  void put(char c) {
    *room(1) = c;
    ++cur_;
  }
  // Counts `n` bytes written at room()'s pointer as part of the text.
  void advance(std::size_t n) { cur_ += n; }
  [[gnu::always_inline]] void write(const char* p, std::size_t n) {
    copy(room(n), p, n);
    cur_ += n;
  }
  // A separator: two bytes (", " and ": ") in one store, any other through write().
  void separator(std::string_view text) {
    if (text.size() == 2) {
      std::memcpy(room(2), text.data(), 2);
      cur_ += 2;
    } else {
      write(text);
    }
  }
  // Copies `n` bytes to `dest`. Short runs: two copies of a fixed size that overlap in the middle, cheaper than a
  // call to memcpy.
  [[gnu::always_inline]] static void copy(char* dest, const char* p, std::size_t n) {
    if (n >= 8 && n <= 16) {
      std::memcpy(dest, p, 8);
      std::memcpy(dest + n - 8, p + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(dest, p, 4);
      std::memcpy(dest + n - 4, p + n - 4, 4);
    } else if (n >= 2 && n < 4) {
      std::memcpy(dest, p, 2);
      std::memcpy(dest + n - 2, p + n - 2, 2);
    } else if (n == 1) {
      *dest = *p;
    } else if (n > 16) {
      std::memcpy(dest, p, n);
    }
  }
  void write(std::string_view text) { write(text.data(), text.size()); }
  template <std::size_t N>
  void literal(const char (&text)[N]) {
    std::memcpy(room(N - 1), text, N - 1);  // a constant size: the copy is inlined
    cur_ += N - 1;
  }
  void fill(std::size_t n, char c) {
    std::memset(room(n), c, n);
    cur_ += n;
  }

 private:
  std::size_t length() const noexcept { return static_cast<std::size_t>(cur_ - out_.data()); }

  // Grows into the capacity the string already has before asking for more.
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t len = length();
    out_.resize(std::max({out_.capacity(), out_.size() * 2, len + n + 64}));
    cur_ = out_.data() + len;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* cur_;  // the end of the text written
  char* end_;  // the end of the string's bytes
  bool trim_ = true;
};

constexpr char HEX[] = "0123456789abcdef";

void put_unit_escape(Sink& out, std::uint32_t unit) {
  char escape[6] = {'\\', 'u'};
  for (int i = 0; i < 4; ++i) escape[2 + i] = HEX[(unit >> (12 - 4 * i)) & 0xF];
  out.write(escape, sizeof escape);
}

void put_int(Sink& out, std::int64_t i) {
  char buf[24];
  out.write(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
}

void put_json_float(Sink& out, double d) {
  if (std::isnan(d)) {
    out.literal("NaN");
  } else if (std::isinf(d)) {
    if (d < 0) {
      out.literal("-Infinity");
    } else {
      out.literal("Infinity");
    }
  } else {
    char* start = out.room(FLOAT_TEXT_MAX);
    out.advance(static_cast<std::size_t>(write_float_text(start, d) - start));
  }
}

// Whether any of the eight bytes of `w` needs a look of its own: a control character, '"', '\\', DEL, or a byte of a
// non-ASCII character.
inline bool word_needs_care(std::uint64_t w) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
  return ((w - ONES * 0x20) | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\')) |
          has_zero(w ^ (ONES * 0x7F)) | w) &
         HIGH;
}

// The bytes written as they are: printable ASCII but '"' and '\\', and DEL unless the output is ASCII-only.
struct PlainBytes {
  std::array<bool, 256> ascii_only{};
  std::array<bool, 256> any{};
};
constexpr PlainBytes PLAIN_BYTES = [] {
  PlainBytes table;
  for (int c = 0x20; c <= 0x7F; ++c) {
    const bool plain = c != '"' && c != '\\';
    table.ascii_only[static_cast<std::size_t>(c)] = plain && c != 0x7F;
    table.any[static_cast<std::size_t>(c)] = plain;
  }
  return table;
}();

[[gnu::noinline]] void put_json_string_general(Sink& out, std::string_view text, bool ensure_ascii) {
  const std::array<bool, 256>& plain = ensure_ascii ? PLAIN_BYTES.ascii_only : PLAIN_BYTES.any;
  out.put('"');
  // Characters that need no escape are copied in runs from `run` to `pos`.
  std::size_t run = 0;
  std::size_t pos = 0;
  auto flush = [&](std::size_t until) { out.write(text.data() + run, until - run); };
  while (pos < text.size()) {
    // Eight plain characters at a time while there are.
    while (pos + 8 <= text.size()) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + pos, 8);
      if (word_needs_care(w)) break;
      pos += 8;
    }
    if (pos >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[pos]);
    if (plain[c]) {
      ++pos;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t start = pos;
      const char32_t cp = decode_utf8(text, pos);
      const bool invalid = cp == 0xFFFD && pos - start == 1;
      if (!ensure_ascii && !invalid) continue;
      flush(start);
      run = pos;
      if (!ensure_ascii) {
        out.literal("\xEF\xBF\xBD");
      } else if (cp < 0x10000) {
        put_unit_escape(out, cp);
      } else {
        const char32_t v = cp - 0x10000;
        put_unit_escape(out, 0xD800 + (v >> 10));
        put_unit_escape(out, 0xDC00 + (v & 0x3FF));
      }
      continue;
    }
    flush(pos);
    ++pos;
    run = pos;
    switch (c) {
      case '"':
        out.literal("\\\"");
        break;
      case '\\':
        out.literal("\\\\");
        break;
      case '\b':
        out.literal("\\b");
        break;
      case '\f':
        out.literal("\\f");
        break;
      case '\n':
        out.literal("\\n");
        break;
      case '\r':
        out.literal("\\r");
        break;
      case '\t':
        out.literal("\\t");
        break;
      default:
        put_unit_escape(out, c);
    }
  }
  flush(pos);
  out.put('"');
}

// A short text with nothing to escape, as most keys and many values are, takes one look at each byte and one copy,
// inline; any other goes through the general loop.
inline void put_json_string(Sink& out, std::string_view text, bool ensure_ascii) {
  if (text.size() <= 16) {
    const std::array<bool, 256>& plain = ensure_ascii ? PLAIN_BYTES.ascii_only : PLAIN_BYTES.any;
    bool clean = true;
    for (const char c : text) clean &= plain[static_cast<unsigned char>(c)];
    if (clean) {
      char* dest = out.room(text.size() + 2);
      dest[0] = '"';
      Sink::copy(dest + 1, text.data(), text.size());
      dest[text.size() + 1] = '"';
      out.advance(text.size() + 2);
      return;
    }
  }
  put_json_string_general(out, text, ensure_ascii);
}


class Writer {
 public:
  Writer(Sink& out, const JsonWriteOptions& options)
      : out_(out),
        options_(options),
        item_separator_(options.item_separator ? std::string_view(*options.item_separator)
                        : options.indent       ? std::string_view(",")
                                               : std::string_view(", ")),
        indent_(options.indent ? static_cast<std::size_t>(std::max(*options.indent, 0)) : 0) {}

  void write(const Value& v) {
    // The kind is known from the switch, so each case reads its alternative without the accessors' checks.
    const Value::Storage& s = v.storage();
    switch (v.kind()) {
      case Kind::None:
        out_.literal("null");
        return;
      case Kind::Bool:
        if (*std::get_if<bool>(&s)) {
          out_.literal("true");
        } else {
          out_.literal("false");
        }
        return;
      case Kind::Int:
        put_int(out_, *std::get_if<std::int64_t>(&s));
        return;
      case Kind::Float:
        put_json_float(out_, *std::get_if<double>(&s));
        return;
      case Kind::Str:
        put_json_string(out_, std::get_if<Str>(&s)->text, options_.ensure_ascii);
        return;
      case Kind::List: {
        const List& list = *std::get_if<List>(&s);
        write_array(list.items(), list.identity());
        return;
      }
      case Kind::Tuple:
        // A tuple cannot hold itself except through a list or dict, which are checked.
        write_array(std::get_if<Tuple>(&s)->items(), nullptr);
        return;
      case Kind::Dict:
        write_object(*std::get_if<Dict>(&s));
        return;
      default:
        throw TypeError("Object of type " + type_name(v) + " is not JSON serializable");
    }
  }

 private:
  // The containers being written, innermost last; a few levels live inline, deeper ones spill to the heap.
  class OpenContainers {
   public:
    bool contains(const void* id) const {
      const std::size_t inline_count = std::min(size_, INLINE);
      if (std::find(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(inline_count), id) !=
          inline_.begin() + static_cast<std::ptrdiff_t>(inline_count)) {
        return true;
      }
      return std::find(spill_.begin(), spill_.end(), id) != spill_.end();
    }
    void push(const void* id) {
      if (size_ < INLINE) {
        inline_[size_] = id;
      } else {
        spill_.push_back(id);
      }
      ++size_;
    }
    void pop() {
      --size_;
      if (size_ >= INLINE) spill_.pop_back();
    }

   private:
    static constexpr std::size_t INLINE = 16;
    std::array<const void*, INLINE> inline_;  // only the first `size_` are read: not zeroed
    std::vector<const void*> spill_;
    std::size_t size_ = 0;
  };

  // Marks a container as being written for the time of its scope.
  class Enter {
   public:
    Enter(OpenContainers& open, const void* id) : open_(open), id_(id) {
      if (!id_) return;
      if (open_.contains(id_)) throw ValueError("Circular reference detected");
      open_.push(id_);
    }
    ~Enter() {
      if (id_) open_.pop();
    }
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;

   private:
    OpenContainers& open_;
    const void* id_;
  };

  void begin(char bracket) {
    out_.put(bracket);
    ++level_;
    if (options_.indent) newline();
  }
  void separate() {
    out_.separator(item_separator_);
    if (options_.indent) newline();
  }
  void end(char bracket) {
    --level_;
    if (options_.indent) newline();
    out_.put(bracket);
  }
  void newline() {
    out_.put('\n');
    out_.fill(indent_ * level_, ' ');
  }

  void write_array(const std::vector<Value>& items, const void* id) {
    if (items.empty()) {
      out_.literal("[]");
      return;
    }
    Enter enter(open_, id);
    begin('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) separate();
      write(items[i]);
    }
    end(']');
  }

  void write_object(const Dict& dict) {
    const std::span<const Dict::Entry> members = dict.entries();
    if (members.empty()) {
      out_.literal("{}");
      return;
    }
    Enter enter(open_, dict.identity());
    begin('{');
    if (!options_.sort_keys || members.size() < 2) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) separate();
        write_member(members[i]);
      }
    } else {
      // Stable, so that keys `less` cannot order (NaN) keep the mapping's order; a stable sort also stays in
      // bounds when the ordering is not a strict weak one. Small mappings, the common case, sort on the stack.
      const auto key_less = [](const Dict::Entry* a, const Dict::Entry* b) {
        // Two texts, the common case, compare as `less` compares them: by their bytes, the first byte apart
        // deciding most of them without a call.
        const auto* x = std::get_if<Str>(&a->first.storage());
        const auto* y = std::get_if<Str>(&b->first.storage());
        if (x && y) {
          const std::string& l = x->text;
          const std::string& r = y->text;
          if (!l.empty() && !r.empty() && l[0] != r[0]) {
            return static_cast<unsigned char>(l[0]) < static_cast<unsigned char>(r[0]);
          }
          return l < r;
        }
        return less(a->first, b->first);
      };
      std::array<const Dict::Entry*, 16> small;  // filled before it is read: not zeroed
      std::vector<const Dict::Entry*> large;
      std::span<const Dict::Entry*> entries;
      if (members.size() <= small.size()) {
        std::size_t n = 0;
        for (const Dict::Entry& entry : members) {
          // Insertion sort: stable, and in the order of comparisons a stable merge sort makes for two keys.
          std::size_t j = n++;
          small[j] = &entry;
          while (j > 0 && key_less(small[j], small[j - 1])) {
            std::swap(small[j], small[j - 1]);
            --j;
          }
        }
        entries = std::span<const Dict::Entry*>(small.data(), n);
      } else {
        large.reserve(members.size());
        for (const Dict::Entry& entry : members) large.push_back(&entry);
        std::stable_sort(large.begin(), large.end(), key_less);
        entries = large;
      }
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) separate();
        write_member(*entries[i]);
      }
    }
    end('}');
  }

  void write_member(const Dict::Entry& entry) {
    write_key(entry.first);
    out_.separator(options_.key_separator);
    write(entry.second);
  }

  void write_key(const Value& key) {
    switch (key.kind()) {
      case Kind::Str:
        put_json_string(out_, std::get_if<Str>(&key.storage())->text, options_.ensure_ascii);
        return;
      case Kind::Int:
      case Kind::Float:
      case Kind::Bool:
      case Kind::None:
        // Their texts need no escaping.
        out_.put('"');
        write(key);
        out_.put('"');
        return;
      default:
        throw TypeError("keys must be str, int, float, bool or None, not " + type_name(key));
    }
  }

  Sink& out_;
  const JsonWriteOptions& options_;
  std::string_view item_separator_;
  std::size_t indent_;
  std::size_t level_ = 0;
  OpenContainers open_;
};

}  // namespace

Value parse_json(std::string_view text) {
  bool refused = false;
  if (auto value = detail::parse_json_fast(text, refused)) return std::move(*value);
  return detail::parse_json_slow(text);
}

std::optional<Value> try_parse_json(std::string_view text) {
  try {
    return parse_json(text);
  } catch (const ValueError&) {
    return std::nullopt;
  } catch (const RuntimeError&) {  // nested too deep
    return std::nullopt;
  }
}

std::optional<Value> detail::parse_json_fast(std::string_view text, bool& refused) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    refused = true;
    return std::nullopt;
  }
  return FastReader::read(text, refused);
}

std::optional<Value> detail::parse_json_fast_padded(std::string_view text, bool& refused) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    refused = true;
    return std::nullopt;
  }
  return FastReader::read(text, refused, true);
}

std::optional<Value> detail::json_number(std::string_view text) {
  bool integer = true;
  Value out;
  if (text.empty() || scan_number(text, 0, integer) != text.size() || !number_value(text, integer, out)) {
    return std::nullopt;
  }
  return out;
}

Value detail::parse_json_slow(std::string_view text) {
  // A text that carries a byte-order mark was not decoded as plain UTF-8.
  if (text.starts_with("\xEF\xBB\xBF")) throw_decode_error(text, "Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
  try {
    return Reader(text).run();
  } catch (const Reader::Failure& failure) {
    throw_decode_error(text, failure.message, failure.pos);
  }
}

namespace {

// Each thread writes into a buffer of its own, kept from one text to the next, and copies the text out once: a large
// text then costs neither the copies nor the zeroed growth of a string doubling its way up. A buffer grown past
// KEPT_BYTES is let go afterwards.
struct WriteBuffer {
  static constexpr std::size_t KEPT_BYTES = std::size_t{32} << 20;
  std::string bytes;
  bool busy = false;
};

WriteBuffer& write_buffer() {
  thread_local WriteBuffer buffer;
  return buffer;
}

}  // namespace

std::string to_json(const Value& v, const JsonWriteOptions& options) {
  WriteBuffer& buffer = write_buffer();
  if (buffer.busy) {  // a write inside a write (not expected, but safe)
    std::string out;
    {
      Sink sink(out);
      Writer(sink, options).write(v);
    }
    return out;
  }
  struct Release {
    WriteBuffer& buffer;
    ~Release() {
      buffer.busy = false;
      if (buffer.bytes.size() > WriteBuffer::KEPT_BYTES) std::string().swap(buffer.bytes);
    }
  };
  buffer.busy = true;
  const Release release{buffer};
  Sink sink(buffer.bytes, Sink::Over{});
  Writer(sink, options).write(v);
  return std::string(sink.written());
}

void append_json(std::string& out, const Value& v, const JsonWriteOptions& options) {
  Sink sink(out);
  Writer(sink, options).write(v);
}

void append_json_string(std::string& out, std::string_view text, bool ensure_ascii) {
  Sink sink(out);
  put_json_string(sink, text, ensure_ascii);
}

}  // namespace vemo_core
