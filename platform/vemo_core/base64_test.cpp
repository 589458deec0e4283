#include "vemo_core/base64.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

using ::testing::StartsWith;
using ::testing::ThrowsMessage;

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},  // both ends of the alphabet and a NUL byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= bytes.size(); n += 37) {
    const std::string part = bytes.substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(part)), part) << n;
  }
}

TEST(Base64, DecoderRejectsAnythingButCanonicalText) {
  const char* bad[] = {
      "Zg",        // not a multiple of 4
      "Zg=",       // idem
      "Zm9v\n",    // line break
      " Zm9v",     // white space
      "Zm 9",      // white space inside
      "Zm-_",      // URL-safe alphabet
      "Z===",      // too much padding
      "====",      // padding only
      "Zg==Zm9v",  // padding before the end
      "Z=g=",      // padding inside a group
      "Zm9\xc3",   // non-ASCII byte
  };
  for (const char* text : bad) {
    EXPECT_THAT([&] { base64_decode(text); }, ThrowsMessage<ValueError>(StartsWith("Invalid base64-encoded string")))
        << text;
  }
}

TEST(Hex, IsLowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(hex_encode(""), "");
  EXPECT_EQ(hex_encode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

}  // namespace
}  // namespace vemo_core
