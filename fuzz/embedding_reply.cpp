// The Gemini embedding reply readers: a reply body read as JSON and then as an embedContent reply and as a
// batchEmbedContents reply gives its embeddings (as many as asked for, each as long as its "values") or a
// ValueError.
#include <cstdint>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/google_em_invoker.hpp"

#include "fuzz_check.hpp"

namespace {

using vemo_core::Value;

std::size_t values_in(const Value& holder) {
  const Value* values = holder.is_dict() ? holder.as_dict().find("values") : nullptr;
  return values != nullptr && values->is_list() ? values->as_list().size() : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Value reply;
  try {
    reply = vemo_core::parse_json(vemo_fuzz::text_of(data, size));
  } catch (const vemo_core::Error&) {
    return 0;
  }
  try {
    const vemo_core::Embedding one = vemo_inference::gemini_embedding(reply);
    VEMO_FUZZ_CHECK(one.size() == values_in(reply.as_dict().get("embedding")));
  } catch (const vemo_core::ValueError&) {
  }
  const Value listed = reply.is_dict() ? reply.as_dict().get("embeddings") : Value();
  const std::size_t count = listed.is_list() ? listed.as_list().size() : 1;
  for (const std::size_t asked : {count, count + 1}) {
    try {
      const std::vector<vemo_core::Embedding> many = vemo_inference::gemini_batch_embeddings(reply, asked);
      VEMO_FUZZ_CHECK(asked == count && many.size() == count);
      for (std::size_t i = 0; i < count; ++i) VEMO_FUZZ_CHECK(many[i].size() == values_in(listed.as_list()[i]));
    } catch (const vemo_core::ValueError&) {
    }
  }
  return 0;
}
