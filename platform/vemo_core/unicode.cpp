#include "vemo_core/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "vemo_core/errors.hpp"

namespace vemo_core {

namespace {
constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t MAX_CODE_POINT = 0x10FFFF;
constexpr char32_t CAPITAL_SIGMA = 0x3A3;
constexpr char32_t SMALL_SIGMA = 0x3C3;
constexpr char32_t FINAL_SIGMA = 0x3C2;
// ICU takes lengths as int32_t; longer valid runs are handed over in pieces of at most this many bytes.
constexpr std::size_t MAX_ICU_RUN = std::size_t{1} << 30;

inline bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }
inline bool is_ascii_upper(char32_t c) noexcept { return c >= 'A' && c <= 'Z'; }
inline bool is_ascii_lower(char32_t c) noexcept { return c >= 'a' && c <= 'z'; }
inline bool is_ascii_letter(char32_t c) noexcept { return is_ascii_upper(c) || is_ascii_lower(c); }
inline bool is_ascii_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }
inline char ascii_lower(char c) noexcept {
  return is_ascii_upper(static_cast<unsigned char>(c)) ? static_cast<char>(c + 32) : c;
}
inline char ascii_upper(char c) noexcept {
  return is_ascii_lower(static_cast<unsigned char>(c)) ? static_cast<char>(c - 32) : c;
}

// A decoding step that met an invalid byte (a literal U+FFFD takes three bytes, not one).
inline bool is_invalid_step(char32_t cp, std::size_t start, std::size_t pos) noexcept {
  return cp == REPLACEMENT && pos - start == 1;
}

// Decodes the code point that ends at `end`, which must be a code point boundary > 0, and moves `end` to its start.
// Every byte that is not a continuation byte starts a step of the forward decoder, so the step ending at `end` starts
// at the nearest such byte when that byte decodes as a whole sequence reaching exactly `end`; otherwise the last byte
// is a stray continuation byte on its own.
char32_t decode_utf8_before(std::string_view text, std::size_t& end) noexcept {
  const std::size_t last = end - 1;
  const auto b = static_cast<unsigned char>(text[last]);
  if (b < 0x80) {
    end = last;
    return b;
  }
  if (is_continuation(b)) {
    const std::size_t floor = end >= 4 ? end - 4 : 0;
    for (std::size_t start = last; start > floor;) {
      --start;
      if (!is_continuation(static_cast<unsigned char>(text[start]))) {
        std::size_t pos = start;
        const char32_t cp = decode_utf8(text.substr(0, end), pos);
        if (pos == end) {
          end = start;
          return cp;
        }
        break;
      }
    }
  }
  end = last;
  return REPLACEMENT;
}

inline bool is_case_ignorable(char32_t cp) noexcept {
  return cp <= MAX_CODE_POINT && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASE_IGNORABLE);
}

// The Final_Sigma condition of the Unicode casing rules for the capital sigma at [start, end): a cased character before
// it and none after it, skipping case-ignorable characters both ways. An invalid byte (U+FFFD) is neither, so it ends
// the context as ICU's own case mapping does at the edge of a valid run.
bool is_final_sigma(std::string_view text, std::size_t start, std::size_t end) noexcept {
  bool cased_before = false;
  for (std::size_t pos = start; pos > 0;) {
    const char32_t cp = decode_utf8_before(text, pos);
    if (!is_case_ignorable(cp)) {
      cased_before = is_cased(cp);
      break;
    }
  }
  if (!cased_before) return false;
  for (std::size_t pos = end; pos < text.size();) {
    const char32_t cp = decode_utf8(text, pos);
    if (!is_case_ignorable(cp)) return !is_cased(cp);
  }
  return true;
}

void check_icu(UErrorCode status) {
  if (U_SUCCESS(status)) return;
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  throw RuntimeError(std::string("Unicode case mapping failed: ") + u_errorName(status));
}

inline icu::StringPiece piece(std::string_view bytes) noexcept {
  return {bytes.data(), static_cast<int32_t>(bytes.size())};
}

enum class CaseMapping { LOWER, UPPER };

// Maps whole valid runs through ICU, so that the final-sigma context spans the run; invalid bytes are copied between
// the runs.
std::string map_case(std::string_view text, CaseMapping mapping) {
  std::string out;
  out.reserve(text.size());
  const bool upper = mapping == CaseMapping::UPPER;
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : text) out.push_back(upper ? ascii_upper(c) : ascii_lower(c));
    return out;
  }
  icu::StringByteSink<std::string> sink(&out);
  std::size_t run = 0;
  const auto flush = [&](std::size_t end) {
    if (end == run) return;
    UErrorCode status = U_ZERO_ERROR;
    const auto bytes = piece(text.substr(run, end - run));
    if (upper) {
      icu::CaseMap::utf8ToUpper("", 0, bytes, sink, nullptr, status);
    } else {
      icu::CaseMap::utf8ToLower("", 0, bytes, sink, nullptr, status);
    }
    check_icu(status);
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_invalid_step(decode_utf8(text, pos), start, pos)) {
      flush(start);
      out.push_back(text[start]);
      run = pos;
    } else if (pos - run >= MAX_ICU_RUN) {
      flush(pos);
      run = pos;
    }
  }
  flush(text.size());
  return out;
}
}  // namespace

