#include "vemo_json_repair/json_repair.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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

// The white space of the C locale (what `isspace` gives there), whatever locale the host runs in.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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
    if (c == '-' && text_.substr(pos_, 9) == "-Infinity") {
      pos_ += 9;
      return -std::numeric_limits<double>::infinity();
    }
    if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) return number();
    return word();
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  // Skips a comment that starts here (`//` to the end of the line, `/* ... */`, one left open to the end of the
  // text); false when none does.
  bool skip_comment() {
    if (pos_ + 1 >= text_.size() || text_[pos_] != '/') return false;
    if (text_[pos_ + 1] == '/') {
      const std::size_t end = text_.find('\n', pos_ + 2);
      pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      return true;
    }
    if (text_[pos_ + 1] == '*') {
      const std::size_t end = text_.find("*/", pos_ + 2);
      pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      return true;
    }
    return false;
  }

  // White space and comments.
  void skip_space() {
    for (;;) {
      while (!at_end() && is_space(text_[pos_])) ++pos_;
      if (!skip_comment()) return;
    }
  }

  // Members and elements are gathered on stacks shared by every level and moved into their container when it
  // closes, so that each container is allocated once, at its size.
  Value object(int depth) {
    ++pos_;  // '{'
    const std::size_t base = members_.size();
    while (true) {
      skip_separators();
      if (at_end()) break;  // left open: closed here
      if (text_[pos_] == '}' || text_[pos_] == ']') {  // a bracket of the wrong kind closes the object too
        ++pos_;
        break;
      }
      Value key(this->key());
      skip_space();
      if (!at_end() && (text_[pos_] == ':' || text_[pos_] == '=')) ++pos_;
      skip_space();
      Value member = (at_end() || text_[pos_] == ',' || text_[pos_] == '}') ? Value() : value(depth + 1);
      members_.emplace_back(std::move(key), std::move(member));
    }
    Dict out = Dict::with_capacity(members_.size() - base);
    for (std::size_t i = base; i < members_.size(); ++i) out.set(std::move(members_[i].first), std::move(members_[i].second));
    members_.resize(base);
    return out;
  }

  Value array(int depth) {
    ++pos_;  // '['
    const std::size_t base = items_.size();
    while (true) {
      skip_separators();
      if (at_end()) break;
      if (text_[pos_] == ']' || text_[pos_] == '}') {
        ++pos_;
        break;
      }
      const std::size_t before = pos_;
      Value item = value(depth + 1);
      items_.push_back(std::move(item));
      if (pos_ == before) ++pos_;  // a character nothing can read: skip it rather than loop
    }
    const auto first = items_.begin() + static_cast<std::ptrdiff_t>(base);
    List out(std::vector<Value>(std::make_move_iterator(first), std::make_move_iterator(items_.end())));
    items_.erase(first, items_.end());
    return out;
  }

  // Commas (trailing or doubled ones included), white space and comments between members.
  void skip_separators() {
    for (;;) {
      while (!at_end() && (text_[pos_] == ',' || is_space(text_[pos_]))) ++pos_;
      if (!skip_comment()) return;
    }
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
    bool reserved = false;
    while (true) {
      // The characters up to the closing quote or an escape, in one run.
      const std::size_t run = pos_;
      pos_ = run_end(quote);
      out.append(text_.data() + run, pos_ - run);
      if (at_end()) return out;  // a string left open ends with the reply
      if (text_[pos_] == quote) {
        ++pos_;
        return out;
      }
      // At the first escape: escapes decode to no more bytes than they take, so what is left up to the next quote is
      // room enough, most often.
      if (!reserved) {
        reserved = true;
        out.reserve(out.size() + (run_end(quote, false) - pos_));
      }
      ++pos_;  // '\'
      if (at_end()) {
        out += '\\';
        return out;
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
          unicode_escape(out);
          break;
        default:
          out += e;  // \" \\ \/ \' and anything else stand for themselves
      }
    }
  }

  // Where the run of plain string characters from here ends: at the next `quote` or (when `escapes`) backslash, or
  // the end.
  std::size_t run_end(char quote, bool escapes = true) const {
    // Eight bytes at a time first: most strings (keys, short values) end within a word or two.
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
    const std::uint64_t quotes = ONES * static_cast<unsigned char>(quote);
    const std::uint64_t backslashes = escapes ? ONES * static_cast<unsigned char>('\\') : quotes;
    std::size_t at = pos_;
    for (; at + 8 <= text_.size() && at < pos_ + 64; at += 8) {
      std::uint64_t w;
      std::memcpy(&w, text_.data() + at, 8);
      if (has_zero(w ^ quotes) | has_zero(w ^ backslashes)) {
        while (text_[at] != quote && !(escapes && text_[at] == '\\')) ++at;
        return at;
      }
    }
    const char* begin = text_.data() + at;
    const std::size_t left = text_.size() - at;
    const void* closing = std::memchr(begin, quote, left);
    const std::size_t until = closing ? static_cast<std::size_t>(static_cast<const char*>(closing) - begin) : left;
    const void* escape = escapes ? std::memchr(begin, '\\', until) : nullptr;
    return at + (escape ? static_cast<std::size_t>(static_cast<const char*>(escape) - begin) : until);
  }

  void unicode_escape(std::string& out) {
    const auto hex4 = [&](std::uint32_t& cp) {
      if (pos_ + 4 > text_.size()) return false;
      cp = 0;
      for (int i = 0; i < 4; ++i) {
        const char h = text_[pos_ + i];
        std::uint32_t digit = 0;
        if (h >= '0' && h <= '9') {
          digit = static_cast<std::uint32_t>(h - '0');
        } else if (h >= 'a' && h <= 'f') {
          digit = static_cast<std::uint32_t>(h - 'a' + 10);
        } else if (h >= 'A' && h <= 'F') {
          digit = static_cast<std::uint32_t>(h - 'A' + 10);
        } else {
          return false;
        }
        cp = cp * 16 + digit;
      }
      pos_ += 4;
      return true;
    };
    std::uint32_t cp = 0;
    if (!hex4(cp)) {
      out += 'u';
      return;
    }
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
    vemo_core::append_utf8(out, static_cast<char32_t>(cp));
  }

  Value number() {
    const std::size_t start = pos_;
    while (!at_end() && ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '+' || text_[pos_] == '-' ||
                         text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Read as the strict reader reads a number; "1.2.3" and the like are kept as the text they are.
    if (auto number = vemo_core::detail::json_number(digits)) return std::move(*number);
    return Value(std::string(digits));
  }

  // true / false / null and their capitalised cousins, NaN and Infinity; any other bare word is kept as a text.
  Value word() {
    // The literals themselves, right before what ends them: no scan, no strip.
    static constexpr std::pair<std::string_view, int> LITERALS[] = {
        {"true", 1}, {"false", 0}, {"null", 2}, {"True", 1}, {"False", 0}, {"None", 2}, {"NaN", 3}, {"Infinity", 4}};
    for (const auto& [literal, meaning] : LITERALS) {
      if (text_.compare(pos_, literal.size(), literal) != 0) continue;
      const std::size_t after = pos_ + literal.size();
      if (after < text_.size() && text_[after] != ',' && text_[after] != '}' && text_[after] != ']' &&
          text_[after] != '\n') {
        break;
      }
      pos_ = after;
      switch (meaning) {
        case 0:
          return false;
        case 1:
          return true;
        case 2:
          return Value();
        case 3:
          return std::numeric_limits<double>::quiet_NaN();
        default:
          return std::numeric_limits<double>::infinity();
      }
    }
    const std::size_t start = pos_;
    while (!at_end() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' && text_[pos_] != '\n' &&
           !(text_[pos_] == '/' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '/' || text_[pos_ + 1] == '*'))) {
      ++pos_;
    }
    const std::string_view word = vemo_core::strip(text_.substr(start, pos_ - start));
    if (word == "true" || word == "True") return true;
    if (word == "false" || word == "False") return false;
    if (word == "null" || word == "None") return Value();
    if (word == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (word == "Infinity") return std::numeric_limits<double>::infinity();
    return Value(std::string(word));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Dict::Entry> members_;
  std::vector<Value> items_;
};

// The bytes of a block of 64 as bit masks, bit i for byte i.
struct BlockBits {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t open = 0;   // '{' and '['
  std::uint64_t close = 0;  // '}' and ']'
};

BlockBits block_bits(const char* block) {
  BlockBits bits;
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const auto mask = [&](char c) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))))
             << (16 * part);
    };
    bits.quote |= mask('"');
    bits.backslash |= mask('\\');
    bits.open |= mask('{') | mask('[');
    bits.close |= mask('}') | mask(']');
  }
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (block[i]) {
      case '"': bits.quote |= bit; break;
      case '\\': bits.backslash |= bit; break;
      case '{': case '[': bits.open |= bit; break;
      case '}': case ']': bits.close |= bit; break;
      default: break;
    }
  }
