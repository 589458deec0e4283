#include "vemo_core/json.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_core {

namespace {

// Deeper documents are refused: a Value is destroyed and written recursively, so unbounded nesting from an outside
// source would exhaust the stack. The limit is the one callers know from the dynamic-language reader.
constexpr std::size_t MAX_DEPTH = 1000;

[[noreturn]] void throw_too_deep(bool object) {
  throw RuntimeError(std::string("maximum recursion depth exceeded while decoding a JSON ") +
                     (object ? "object" : "array") + " from a unicode string");
}

// ---------------------------------------------------------------------------------------------------------------
// Reading

// Builds the Value from nlohmann's SAX events. Containers are attached to their parent when they open: handles
// share their storage, so filling them afterwards fills the tree.
class ValueBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value(b)); }
  bool number_integer(json::number_integer_t i) { return add(Value(i)); }
  bool number_unsigned(json::number_unsigned_t u) {
    if (u <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return add(Value(static_cast<std::int64_t>(u)));
    }
    return add(Value(static_cast<double>(u)));
  }
  bool number_float(json::number_float_t d, const json::string_t&) { return add(Value(d)); }
  bool string(json::string_t& s) { return add(Value(std::move(s))); }
  bool binary(json::binary_t&) { return false; }  // not produced by the JSON format
  bool start_object(std::size_t) { return open(Dict(), true); }
  bool key(json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(List(), false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::json::exception& e) {
    // A number too large for a double is the one failure the syntax walk below does not see.
    if (e.id == NUMBER_OVERFLOW && last_token.size() <= position) overflow_at_ = position - last_token.size();
    return false;
  }

  Value& root() { return root_; }
  // Set when parsing stopped because of the nesting limit: whether an object or an array went too deep.
  std::optional<bool> too_deep() const { return too_deep_; }
  // Set when parsing stopped at a number out of the range of a double: where it starts.
  std::optional<std::size_t> overflow_at() const { return overflow_at_; }

 private:
  bool add(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (auto* dict = std::get_if<Dict>(&open_.back())) {
      dict->set(Value(std::move(key_)), std::move(v));
    } else {
      std::get<List>(open_.back()).append(std::move(v));
    }
    return true;
  }
  template <class Container>
  bool open(Container c, bool object) {
    if (open_.size() >= MAX_DEPTH) {
      too_deep_ = object;
      return false;
    }
    add(Value(c));
    open_.emplace_back(std::move(c));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Value root_;
  std::vector<std::variant<List, Dict>> open_;
  std::string key_;
  std::optional<bool> too_deep_;
  std::optional<std::size_t> overflow_at_;

  static constexpr int NUMBER_OVERFLOW = 406;
};

// Finds where and why a text that nlohmann refused is not JSON, by walking it the way the dynamic-language reader
// does, so that messages and positions are the ones its users know ("Expecting value", "Extra data", ...). It runs
// only after a failure, so it checks and builds nothing else.
class SyntaxErrorLocator {
 public:
  struct Failure {
    const char* message;
    std::size_t pos;  // byte offset
  };

  explicit SyntaxErrorLocator(std::string_view s) : s_(s) {}

  std::optional<Failure> run() {
    try {
      std::size_t idx = skip_ws(0);
      idx = skip_ws(value(idx, 0));
      if (idx != s_.size()) fail("Extra data", idx);
    } catch (const Failure& failure) {
      return failure;
    }
    return std::nullopt;
  }

 private:
  [[noreturn]] static void fail(const char* message, std::size_t pos) { throw Failure{message, pos}; }
  bool at(std::size_t idx, char c) const { return idx < s_.size() && s_[idx] == c; }
  bool digit_at(std::size_t idx) const { return idx < s_.size() && s_[idx] >= '0' && s_[idx] <= '9'; }
  std::size_t skip_ws(std::size_t idx) const {
    while (idx < s_.size() && (s_[idx] == ' ' || s_[idx] == '\t' || s_[idx] == '\n' || s_[idx] == '\r')) ++idx;
    return idx;
  }

  std::size_t value(std::size_t idx, std::size_t depth) {
    if (idx >= s_.size()) fail("Expecting value", idx);
    switch (s_[idx]) {
      case '"':
        return string(idx + 1);
      case '{':
        if (depth >= MAX_DEPTH) throw_too_deep(true);
        return object(idx + 1, depth + 1);
      case '[':
        if (depth >= MAX_DEPTH) throw_too_deep(false);
        return array(idx + 1, depth + 1);
      default:
        break;
    }
    for (std::string_view literal : {"null", "true", "false"}) {
      if (s_.substr(idx, literal.size()) == literal) return idx + literal.size();
    }
    return number(idx);
  }

  std::size_t number(std::size_t idx) const {
    const std::size_t start = idx;
    if (at(idx, '-')) ++idx;
    if (at(idx, '0')) {
      ++idx;
    } else if (digit_at(idx)) {
      while (digit_at(idx)) ++idx;
    } else {
      fail("Expecting value", start);
    }
    // A fraction or exponent without digits is not part of the number (what follows is then extra data).
    if (at(idx, '.') && digit_at(idx + 1)) {
      idx += 2;
      while (digit_at(idx)) ++idx;
    }
    if (at(idx, 'e') || at(idx, 'E')) {
      std::size_t e = idx + 1;
      if (at(e, '+') || at(e, '-')) ++e;
      if (digit_at(e)) {
        while (digit_at(e)) ++e;
        idx = e;
      }
    }
    return idx;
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

  // `idx` is just after the opening quote.
  std::size_t string(std::size_t idx) const {
    const std::size_t begin = idx - 1;
    for (;;) {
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
      if (idx >= s_.size()) fail("Unterminated string starting at", begin);
      if (s_[idx] == '"') return idx + 1;
      const std::size_t esc = idx + 1;
      if (esc >= s_.size()) fail("Unterminated string starting at", begin);
      if (s_[esc] != 'u') {
        if (std::string_view("\"\\/bfnrt").find(s_[esc]) == std::string_view::npos) fail("Invalid \\escape", idx);
        idx = esc + 1;
        continue;
      }
      if (esc + 5 >= s_.size()) fail("Invalid \\uXXXX escape", esc);
      const auto unit = hex4(esc + 1);
      if (!unit) fail("Invalid \\uXXXX escape", esc);
      idx = esc + 5;
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) fail("Unpaired surrogate \\uXXXX escape", esc);
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        if (!at(idx, '\\') || !at(idx + 1, 'u')) fail("Unpaired surrogate \\uXXXX escape", esc);
        const auto low = hex4(idx + 2);
        if (!low) fail("Invalid \\uXXXX escape", idx + 1);
        if (*low < 0xDC00 || *low > 0xDFFF) fail("Unpaired surrogate \\uXXXX escape", esc);
        idx += 6;
      }
    }
  }

  std::size_t object(std::size_t idx, std::size_t depth) {
    idx = skip_ws(idx);
    if (at(idx, '}')) return idx + 1;
    for (;;) {
      if (!at(idx, '"')) fail("Expecting property name enclosed in double quotes", idx);
      idx = skip_ws(string(idx + 1));
      if (!at(idx, ':')) fail("Expecting ':' delimiter", idx);
      idx = skip_ws(value(skip_ws(idx + 1), depth));
      if (at(idx, '}')) return idx + 1;
      if (!at(idx, ',')) fail("Expecting ',' delimiter", idx);
      idx = skip_ws(idx + 1);
    }
  }

  std::size_t array(std::size_t idx, std::size_t depth) {
    idx = skip_ws(idx);
    if (at(idx, ']')) return idx + 1;
    for (;;) {
      idx = skip_ws(value(idx, depth));
      if (at(idx, ']')) return idx + 1;
      if (!at(idx, ',')) fail("Expecting ',' delimiter", idx);
      idx = skip_ws(idx + 1);
    }
  }

  std::string_view s_;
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
  explicit Sink(std::string& out) : out_(out), len_(out.size()) {}
  ~Sink() { out_.resize(len_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  char* room(std::size_t n) {
    if (len_ + n > out_.size()) [[unlikely]] grow(n);
    return out_.data() + len_;
  }
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  [[gnu::always_inline]] void write(const char* p, std::size_t n) {
    char* dest = room(n);
    if (n <= 16) {
      for (std::size_t i = 0; i < n; ++i) dest[i] = p[i];  // short runs: cheaper than a call to memcpy
    } else {
      std::memcpy(dest, p, n);
    }
    len_ += n;
  }
  void write(std::string_view text) { write(text.data(), text.size()); }
  template <std::size_t N>
  void literal(const char (&text)[N]) {
    std::memcpy(room(N - 1), text, N - 1);  // a constant size: the copy is inlined
    len_ += N - 1;
  }
  void fill(std::size_t n, char c) {
    std::memset(room(n), c, n);
    len_ += n;
  }

 private:
  // Grows into the capacity the string already has before asking for more.
  [[gnu::noinline]] void grow(std::size_t n) {
    out_.resize(std::max({out_.capacity(), out_.size() * 2, len_ + n + 64}));
  }

  std::string& out_;
  std::size_t len_;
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
    std::string text;  // short enough for the small-string buffer: no allocation
    append_float_text(text, d);
    out.write(text);
  }
}

void put_json_string(Sink& out, std::string_view text, bool ensure_ascii) {
  out.put('"');
  // Characters that need no escape are copied in runs from `run` to `pos`.
  std::size_t run = 0;
  std::size_t pos = 0;
  auto flush = [&](std::size_t until) { out.write(text.data() + run, until - run); };
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x20 && c != '"' && c != '\\' && (c < 0x7F || (c == 0x7F && !ensure_ascii))) {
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
    switch (v.kind()) {
      case Kind::None:
        out_.literal("null");
        return;
      case Kind::Bool:
        if (v.as_bool()) {
          out_.literal("true");
        } else {
          out_.literal("false");
        }
        return;
      case Kind::Int:
        put_int(out_, v.as_int());
        return;
      case Kind::Float:
        put_json_float(out_, v.as_float());
        return;
      case Kind::Str:
        put_json_string(out_, v.as_str(), options_.ensure_ascii);
        return;
      case Kind::List:
        write_array(v.as_list().items(), v.as_list().identity());
        return;
      case Kind::Tuple:
        // A tuple cannot hold itself except through a list or dict, which are checked.
        write_array(v.as_tuple().items(), nullptr);
        return;
      case Kind::Dict:
        write_object(v.as_dict());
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
    std::array<const void*, INLINE> inline_{};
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
    out_.write(item_separator_);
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
    if (dict.empty()) {
      out_.literal("{}");
      return;
    }
    Enter enter(open_, dict.identity());
    begin('{');
    if (!options_.sort_keys || dict.size() < 2) {
      bool first = true;
      for (const Dict::Entry& entry : dict) {
        if (!first) separate();
        first = false;
        write_member(entry);
      }
    } else {
      // Stable, so that keys `less` cannot order (NaN) keep the mapping's order; a stable sort also stays in
      // bounds when the ordering is not a strict weak one. Small mappings, the common case, sort on the stack.
      const auto key_less = [](const Dict::Entry* a, const Dict::Entry* b) { return less(a->first, b->first); };
      std::array<const Dict::Entry*, 16> small{};
      std::vector<const Dict::Entry*> large;
      std::span<const Dict::Entry*> entries;
      if (dict.size() <= small.size()) {
        std::size_t n = 0;
        for (const Dict::Entry& entry : dict) {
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
        large.reserve(dict.size());
        for (const Dict::Entry& entry : dict) large.push_back(&entry);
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
    out_.write(options_.key_separator);
    write(entry.second);
  }

  void write_key(const Value& key) {
    switch (key.kind()) {
      case Kind::Str:
        put_json_string(out_, key.as_str(), options_.ensure_ascii);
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
  // nlohmann skips a byte-order mark; a text that carries one was not decoded as plain UTF-8, so it is refused.
  if (text.starts_with("\xEF\xBB\xBF")) throw_decode_error(text, "Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
  // nlohmann takes a NUL byte for the end of the text; here it is a byte like any other, which no JSON text may
  // hold outside a string nor inside one unescaped, so the syntax walk finds where the text stops being JSON.
  if (text.find('\0') != std::string_view::npos) {
    if (auto failure = SyntaxErrorLocator(text).run()) throw_decode_error(text, failure->message, failure->pos);
  }
  ValueBuilder builder;
  if (nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder)) return std::move(builder.root());
  if (auto object = builder.too_deep()) throw_too_deep(*object);
  if (auto pos = builder.overflow_at()) throw_decode_error(text, "Number out of range", *pos);
  if (auto failure = SyntaxErrorLocator(text).run()) throw_decode_error(text, failure->message, failure->pos);
  // Unreachable while both accept the same language; still an error of the right kind.
  throw_decode_error(text, "Expecting value", 0);
}

std::string to_json(const Value& v, const JsonWriteOptions& options) {
  std::string out;
  out.reserve(128);
  {
    Sink sink(out);
    Writer(sink, options).write(v);
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text, bool ensure_ascii) {
  Sink sink(out);
  put_json_string(sink, text, ensure_ascii);
}

}  // namespace vemo_core