char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t need;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return REPLACEMENT;
  }
  if (text.size() - pos <= need) {
    ++pos;
    return REPLACEMENT;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(b)) {
      ++pos;
      return REPLACEMENT;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return REPLACEMENT;
  }
  pos += need + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_utf8(text, pos));
  return out;
}

std::size_t code_point_count(std::string_view text) noexcept {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Sizes of long texts are counted often (the repacker's budget): runs of ASCII go 32 or 8 bytes at a time.
    while (pos + 32 <= text.size()) {
      std::uint64_t words[4];
      std::memcpy(words, text.data() + pos, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) != 0) break;
      pos += 32;
      n += 32;
    }
    while (pos + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      pos += 8;
      n += 8;
    }
    if (pos >= text.size()) break;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      decode_utf8(text, pos);
    }
    ++n;
  }
  return n;
}

std::string from_code_points(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII eight bytes at a time.
    std::uint64_t word;
    if (pos + 8 <= text.size() && (std::memcpy(&word, text.data() + pos, 8), (word & 0x8080808080808080ULL) == 0)) {
      pos += 8;
      continue;
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (decode_utf8(text, pos) == REPLACEMENT && pos - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80) {
      return false;
    }
  }
  return true;
}

bool is_printable(char32_t cp) noexcept {
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

bool is_space(char32_t cp) noexcept {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  if (cp > MAX_CODE_POINT) return false;
  const auto c = static_cast<UChar32>(cp);
  if (u_charType(c) == U_SPACE_SEPARATOR) return true;
  switch (u_charDirection(c)) {
    case U_WHITE_SPACE_NEUTRAL:
    case U_BLOCK_SEPARATOR:
    case U_SEGMENT_SEPARATOR:
      return true;
    default:
      return false;
  }
}

std::string_view strip(std::string_view text) noexcept { return rstrip(lstrip(text)); }

std::string_view lstrip(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_space(decode_utf8(text, next))) break;
    start = next;
  }
  return text.substr(start);
}

std::string_view rstrip(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t previous = end;
    if (!is_space(decode_utf8_before(text, previous))) break;
    end = previous;
  }
  return text.substr(0, end);
}

bool is_blank(std::string_view text) noexcept { return lstrip(text).empty(); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> runs;
  constexpr std::size_t NONE = std::string_view::npos;
  std::size_t run = NONE;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (!is_space(decode_utf8(text, pos))) {
      if (run == NONE) run = start;
    } else if (run != NONE) {
      runs.push_back(text.substr(run, start - run));
      run = NONE;
    }
  }
  if (run != NONE) runs.push_back(text.substr(run));
  return runs;
}

std::string to_lower(std::string_view text) { return map_case(text, CaseMapping::LOWER); }

std::string to_upper(std::string_view text) { return map_case(text, CaseMapping::UPPER); }

std::string to_title(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  bool previous_cased = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = decode_utf8(text, pos);
    if (cp < 0x80) {
      const char c = text[start];
      const bool letter = is_ascii_letter(cp);
      if (!letter) {
        out.push_back(c);
      } else {
        out.push_back(previous_cased ? ascii_lower(c) : ascii_upper(c));
      }
      previous_cased = letter;
      continue;
    }
    // No uncased character has a case mapping, and an invalid byte (U+FFFD) is uncased: both are copied as they are.
    const bool cased = is_cased(cp);
    const std::string_view bytes = text.substr(start, pos - start);
    if (!cased) {
      out.append(bytes);
    } else if (previous_cased && cp == CAPITAL_SIGMA) {
      // Mapped on its own, the sigma would lose the context that decides its final form.
      append_utf8(out, is_final_sigma(text, start, pos) ? FINAL_SIGMA : SMALL_SIGMA);
    } else {
      UErrorCode status = U_ZERO_ERROR;
      if (previous_cased) {
        icu::CaseMap::utf8ToLower("", 0, piece(bytes), sink, nullptr, status);
      } else {
        // The full title mapping of this one character ("ß" to "Ss"): the whole input is one word, nothing after its
        // first character is lower-cased, and the first character is the one mapped.
        constexpr uint32_t ONE_CHARACTER =
            U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT;
        icu::CaseMap::utf8ToTitle("", ONE_CHARACTER, nullptr, piece(bytes), sink, nullptr, status);
      }
      check_icu(status);
    }
    previous_cased = cased;
  }
  return out;
}

bool is_cased(char32_t cp) noexcept {
  if (cp < 0x80) return is_ascii_letter(cp);
  return cp <= MAX_CODE_POINT && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASED);
}

bool is_alnum(char32_t cp) noexcept {
  if (cp < 0x80) return is_ascii_letter(cp) || is_ascii_digit(cp);
  if (cp > MAX_CODE_POINT) return false;
  const auto c = static_cast<UChar32>(cp);
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  }
}

bool is_word(char32_t cp) noexcept { return cp == U'_' || is_alnum(cp); }

bool is_decimal(char32_t cp) noexcept {
  if (cp < 0x80) return is_ascii_digit(cp);
  return cp <= MAX_CODE_POINT && u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

}  // namespace vemo_core
