/*
 * Compares sha256_hex with known digests of short and long inputs, then checks that a second
 * thread gets the same result.
 */
#include "vemo_core/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vemo_core {
namespace {

TEST(Sha256Hex, MatchesTheStandardVectors) {
  // The third text is 56 bytes long: with the padding byte and the 8-byte length it needs 65, one
  // more than a 64-byte block holds, so the padding spills into a second block.
  struct Case {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Twice, so that the reused context is shown to start afresh.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.bytes), c.hex) << c.hex;
  }
}

TEST(Sha256Hex, WorksOnEveryThread) {
  std::string other;
  std::thread worker([&] { other = sha256_hex("abc"); });
  // Joining first makes the worker's write to `other` visible here before it is compared.
  worker.join();
  EXPECT_EQ(other, sha256_hex("abc"));
}

}  // namespace
}  // namespace vemo_core
