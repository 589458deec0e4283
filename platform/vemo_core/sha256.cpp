#include "vemo_core/sha256.hpp"

#include <openssl/evp.h>

#include <memory>

#include "vemo_core/errors.hpp"

namespace vemo_core {

namespace {

struct ContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

// Fetching is a provider lookup and a context an allocation: both are done once (per thread for the context) so
// that hashing a short text costs little more than the digest itself.
const EVP_MD* sha256_digest() {
  static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return digest;
}

EVP_MD_CTX* thread_context() {
  thread_local std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  return context.get();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  const EVP_MD* digest = sha256_digest();
  EVP_MD_CTX* ctx = thread_context();
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (digest == nullptr || ctx == nullptr || EVP_DigestInit_ex(ctx, digest, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx, raw, &length) != 1) {
    throw RuntimeError("SHA-256 digest failed");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex(static_cast<std::size_t>(length) * 2, '\0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = HEX[raw[i] >> 4];
    hex[2 * i + 1] = HEX[raw[i] & 0xF];
  }
  return hex;
}

}  // namespace vemo_core
