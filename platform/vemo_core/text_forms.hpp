// Display forms of values: the plain text form (`str`) and the quoted display form (`repr`).
//
// - Text form: a text unchanged; an int in decimal; True / False; None; a float as `float_text`; every other kind
//   as its quoted form (an object as its own `str()`).
// - Quoted form: a text in single quotes, or double quotes when it holds a single quote and no double quote;
//   inside, the backslash and the enclosing quote are escaped, \n \r \t written as such, other non-printable
//   characters as \xNN, \uNNNN or \UNNNNNNNN (lower-case hex), printable non-ASCII characters unchanged. Bytes as
//   b'...' with every byte outside printable ASCII as \xNN. Lists [a, b], tuples (a, b) and ('a',), sets {a, b}
//   (set() when empty), dicts {k: v}; elements in their quoted forms. A container met again inside itself shows
//   as [...], (...) or {...}.
// - Float text: the shortest digits that read back as the same double; positional with at least one digit after
//   the point while the decimal exponent is in -4..15, else d.ddde+XX; inf, -inf, nan.
#pragma once

#include <string>
#include <string_view>

#include "vemo_core/value.hpp"

namespace vemo_core {

std::string str(const Value& v);
std::string repr(const Value& v);

std::string float_text(double d);
std::string quote_text(std::string_view text);
std::string quote_bytes(std::string_view bytes);

// Appending forms, for writers that build one large text.
void append_str(std::string& out, const Value& v);
void append_repr(std::string& out, const Value& v);
void append_float_text(std::string& out, double d);

// The longest text `write_float_text` writes ("-2.2250738585072014e-308").
inline constexpr std::size_t FLOAT_TEXT_MAX = 32;
// Writes the display text of `d` at `out` (room for FLOAT_TEXT_MAX bytes) and returns its end.
char* write_float_text(char* out, double d);

}  // namespace vemo_core
