#include "vemo_ruva/utils/language.hpp"

#include <algorithm>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/utils/detail/language_table.hpp"

namespace vemo_ruva::utils {
namespace {

const detail::LanguageEntry* find_language(std::string_view code) noexcept {
  const auto table = detail::iso_639_1_table();
  const auto it = std::lower_bound(table.begin(), table.end(), code,
                                   [](const detail::LanguageEntry& e, std::string_view c) { return e.code < c; });
  return it != table.end() && it->code == code ? &*it : nullptr;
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

}  // namespace vemo_ruva::utils
