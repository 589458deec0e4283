// The ISO 639-1 table compiled into the library (generated at build time from the iso-codes package).
// Internal to the language module.
#pragma once

#include <span>
#include <string_view>

namespace vemo_ruva::utils::detail {

struct LanguageEntry {
  std::string_view code;  // ISO 639-1 alpha-2 code, e.g. "en"
  std::string_view name;  // English reference name, e.g. "English"
};

// Every language with an alpha-2 code, sorted by code (byte order) with no code twice.
std::span<const LanguageEntry> iso_639_1_table() noexcept;

}  // namespace vemo_ruva::utils::detail
