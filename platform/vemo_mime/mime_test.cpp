/*
 * Checks that the type comes from the leading bytes alone, with no file name involved, and that
 * empty data has a type too.
 */
#include "vemo_mime/mime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MimeTypeTest, TypesBytesByTheirContent) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // The binary samples hold NUL bytes, so their lengths are given explicitly.
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 29), "image/png"},
      {std::string("GIF89a\x01\0\x01\0\0\0\0", 13), "image/gif"},
      {"<!DOCTYPE html><html><body>hello</body></html>", "text/html"},
      {"", "application/x-empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(vemo_mime::mime_type_of(c.bytes), c.expected);
}

}  // namespace