#endif
  return bits;
}

// The closers of `text`, read 64 bytes at a time as bit masks made by `Classify`. A backslash escapes the byte
// after it (a backslash it escapes escapes nothing); quotes that are not escaped open and close strings, found for a
// whole block by a prefix XOR; brackets outside strings are then taken one by one. A backslash outside a string,
// which JSON never has, is read as one inside: the closed text is not JSON then, whatever the closers are.
// The bytes of a block that a backslash escapes, given its backslashes and whether the block before ended with a
// backslash that escapes this one's first byte (updated for the next block). In a run of backslashes every other
// one escapes the byte after it, starting with the run's first (unless that one is escaped itself): runs are told
// apart by whether they start on an even or an odd bit, which one addition finds for all runs at once.
inline std::uint64_t escaped_bytes(std::uint64_t backslashes, bool& carried) noexcept {
  constexpr std::uint64_t EVEN_BITS = 0x5555555555555555ULL;
  const std::uint64_t carried_in = carried ? 1 : 0;
  const std::uint64_t escaping = backslashes & ~carried_in;
  const std::uint64_t follows_backslash = escaping << 1 | carried_in;
  const std::uint64_t odd_starts = escaping & ~EVEN_BITS & ~follows_backslash;
  std::uint64_t even_runs = 0;
  carried = __builtin_add_overflow(odd_starts, escaping, &even_runs);
  return (EVEN_BITS ^ (even_runs << 1)) & follows_backslash;
}

