// The one template filler: `{name}` placeholders, doubled braces as literal braces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"

namespace vemo_core {

// Fills `text`: "{name}" becomes the text form of the value of `name`, "{name!r}" its quoted form, "{name!s}" the
// text form; "{name.attr}" and "{name[key]}" read an attribute or item of the value; "{{" and "}}" are literal
// braces. Failures, in the order they are met while scanning:
// - a name without a value: `KeyError` with the name;
// - "{}" or "{0}" (positional fields, which have no values here): `IndexError`
//   "Replacement index 0 out of range for positional args tuple";
// - a single "}" / a "{" without its "}": `ValueError` "Single '}' encountered in format string" /
//   "Single '{' encountered in format string" or "expected '}' before end of string";
// - a format specifier after ":" is not supported: `ValueError` naming it.
std::string format_template(std::string_view text, const Kwargs& values);
std::string format_template(std::string_view text, const Dict& values);

// The field names of `text`'s placeholders, in order of first appearance, without conversions or attributes.
// Raises as `format_template` does for a malformed template.
std::vector<std::string> template_field_names(std::string_view text);

}  // namespace vemo_core
