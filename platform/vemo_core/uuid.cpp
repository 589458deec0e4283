/*
 * Draws 16 random bytes, overwrites the six version and variant bits, then writes the bytes in
 * order as hex.
 */
#include "vemo_core/uuid.hpp"

#include <openssl/rand.h>

#include <array>

#include "vemo_core/errors.hpp"

namespace vemo_core {

std::string uuid4() {
  std::array<unsigned char, 16> b{};
  // Throwing here keeps the zero-filled buffer from becoming an id.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw OSError("Cannot read random bytes for a UUID.");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before these bytes give 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    // High nibble first: 0x4A gives "4a".
    out.push_back(HEX[b[i] >> 4]);
    out.push_back(HEX[b[i] & 0xF]);
  }
  return out;
}

}  // namespace vemo_core