template <BlockBits (*Classify)(const char*)>
[[gnu::always_inline]] inline std::optional<std::string> scan_closers(std::string_view text) {
  std::string open;  // innermost last
  bool escape_carried = false;    // the last block ended with a backslash that escapes the next byte
  std::uint64_t in_string = 0;    // all ones when the last block ended inside a string
  for (std::size_t base = 0; base < text.size(); base += 64) {
    char tail[64];
    const char* block = text.data() + base;
    if (text.size() - base < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, block, text.size() - base);
      block = tail;
    }
    const BlockBits bits = Classify(block);
    const std::uint64_t escaped = escaped_bytes(bits.backslash, escape_carried);
    std::uint64_t inside = bits.quote & ~escaped;
    inside ^= inside << 1;
    inside ^= inside << 2;
    inside ^= inside << 4;
    inside ^= inside << 8;
    inside ^= inside << 16;
    inside ^= inside << 32;
    inside ^= in_string;
    in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    for (std::uint64_t brackets = (bits.open | bits.close) & ~inside; brackets != 0; brackets &= brackets - 1) {
      const int at = std::countr_zero(brackets);
      if (bits.open >> at & 1) {
        open.push_back(block[at]);
      } else {
        if (open.size() <= 1) return std::nullopt;
        open.pop_back();
      }
    }
  }
  if (open.empty()) return std::nullopt;
  std::string closers = in_string ? "\"" : "";
  for (auto it = open.rbegin(); it != open.rend(); ++it) closers += *it == '{' ? '}' : ']';
  return closers;
}

