// OpenSSL 3.0's EVP interface allocates and frees a provider context on every digest initialisation, which costs
// more than hashing a short text itself (cache keys are a few dozen bytes). The one-shot SHA-256 functions run the
// same assembly with no allocation, so they are used here despite their deprecation in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "vemo_core/sha256.hpp"

#include <openssl/sha.h>

#include <array>
#include <cstring>

#include "vemo_core/errors.hpp"

namespace vemo_core {

std::string sha256_hex(std::string_view bytes) {
  SHA256_CTX ctx;
  unsigned char raw[SHA256_DIGEST_LENGTH];
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, bytes.data(), bytes.size()) != 1 || SHA256_Final(raw, &ctx) != 1) {
    throw RuntimeError("SHA-256 digest failed");
  }
  // Both digits of each byte from one table, written into a buffer of the final size, then one string.
  static constexpr auto PAIRS = [] {
    constexpr char HEX[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (int b = 0; b < 256; ++b) {
      pairs[2 * b] = HEX[b >> 4];
      pairs[2 * b + 1] = HEX[b & 0xF];
    }
    return pairs;
  }();
  char hex[2 * SHA256_DIGEST_LENGTH];
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::memcpy(hex + 2 * i, PAIRS.data() + 2 * raw[i], 2);
  return std::string(hex, sizeof hex);
}

}  // namespace vemo_core
