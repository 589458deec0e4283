// Unicode text helpers over UTF-8 `std::string`s, on ICU's character data.
//
// Invalid UTF-8: a byte that does not start a well-formed sequence (a stray continuation byte, a truncated or
// overlong sequence, a surrogate or a value above U+10FFFF) decodes as U+FFFD and consumes exactly that one byte.
// So every helper moves forward by at least one byte per step and never reads past the end; helpers that copy text
// (strip, split, the case mappings) copy the original bytes, they do not replace them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vemo_core {

// Decodes the code point starting at `pos` and advances `pos` past it (by one byte for invalid input).
// `pos` must be < text.size().
char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept;
// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);
// The code points of `text` / their count, by the rule above.
std::u32string to_code_points(std::string_view text);
std::size_t code_point_count(std::string_view text) noexcept;
std::string from_code_points(std::u32string_view cps);
// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// Printable: not in the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs; the space itself is printable.
bool is_printable(char32_t cp) noexcept;

// White space: general category Zs, or bidirectional class WS, B or S.
bool is_space(char32_t cp) noexcept;
// `text` without leading and trailing white space.
std::string_view strip(std::string_view text) noexcept;
std::string_view lstrip(std::string_view text) noexcept;
std::string_view rstrip(std::string_view text) noexcept;
// Empty once white space is stripped.
bool is_blank(std::string_view text) noexcept;
// The non-empty runs between white space, in order.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Full case mappings of the root locale (one code point may become several: "ß" upper-cases to "SS", "İ"
// lower-cases to "i̇"; a capital sigma that ends a word lower-cases to "ς"). Invalid bytes are copied through
// unchanged and, like any uncased character, end the context of the final-sigma rule.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Title case per character, not per word: a cased character that follows a cased one is lower-cased (full mapping,
// final sigma included), any other cased character gets its full title mapping ("ß" to "Ss", "ǆ" to "ǅ");
// uncased characters and invalid bytes pass unchanged and break the run, so "they're" becomes "They'Re".
std::string to_title(std::string_view text);
// Cased: has the Unicode property Cased (Lu, Ll, Lt and the Other_Lowercase / Other_Uppercase characters).
bool is_cased(char32_t cp) noexcept;

// Letters (L*) or any character with a numeric type (decimal, digit, numeric).
bool is_alnum(char32_t cp) noexcept;
// Word character: alphanumeric as above, or the underscore.
bool is_word(char32_t cp) noexcept;
// Decimal digit (Nd).
bool is_decimal(char32_t cp) noexcept;

}  // namespace vemo_core
