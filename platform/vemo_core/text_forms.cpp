#include "vemo_core/text_forms.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "vemo_core/unicode.hpp"

namespace vemo_core {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_hex(std::string& out, char prefix, std::uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(HEX[(value >> shift) & 0xF]);
}

// Containers being written on this thread, so that one met again inside itself is shown as [...].
thread_local std::vector<const void*> in_progress;

struct Guard {
  explicit Guard(const void* id) { in_progress.push_back(id); }
  ~Guard() { in_progress.pop_back(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  static bool active(const void* id) {
    return std::find(in_progress.begin(), in_progress.end(), id) != in_progress.end();
  }
};

template <class Items>
void append_items(std::string& out, const Items& items) {
  bool first = true;
  for (const Value& item : items) {
    if (!first) out += ", ";
    first = false;
    append_repr(out, item);
  }
}

// Fast path for the common floats that have few decimals (2.5, 0.25, 1234.5): the smallest k for which some
// integer m gives m / 10^k == d. Both are exact doubles (m < 2^53, k <= 15), so the quotient is correctly rounded and
// equals d exactly when the decimal m·10^-k reads back as d; the smallest such k gives the shortest digits. When two
// neighbouring m would both read back, the nearest one is not certain here and the general path decides. Returns the
// end of the text written at `out`, or null when the general path must decide.
char* write_short_positional(char* out, double d) {
  static constexpr double POW10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (!(d >= 1e-4 && d < 1e15)) return nullptr;
  constexpr double MAX_EXACT = 9007199254740992.0;  // 2^53
  for (int k = 0; k < 16; ++k) {
    const double scaled = d * POW10[k];
    if (scaled >= MAX_EXACT) return nullptr;
    // Rounded to the nearest integer, ties to even, without a call: below 2^52 adding and taking away 2^52 leaves
    // no fraction; from 2^52 on every double is an integer.
    constexpr double TWO_52 = 4503599627370496.0;
    const double m = scaled < TWO_52 ? (scaled + TWO_52) - TWO_52 : scaled;
    if (m / POW10[k] != d) continue;
    if ((m - 1) / POW10[k] == d || (m + 1) / POW10[k] == d) return nullptr;
    const auto whole = static_cast<std::int64_t>(m);
    // A smaller k was missed (the product rounded away from m): digits ending in 0 are not the shortest.
    if (k > 0 && whole % 10 == 0) return nullptr;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
    const auto n = static_cast<int>(end - digits);
    if (n <= k) {  // 0.0025 → "0." + zeros + "25"
      *out++ = '0';
      *out++ = '.';
      out = std::fill_n(out, k - n, '0');
      return std::copy(digits, end, out);
    }
    out = std::copy(digits, digits + (n - k), out);
    *out++ = '.';
    if (k == 0) {
      *out++ = '0';
      return out;
    }
    return std::copy(digits + (n - k), end, out);
  }
  return nullptr;
}

}  // namespace

char* write_float_text(char* out, double d) {
  if (std::isnan(d)) return std::copy_n("nan", 3, out);
  if (std::isinf(d)) return d < 0 ? std::copy_n("-inf", 4, out) : std::copy_n("inf", 3, out);
  if (std::signbit(d)) {
    *out++ = '-';
    d = -d;
  }
  if (d == 0.0) return std::copy_n("0.0", 3, out);
  if (char* end = write_short_positional(out, d)) return end;
  // Shortest round-trip digits in scientific form: "d.dddde[+-]XX", parsed in place (no allocation).
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* e = std::find(buf, res.ptr, 'e');
  char digits[20];
  int n = 0;
  for (const char* p = buf; p < e; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;
  const char* exp_begin = e + 1;
  const bool negative_exp = *exp_begin == '-';
  if (*exp_begin == '+' || *exp_begin == '-') ++exp_begin;
  std::from_chars(exp_begin, res.ptr, exponent);
  if (negative_exp) exponent = -exponent;

  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      *out++ = '0';
      *out++ = '.';
      out = std::fill_n(out, -exponent - 1, '0');
      return std::copy_n(digits, n, out);
    }
    if (n <= exponent + 1) {
      out = std::copy_n(digits, n, out);
      out = std::fill_n(out, exponent + 1 - n, '0');
      return std::copy_n(".0", 2, out);
    }
    out = std::copy_n(digits, exponent + 1, out);
    *out++ = '.';
    return std::copy(digits + exponent + 1, digits + n, out);
  }
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    out = std::copy(digits + 1, digits + n, out);
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) *out++ = '0';
  return std::to_chars(out, out + 4, magnitude).ptr;
}

void append_float_text(std::string& out, double d) {
  char text[FLOAT_TEXT_MAX];
  out.append(text, write_float_text(text, d));
}

std::string float_text(double d) {
  std::string out;
  append_float_text(out, d);
  return out;
}

