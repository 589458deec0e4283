// A prompt compressor over the LongLLMLingua method of the prompt-compression layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vemo_core/async.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/context_manipulator/compressor/compressor.hpp"

namespace vemo_prompt_compression {
class PromptCompressor;
}

namespace vemo_ruva::context_manipulator::compressor {

// Shortens a context text for a query with the prompt-compression layer (`platform/vemo_prompt_compression`), which a
// build compiles in with VEMO_WITH_PROMPT_COMPRESSION and which runs on the token scorer that the host registers
// under `model_name`. The model is loaded once, here, and every `compress` call reuses it. `compress` runs the
// model on the calling thread, the event loop's, and never suspends.
class LLMLinguaCompressor : public BaseCompressor {
 public:
  // Raises `ImportError` when the layer is not compiled in, and the layer's `ValueError` naming the model when no
  // scorer is registered under `model_name`; errors of the scorer's factory pass unchanged. A rank method other
  // than exactly "longllmlingua" is accepted with a warning. No setting is checked here: the layer judges them.
  explicit LLMLinguaCompressor(const std::string& model_name = "NousResearch/Llama-2-7b-hf",
                               const std::string& device_map = "cuda", double rate = 0.5,
                               std::int64_t target_token = -1, bool use_sentence_level_filter = false,
                               bool use_context_level_filter = true, bool use_token_level_filter = true,
                               std::string rank_method = "longllmlingua");
  ~LLMLinguaCompressor() override;

  std::unique_ptr<vemo_prompt_compression::PromptCompressor> compressor;
  // The defaults of every call; the options of a call override them one by one.
  double rate;
  std::int64_t target_token;  // -1: no target, `rate` decides
  bool use_sentence_level_filter;
  bool use_context_level_filter;
  bool use_token_level_filter;
  std::string rank_method;

  // `options` (None or a mapping; the caller's mapping is not changed) may hold "rate", "target_token",
  // "use_sentence_level_filter", "use_context_level_filter", "use_token_level_filter" and "rank_method": a key
  // that is present wins even with the value None, other keys are ignored. An instruction that is None or empty
  // goes to the layer as "". A result without a text in "compressed_prompt" raises `ValueError` "Failed to compress
  // the context"; the layer's own errors pass unchanged.
  vemo_core::Task<std::string> compress(std::string context, std::string query, vemo_core::Value instruction = {},
                                        vemo_core::Value options = {}) override;
};

}  // namespace vemo_ruva::context_manipulator::compressor
