/*
 * Checks each strategy's handler against one sample, along with the conversions between the
 * enumeration and its text.
 */
#include "vemo_core/binary_handling.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

TEST(BinaryHandling, EachStrategyShowsBytesItsWay) {
  // The explicit length keeps the leading NUL, at which a plain C string would end.
  const std::string bytes("\x00\xffhi", 4);
  struct Case {
    BinaryHandlingStrategy strategy;
    const char* text;
    std::optional<std::string> shown;
  } cases[] = {
      {BinaryHandlingStrategy::BASE64, "base64", "AP9oaQ=="},
      {BinaryHandlingStrategy::HEX, "hex", "00ff6869"},
      {BinaryHandlingStrategy::NONE, "none", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(binary_handler_factory(c.strategy)(bytes), c.shown) << c.text;
    EXPECT_EQ(enum_text(c.strategy), c.text);
    EXPECT_EQ(enum_from_text<BinaryHandlingStrategy>(c.text), c.strategy);
    EXPECT_TRUE(Value(c.strategy).is_enum<BinaryHandlingStrategy>());
  }
  // Empty bytes give an empty text, which is a present value and differs from the nullopt of NONE.
  EXPECT_EQ(binary_handler_factory(BinaryHandlingStrategy::BASE64)(""), "");
}

TEST(BinaryHandling, UnknownStrategyIsRejected) {
  EXPECT_THROW(binary_handler_factory(static_cast<BinaryHandlingStrategy>(7)), ValueError);
  // The text form is the lower-case value; the enumerator's name is not accepted.
  EXPECT_THROW(enum_from_text<BinaryHandlingStrategy>("BASE64"), ValueError);
}

}  // namespace
}  // namespace vemo_core
