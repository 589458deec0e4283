#include "vemo_json_repair/json_repair.hpp"

#include <cctype>
#include <cstdint>
#include <string>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_json_repair {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

namespace {

constexpr int MAX_DEPTH = 1000;

// The inside of the first fenced block, when the reply has one; the reply otherwise.
std::string_view unfence(std::string_view text) {
  const std::size_t open = text.find("```");
  if (open == std::string_view::npos) return text;
  std::size_t start = text.find('\n', open);
  if (start == std::string_view::npos) return text;
  ++start;
  const std::size_t close = text.find("```", start);
  return text.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start);
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Value value(int depth) {
    if (depth > MAX_DEPTH) throw vemo_core::RuntimeError("maximum nesting depth exceeded");
    skip_space();
    if (at_end()) return Value();
    const char c = text_[pos_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"' || c == '\'') return Value(string(c));
    if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) return number();
    return word();
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  void skip_space() {
    while (!at_end() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  Value object(int depth) {
    ++pos_;  // '{'
    Dict out;
    while (true) {
      skip_separators();
      if (at_end()) return out;  // left open: closed here
      if (text_[pos_] == '}') {
        ++pos_;
        return out;
      }
      if (text_[pos_] == ']') {  // a bracket of the wrong kind closes the object too
        ++pos_;
        return out;
      }
      std::string key = this->key();
      skip_space();
      if (!at_end() && (text_[pos_] == ':' || text_[pos_] == '=')) ++pos_;
      skip_space();
      Value member = (at_end() || text_[pos_] == ',' || text_[pos_] == '}') ? Value() : value(depth + 1);
      out.set(std::move(key), std::move(member));
    }
  }

  Value array(int depth) {
    ++pos_;  // '['
    List out;
    while (true) {
      skip_separators();
      if (at_end()) return out;
      if (text_[pos_] == ']' || text_[pos_] == '}') {
        ++pos_;
        return out;
      }
      const std::size_t before = pos_;
      out.append(value(depth + 1));
      if (pos_ == before) ++pos_;  // a character nothing can read: skip it rather than loop
    }
  }

  // Commas (trailing or doubled ones included) and white space between members.
  void skip_separators() {
    while (!at_end() && (text_[pos_] == ',' || std::isspace(static_cast<unsigned char>(text_[pos_])))) ++pos_;
  }

  std::string key() {
    const char c = text_[pos_];
    if (c == '"' || c == '\'') return string(c);
    const std::size_t start = pos_;
    while (!at_end() && text_[pos_] != ':' && text_[pos_] != '=' && text_[pos_] != ',' && text_[pos_] != '}') ++pos_;
    return std::string(vemo_core::strip(text_.substr(start, pos_ - start)));
  }

  std::string string(char quote) {
    ++pos_;
    std::string out;
    while (!at_end() && text_[pos_] != quote) {
      const char c = text_[pos_++];
      if (c != '\\' || at_end()) {
        out += c;
        continue;
      }
      const char e = text_[pos_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u':
          out += unicode_escape();
          break;
        default:
          out += e;  // \" \\ \/ \' and anything else stand for themselves
      }
    }
    if (!at_end()) ++pos_;  // the closing quote; a string left open ends with the reply
    return out;
  }

  std::string unicode_escape() {
    const auto hex4 = [&](std::uint32_t& cp) {
      if (pos_ + 4 > text_.size()) return false;
      cp = 0;
      for (int i = 0; i < 4; ++i) {
        const char h = text_[pos_ + i];
        if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
        cp = cp * 16 + static_cast<std::uint32_t>(
                           std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
      }
      pos_ += 4;
      return true;
    };
    std::uint32_t cp = 0;
    if (!hex4(cp)) return "u";
    if (cp >= 0xD800 && cp < 0xDC00 && pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
      const std::size_t back = pos_;
      pos_ += 2;
      std::uint32_t low = 0;
      if (hex4(low) && low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else {
        pos_ = back;
      }
    }
    std::string out;
    vemo_core::append_utf8(out, static_cast<char32_t>(cp));
    return out;
  }

  Value number() {
    const std::size_t start = pos_;
    while (!at_end() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) ||
                         std::string_view("+-.eE").find(text_[pos_]) != std::string_view::npos)) {
      ++pos_;
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    try {
      return vemo_core::parse_json(digits);
    } catch (const vemo_core::JSONDecodeError&) {
      return Value(std::string(digits));  // "1.2.3" and the like: kept as the text it is
    }
  }

  // true / false / null and their capitalised cousins; any other bare word is kept as a text.
  Value word() {
    const std::size_t start = pos_;
    while (!at_end() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' && text_[pos_] != '\n') {
      ++pos_;
    }
    const std::string_view word = vemo_core::strip(text_.substr(start, pos_ - start));
    if (word == "true" || word == "True") return true;
    if (word == "false" || word == "False") return false;
    if (word == "null" || word == "None") return Value();
    return Value(std::string(word));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Value loads(std::string_view text) {
  const std::string_view body = unfence(text);
  const std::size_t start = body.find_first_of("{[");
  if (start == std::string_view::npos) throw vemo_core::JSONDecodeError("No JSON object or array found in the text");
  // Well-formed JSON is read by the strict reader, so that repairs never change a valid reply.
  const std::size_t end = body.find_last_of("}]");
  if (end != std::string_view::npos && end > start) {
    try {
      return vemo_core::parse_json(body.substr(start, end - start + 1));
    } catch (const vemo_core::JSONDecodeError&) {
      // repaired below
    }
  }
  Reader reader(body.substr(start));
  return reader.value(0);
}

}  // namespace vemo_json_repair