std::optional<std::string> closers_baseline(std::string_view text) { return scan_closers<block_bits>(text); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] BlockBits block_bits_avx2(const char* block) {
  // Written out rather than through a lambda, which would not carry the function's target.
  BlockBits bits;
  for (int part = 0; part < 2; ++part) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * part));
    const auto quote = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"'))));
    const auto backslash =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'))));
    const auto open = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('{')),
                                             _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('[')))));
    const auto close = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('}')),
                                             _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(']')))));
    const int shift = 32 * part;
    bits.quote |= std::uint64_t{quote} << shift;
    bits.backslash |= std::uint64_t{backslash} << shift;
    bits.open |= std::uint64_t{open} << shift;
    bits.close |= std::uint64_t{close} << shift;
  }
  return bits;
}

[[gnu::target("avx2")]] std::optional<std::string> closers_avx2(std::string_view text) {
  return scan_closers<block_bits_avx2>(text);
}

using ClosersScan = std::optional<std::string> (*)(std::string_view);

ClosersScan choose_closers_scan() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &closers_avx2 : &closers_baseline;
}
#else
using ClosersScan = std::optional<std::string> (*)(std::string_view);

ClosersScan choose_closers_scan() noexcept { return &closers_baseline; }
#endif

// A reply valid but for a cut at its end (the usual way a reply fails) reads as the same text closed by `closers`,
// which the fast path takes: the reader would give the same value, as it reads a valid text as the strict reader
// does and an end of text as the closers it lacks. Nothing when the fast path declines the closed text.
//
// The closed text is written into a buffer of the thread, kept from one reply to the next up to KEPT_BYTES, so that
// a long reply costs no fresh allocation of its size.
std::optional<Value> read_closed(std::string_view rest, std::string_view closers) {
  constexpr std::size_t KEPT_BYTES = std::size_t{32} << 20;
  thread_local std::string closed;
  struct Release {
    ~Release() {
      if (closed.capacity() > KEPT_BYTES) std::string().swap(closed);
    }
  } release;
  closed.clear();
  closed.reserve(rest.size() + closers.size() + vemo_core::detail::JSON_PADDING);
  closed.append(rest).append(closers).append(vemo_core::detail::JSON_PADDING, ' ');
  const std::string_view text(closed.data(), closed.size() - vemo_core::detail::JSON_PADDING);
  bool refused = false;
  return vemo_core::detail::parse_json_fast_padded(text, refused);
}

}  // namespace

// The scan with AVX2 where the processor has it (chosen on first use), the 16-byte one elsewhere.
std::optional<std::string> detail::closers_of(std::string_view text) {
  static const ClosersScan scan = choose_closers_scan();
  return scan(text);
}

std::optional<std::string> detail::closers_of_baseline(std::string_view text) { return closers_baseline(text); }

Value loads(std::string_view text) {
  const std::string_view body = unfence(text);
  const std::size_t start = body.find_first_of("{[");
  if (start == std::string_view::npos) throw vemo_core::JSONDecodeError("No JSON object or array found in the text");
  const std::string_view rest = body.substr(start);
  // A text that ends with brackets left open cannot be JSON: one cut short is closed and read at once, with no
  // strict attempt to fail first (which would cost a whole read). What this read gives is what the strict attempt's
  // failure would lead to below.
  const auto closers = detail::closers_of(rest);
  if (closers) {
    if (auto value = read_closed(rest, *closers)) return std::move(*value);
  }
  // Well-formed JSON is read by the strict reader, so that repairs never change a valid reply.
  const std::size_t end = body.find_last_of("}]");
  if (end != std::string_view::npos && end > start) {
    const std::string_view candidate = body.substr(start, end - start + 1);
    bool refused = false;
    if (auto value = vemo_core::detail::parse_json_fast(candidate, refused)) return std::move(*value);
    // A text the fast path refuses is either not JSON (a reply cut short, most often) or JSON that the reader below
    // reads exactly as the strict reader does (the NaN and Infinity literals, integers beyond 64 bits): either way
    // the reader below reads it once. Only what the fast path leaves aside for other reasons is read strictly.
    if (!refused) {
      try {
        return vemo_core::parse_json(candidate);
      } catch (const vemo_core::JSONDecodeError&) {
        // repaired below
      }
    }
  }
  Reader reader(rest);
  return reader.value(0);
}

}  // namespace vemo_json_repair
