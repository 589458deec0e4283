// OpenSSL 3.0's EVP interface allocates and frees a provider context on every digest initialisation, which costs
// more than hashing a short text itself (cache keys are a few dozen bytes). The one-shot SHA-256 functions run the
// same assembly with no allocation, so they are used here despite their deprecation in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "vemo_core/sha256.hpp"

#include <openssl/sha.h>


#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vemo_core/errors.hpp"

namespace vemo_core {

namespace {

// The 32 bytes of a digest as 64 lower-case hex digits: sixteen bytes at a time, each nibble becoming '0' + n, or
// 'a' + n - 10 above 9, the two digits of a byte then interleaved.
void write_hex(const unsigned char* raw, char* hex) {
#if defined(__SSE2__)
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero_digit = _mm_set1_epi8('0');
  const __m128i letter_gap = _mm_set1_epi8('a' - '0' - 10);
  const auto digits = [&](__m128i nibbles) {
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letter_gap);
    return _mm_add_epi8(_mm_add_epi8(nibbles, zero_digit), letters);
  };
  for (int half = 0; half < 2; ++half) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 16 * half));
    const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble));
    const __m128i low = digits(_mm_and_si128(bytes, low_nibble));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hex + 32 * half), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hex + 32 * half + 16), _mm_unpackhi_epi8(high, low));
  }
#else
  constexpr char HEX[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    hex[2 * i] = HEX[raw[i] >> 4];
    hex[2 * i + 1] = HEX[raw[i] & 0xF];
  }
#endif
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  SHA256_CTX ctx;
  unsigned char raw[SHA256_DIGEST_LENGTH];
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, bytes.data(), bytes.size()) != 1 || SHA256_Final(raw, &ctx) != 1) {
    throw RuntimeError("SHA-256 digest failed");
  }
  char hex[2 * SHA256_DIGEST_LENGTH];
  write_hex(raw, hex);
  return std::string(hex, sizeof hex);
}

}  // namespace vemo_core
