// Base64 (RFC 4648, standard alphabet) and hexadecimal text for bytes: the one place the library turns bytes into
// text and back.
#pragma once

#include <string>
#include <string_view>

namespace vemo_core {

// The standard base64 text of `bytes`: alphabet "A-Za-z0-9+/", padded with "=" to a multiple of four characters,
// no line breaks. Empty bytes give the empty text.
std::string base64_encode(std::string_view bytes);
void append_base64(std::string& out, std::string_view bytes);

// The bytes of a standard base64 text, decoded strictly: the length must be a multiple of four, every character
// must be of the alphabet, and "=" may only pad the last group (one or two of them). White space, line breaks and
// the URL-safe alphabet are rejected. Otherwise a `ValueError` whose message starts "Invalid base64-encoded string".
// Non-zero bits left over in a padded group are ignored, as most decoders do.
std::string base64_decode(std::string_view text);

// Lower-case hexadecimal text of `bytes`, two digits per byte, no separators.
std::string hex_encode(std::string_view bytes);
void append_hex(std::string& out, std::string_view bytes);

}  // namespace vemo_core
