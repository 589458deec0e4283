#include "vemo_ruva/utils/language.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vemo_core/errors.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/utils.hpp"
#include "vemo_ruva/utils/detail/language_table.hpp"

namespace vemo_ruva::utils {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using vemo_core::Value;

TEST(Language, ValidatesExactTwoLetterCodes) {
  struct Case {
    // Held as `Value` so that the loop goes through the overload that also accepts values other
    // than text.
    Value code;
    bool valid;
  } cases[] = {
      {"en", true},
      {"fr", true},
      {"zu", true},
      {Value(), false},
      {42, false},
      {"eng", false},
      {"en-US", false},
      {"", false},
      {"EN", false},
      {" en", false},
      {"en ", false},
      {"xx", false},
      {vemo_core::Bytes("en"), false},  // bytes are not a text
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_language_code(c.code), c.valid) << vemo_core::type_name(c.code);
  // A literal and a `std::string` select the two inline overloads, which the loop above does not
  // reach.
  EXPECT_TRUE(is_valid_language_code("de"));
  EXPECT_TRUE(is_valid_language_code(std::string("de")));
}

TEST(Language, NamesCodesInEnglish) {
  EXPECT_EQ(get_language_name("en"), "English");
  EXPECT_EQ(get_language_name("fr"), "French");
  EXPECT_EQ(get_language_name("el"), "Modern Greek (1453-)");
  EXPECT_EQ(get_language_name("vo"), "Volap\xc3\xbck");  // non-ASCII names survive generation
}

TEST(Language, FindsCodesByReferenceNameLetterCaseAside) {
  // Letter case counts for nothing, beyond ASCII too; CLDR's names ("Punjabi", "Greek") are not reference names.
  struct Case {
    const char* name;
    std::optional<std::string> code;
  } cases[] = {
      {"English", "en"},        {"panjabi", "pa"},         {"Modern Greek (1453-)", "el"},
      {"VOLAP\xc3\x9cK", "vo"}, {"Punjabi", std::nullopt}, {"Greek", std::nullopt},
      {"", std::nullopt},
  };
  // "VOLAP\xc3\x9cK" matches only if the two-byte capital Ü is lowered to ü as in the stored name;
  // ASCII-only folding would miss it.
  for (const auto& c : cases) EXPECT_EQ(find_language_code(c.name), c.code) << c.name;
}

TEST(Language, UnknownCodeRaisesWithTheQuotedCode) {
  EXPECT_THAT([] { get_language_name("xx"); },
              ThrowsMessage<vemo_core::ValueError>(StrEq("Invalid ISO 639-1 code: 'xx'")));
  EXPECT_THAT([] { get_language_name("EN"); },
              ThrowsMessage<vemo_core::ValueError>(StrEq("Invalid ISO 639-1 code: 'EN'")));
  // The apostrophe makes the quoted form switch to double quotes, so the message shows that the
  // code is properly quoted and not merely wrapped in single quotes.
  EXPECT_THAT([] { get_language_name("it's"); },
              ThrowsMessage<vemo_core::ValueError>(StrEq("Invalid ISO 639-1 code: \"it's\"")));
}

TEST(Language, TableHoldsEveryAlphaTwoCodeSorted) {
  const auto table = detail::iso_639_1_table();
  EXPECT_GE(table.size(), 180u);  // 184 in iso-codes 4.15
  // Strictly less, so this rules out duplicates as well as disorder.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].code, table[i].code);
  // Looks up each entry through the public function, including the first and last, where a search
  // is easiest to get wrong.
  for (const auto& entry : table) EXPECT_TRUE(is_valid_language_code(entry.code)) << entry.code;
}

}  // namespace
}  // namespace vemo_ruva::utils
