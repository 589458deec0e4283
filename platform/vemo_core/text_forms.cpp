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

}  // namespace

void append_float_text(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  if (std::signbit(d)) {
    out.push_back('-');
    d = -d;
  }
  if (d == 0.0) {
    out += "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "d.dddde[+-]XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  const bool negative_exp = exp_text.front() == '-';
  if (exp_text.front() == '+' || exp_text.front() == '-') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (negative_exp) exponent = -exponent;

  const int n = static_cast<int>(digits.size());
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (n <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) out.push_back('0');
  out += std::to_string(magnitude);
}

std::string float_text(double d) {
  std::string out;
  append_float_text(out, d);
  return out;
}

std::string quote_text(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  for (std::size_t pos = 0; pos < text.size();) {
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
  return out;
}

std::string quote_bytes(std::string_view bytes) {
  const bool has_single = bytes.find('\'') != std::string_view::npos;
  const bool has_double = bytes.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out = "b";
  out.reserve(bytes.size() + 3);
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
    case Kind::Int:
      out += std::to_string(v.as_int());
      return;
    case Kind::Float:
      append_float_text(out, v.as_float());
      return;
    case Kind::Str:
      out += quote_text(v.as_str());
      return;
    case Kind::Bytes:
      out += quote_bytes(v.as_bytes().data);
      return;
    case Kind::List: {
      const List& list = v.as_list();
      if (Guard::active(list.identity())) {
        out += "[...]";
        return;
      }
      Guard guard(list.identity());
      out.push_back('[');
      append_items(out, list);
      out.push_back(']');
      return;
    }
    case Kind::Tuple: {
      const Tuple& tuple = v.as_tuple();
      if (!tuple.empty() && Guard::active(tuple.identity())) {
        out += "(...)";
        return;
      }
      Guard guard(tuple.identity());
      out.push_back('(');
      append_items(out, tuple);
      if (tuple.size() == 1) out.push_back(',');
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
  append_repr(out, v);
  return out;
}

}  // namespace vemo_core
