/*
 * Maps each binary handling strategy to a handler that encodes bytes as text or yields nothing,
 * and supplies the names and text values of the enumeration.
 */
#include "vemo_core/binary_handling.hpp"

#include <string>

#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

// Entries of the two arrays pair up by position, in the order of the enumerators, so a new
// strategy needs an entry at the same place in both.
constexpr std::string_view STRATEGY_NAMES[] = {"BASE64", "HEX", "NONE"};
constexpr std::string_view STRATEGY_VALUES[] = {"base64", "hex", "none"};

}  // namespace

const TextEnumInfo& text_enum_info(BinaryHandlingStrategy) {
  static const TextEnumInfo info{"BinaryHandlingStrategy", STRATEGY_NAMES, STRATEGY_VALUES};
  return info;
}

BinaryHandler binary_handler_factory(BinaryHandlingStrategy strategy) {
  switch (strategy) {
    case BinaryHandlingStrategy::BASE64:
      return [](std::string_view bytes) -> std::optional<std::string> { return base64_encode(bytes); };
    case BinaryHandlingStrategy::HEX:
      return [](std::string_view bytes) -> std::optional<std::string> { return hex_encode(bytes); };
    case BinaryHandlingStrategy::NONE:
      return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  }
  // Reached by a value cast from an integer outside the enumerators, such as 7.
  throw ValueError("Unknown binary handling strategy: " + std::to_string(static_cast<int>(strategy)));
}

}  // namespace vemo_core
