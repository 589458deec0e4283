// How bytes content is shown where a text is needed (context texts, messages to a model).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/value.hpp"

namespace vemo_core {

enum class BinaryHandlingStrategy { BASE64, HEX, NONE };
// A text enumeration: "base64", "hex", "none".
const TextEnumInfo& text_enum_info(BinaryHandlingStrategy);

// Turns bytes into their text form, or into nothing where binary data is to be left out.
using BinaryHandler = std::function<std::optional<std::string>(std::string_view bytes)>;

// BASE64: the standard base64 text; HEX: lower-case hexadecimal text; NONE: nothing (nullopt).
// A `ValueError` for a value that is no member of the enumeration.
BinaryHandler binary_handler_factory(BinaryHandlingStrategy strategy);

}  // namespace vemo_core
