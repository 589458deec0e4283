// The LM reply readers: a service's reply body read as JSON and then as a Gemini or a Claude answer, and a reply
// text read by the JSON output parser (code fence and all). Each gives its value or one of the library's errors.
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/anthropic_lm_invoker.hpp"
#include "vemo_inference/google_lm_invoker.hpp"
#include "vemo_inference/output_parser.hpp"

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vemo_fuzz::text_of(data, size);
  const std::string_view stripped = vemo_inference::strip_code_fence(text);
  VEMO_FUZZ_CHECK(stripped.data() >= text.data() && stripped.data() + stripped.size() <= text.data() + text.size());
  try {
    (void)vemo_inference::JSONOutputParser().parse(text);
  } catch (const vemo_core::Error&) {
  }
  vemo_core::Value body;
  try {
    body = vemo_core::parse_json(text);
  } catch (const vemo_core::Error&) {
    return 0;
  }
  try {
    (void)vemo_inference::gemini_reply_text(body);
  } catch (const vemo_core::Error&) {
  }
  try {
    (void)vemo_inference::claude_reply_text(body);
  } catch (const vemo_core::Error&) {
  }
  return 0;
}