namespace {

void append_quoted_text(std::string& out, std::string_view text) {
  // One look at each byte: which quotes the text holds, and whether all of it is printable ASCII but the backslash.
  bool has_single = false;
  bool has_double = false;
  bool plain = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    has_single |= c == '\'';
    has_double |= c == '"';
    plain &= c >= 0x20 && c < 0x7F && c != '\\';
  }
  const char quote = has_single && !has_double ? '"' : '\'';
  if (plain && !(has_single && has_double)) {  // nothing to escape: the text as it is, between its quotes
    out.reserve(out.size() + text.size() + 2);
    out.push_back(quote);
    out.append(text);
    out.push_back(quote);
    return;
  }
  out.push_back(quote);
  for (std::size_t pos = 0; pos < text.size();) {
    // Printable ASCII other than the quote and the backslash is copied as a run.
    std::size_t run = pos;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c >= 0x7F || c == static_cast<unsigned char>(quote) || c == '\\') break;
      ++run;
    }
    if (run > pos) {
      out.append(text.data() + pos, run - pos);
      pos = run;
      if (pos >= text.size()) break;
    }
    const std::size_t start = pos;
    const char32_t cp = decode_utf8(text, pos);
    if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if (cp == U'\t') {
      out += "\\t";
    } else if (cp >= 0x20 && cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else if (cp >= 0x80 && is_printable(cp) && !(cp == 0xFFFD && pos - start == 1)) {
      out.append(text.substr(start, pos - start));
    } else if (cp == 0xFFFD && pos - start == 1) {
      // A byte that is not UTF-8 is shown by its value, so that distinct inputs stay distinct.
      append_hex(out, 'x', static_cast<unsigned char>(text[start]), 2);
    } else if (cp < 0x100) {
      append_hex(out, 'x', cp, 2);
    } else if (cp < 0x10000) {
      append_hex(out, 'u', cp, 4);
    } else {
      append_hex(out, 'U', cp, 8);
    }
  }
  out.push_back(quote);
}

void append_quoted_bytes(std::string& out, std::string_view bytes) {
  const bool has_single = bytes.find('\'') != std::string_view::npos;
  const bool has_double = bytes.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  out.push_back('b');
  out.push_back(quote);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      append_hex(out, 'x', c, 2);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back(quote);
}

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted_text(out, text);
  return out;
}

std::string quote_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 3);
  append_quoted_bytes(out, bytes);
  return out;
}

void append_repr(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::None:
      out += "None";
      return;
    case Kind::Bool:
      out += v.as_bool() ? "True" : "False";
      return;
    case Kind::Int: {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_int()).ptr);
      return;
    }
    case Kind::Float:
      append_float_text(out, v.as_float());
      return;
    case Kind::Str:
      append_quoted_text(out, v.as_str());
      return;
    case Kind::Bytes:
      append_quoted_bytes(out, v.as_bytes().data);
      return;
    case Kind::List: {
      const List& list = v.as_list();
      if (Guard::active(list.identity())) {
        out += "[...]";
        return;
      }
      Guard guard(list.identity());
      out.push_back('[');
      append_items(out, list.items());
      out.push_back(']');
      return;
    }
    case Kind::Tuple: {
      const Tuple& tuple = v.as_tuple();
      const std::vector<Value>& items = tuple.items();
      if (!items.empty() && Guard::active(tuple.identity())) {
        out += "(...)";
        return;
      }
      Guard guard(tuple.identity());
      out.push_back('(');
      append_items(out, items);
      if (items.size() == 1) out.push_back(',');
      out.push_back(')');
      return;
    }
    case Kind::Set: {
      const Set& set = v.as_set();
      if (set.empty()) {
        out += "set()";
        return;
      }
      if (Guard::active(set.identity())) {
        out += "{...}";
        return;
      }
      Guard guard(set.identity());
      out.push_back('{');
      append_items(out, set);
      out.push_back('}');
      return;
    }
    case Kind::Dict: {
      const Dict& dict = v.as_dict();
      if (Guard::active(dict.identity())) {
        out += "{...}";
        return;
      }
      Guard guard(dict.identity());
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : dict) {
        if (!first) out += ", ";
        first = false;
        append_repr(out, key);
        out += ": ";
        append_repr(out, value);
      }
      out.push_back('}');
      return;
    }
    case Kind::Object:
      out += v.as_object()->repr();
      return;
  }
}

void append_str(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Str:
      out += v.as_str();
      return;
    case Kind::Object:
      out += v.as_object()->str();
      return;
    default:
      append_repr(out, v);
  }
}

std::string str(const Value& v) {
  if (v.is_str()) return v.as_str();
  std::string out;
  append_str(out, v);
  return out;
}

std::string repr(const Value& v) {
  std::string out;
  out.reserve(64);
  append_repr(out, v);
  return out;
}

}  // namespace vemo_core
