// What the fuzz targets share: the input as text, and the check that stops the run on a broken property.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vemo_fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property of the parser that the input broke: libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

}  // namespace vemo_fuzz

#define VEMO_FUZZ_CHECK(condition)                   \
  do {                                               \
    if (!(condition)) ::vemo_fuzz::fail(#condition); \
  } while (false)
