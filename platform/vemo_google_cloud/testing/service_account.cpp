/*
 * Makes an RSA key pair on first use and serves it as PEM text, the private half inside
 * service-account key data and the public half alone. Both functions read the same cached pair, so
 * a signature made with one half can be checked with the other.
 */
#include "vemo_google_cloud/testing/service_account.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace vemo_google_cloud::testing {

namespace {

struct KeyPair {
  std::string private_pem;
  std::string public_pem;
};

// Takes ownership of the BIO. The data pointer leads into the BIO's own buffer, so the text is
// copied before the free.
std::string drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

// The static is initialised once, even with several threads; if generation throws, the next call
// tries again.
const KeyPair& key_pair() {
  static const KeyPair pair = [] {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (key == nullptr) throw std::runtime_error("RSA key generation failed");
    BIO* private_bio = BIO_new(BIO_s_mem());
    BIO* public_bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase are given, so the private key is written unencrypted.
    PEM_write_bio_PrivateKey(private_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_PUBKEY(public_bio, key);
    EVP_PKEY_free(key);
    return KeyPair{drain(private_bio), drain(public_bio)};
  }();
  return pair;
}

}  // namespace

vemo_core::Dict service_account_info(const std::string& token_uri) {
  return vemo_core::Dict{{"type", "service_account"},
                         {"project_id", "project"},
                         {"private_key_id", "key-1"},
                         {"private_key", key_pair().private_pem},
                         {"client_email", "tester@project.iam.gserviceaccount.com"},
                         {"token_uri", token_uri}};
}

std::string service_account_public_key() { return key_pair().public_pem; }

}  // namespace vemo_google_cloud::testing
