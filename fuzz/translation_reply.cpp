// The Google Translate reply reader: any body gives a translation or one of the library's errors, and the detected
// source language replaces "auto" only.
#include "vemo_core/errors.hpp"
#include "vemo_googletrans/translator.hpp"

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = vemo_fuzz::text_of(data, size);
  for (const char* src : {"auto", "en"}) {
    vemo_googletrans::Translated request{.text = "", .src = src, .dest = "fr", .origin = "Hello"};
    try {
      const vemo_googletrans::Translated translated = vemo_googletrans::read_translation_reply(body, request);
      VEMO_FUZZ_CHECK(translated.dest == "fr" && translated.origin == "Hello");
      if (std::string_view(src) != "auto") VEMO_FUZZ_CHECK(translated.src == src);
    } catch (const vemo_core::Error&) {
    }
  }
  return 0;
}
