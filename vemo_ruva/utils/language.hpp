// ISO 639-1 two-letter language codes: validation and English names, from the iso-codes table compiled into the
// library. Codes are looked up exactly as given: not trimmed, not case-changed ("EN" is not a code).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo_core {
class Value;
}

namespace vemo_ruva::utils {

// Whether `code` is an ISO 639-1 alpha-2 code ("en": true; "eng", "en-US", "", "EN": false).
bool is_valid_language_code(std::string_view code) noexcept;
// False for a value that is not a text, without a lookup; otherwise as above.
bool is_valid_language_code(const vemo_core::Value& code) noexcept;
// Text arguments would otherwise be ambiguous between the two overloads above.
inline bool is_valid_language_code(const char* code) noexcept { return is_valid_language_code(std::string_view(code)); }
inline bool is_valid_language_code(const std::string& code) noexcept {
  return is_valid_language_code(std::string_view(code));
}

// The English reference name of an ISO 639-1 code ("en" → "English", "fr" → "French"); a `ValueError`
// "Invalid ISO 639-1 code: 'xx'" (the code in its quoted form) for a code the table does not hold.
std::string get_language_name(std::string_view code);

// The ISO 639-1 code whose English reference name is `name`, letter case aside ("panjabi" → "pa", "Modern Greek
// (1453-)" → "el"); nothing for a name the table does not hold.
std::optional<std::string> find_language_code(std::string_view name);

}  // namespace vemo_ruva::utils
