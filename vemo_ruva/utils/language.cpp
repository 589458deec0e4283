/*
 * Answers language queries in both directions from one compiled-in table. Validation and
 * code-to-name lookup share a binary search over the table itself, while name-to-code lookup uses
 * a hash map built from the same table.
 */
#include "vemo_ruva/utils/language.hpp"

#include <algorithm>
#include <unordered_map>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/utils/detail/language_table.hpp"

namespace vemo_ruva::utils {
namespace {

// `lower_bound` yields the first entry not less than `code`, so a miss can land on a neighbour:
// "eng" stops at "eo". The equality check turns that into null.
const detail::LanguageEntry* find_language(std::string_view code) noexcept {
  const auto table = detail::iso_639_1_table();
  const auto it = std::lower_bound(table.begin(), table.end(), code,
                                   [](const detail::LanguageEntry& e, std::string_view c) { return e.code < c; });
  return it != table.end() && it->code == code ? &*it : nullptr;
}

// Lower-cased reference name → code, made on first use.
const std::unordered_map<std::string, std::string_view>& codes_by_name() {
  // Initialisation of a local static runs once even with concurrent first callers. The mapped
  // codes are views into the table, so its text must outlive the map.
  static const std::unordered_map<std::string, std::string_view> codes = [] {
    std::unordered_map<std::string, std::string_view> by_name;
    for (const detail::LanguageEntry& entry : detail::iso_639_1_table()) {
      by_name.emplace(vemo_core::to_lower(entry.name), entry.code);
    }
    return by_name;
  }();
  return codes;
}

}  // namespace

bool is_valid_language_code(std::string_view code) noexcept { return find_language(code) != nullptr; }

bool is_valid_language_code(const vemo_core::Value& code) noexcept {
  return code.is_str() && is_valid_language_code(std::string_view(code.as_str()));
}

std::string get_language_name(std::string_view code) {
  const detail::LanguageEntry* entry = find_language(code);
  if (entry == nullptr) throw vemo_core::ValueError("Invalid ISO 639-1 code: " + vemo_core::quote_text(code));
  return std::string(entry->name);
}

std::optional<std::string> find_language_code(std::string_view name) {
  const auto& codes = codes_by_name();
  // Has to fold case with the same function that built the keys, or names would miss.
  if (const auto found = codes.find(vemo_core::to_lower(name)); found != codes.end()) return std::string(found->second);
  return std::nullopt;
}

}  // namespace vemo_ruva::utils
