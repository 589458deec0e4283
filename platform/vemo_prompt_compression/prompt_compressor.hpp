// Question-aware prompt compression (after LLMLingua and LongLLMLingua) over a host-supplied token scorer.
//
// Three filters run in turn, each optional: the context-level filter ranks the given contexts, the sentence-level
// filter ranks their sentences, and both keep the best-ranked parts, in their original order, until the kept parts
// reach the token budget; the token-level filter then drops the least informative tokens until exactly the budget
// is left. The budget is `target_token` when that is not negative, else `rate` times the contexts' tokens.
//
// Rank methods:
// - "longllmlingua": a part ranks by how well it predicts the question (the mean log-probability of the question's
//   tokens after the part), and a token counts by how much more likely the question makes it (its log-probability
//   after the question minus its log-probability without it), ties going to the more surprising token;
// - "llmlingua": a part ranks by its perplexity and a token by its surprisal, with no regard to the question.
#pragma once

#include <memory>
#include <string>

#include "vemo_prompt_compression/token_scorer.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"

namespace vemo_prompt_compression {

class PromptCompressor {
 public:
  // Loads the scorer registered under `model_name` (see `load_scorer`); its errors propagate.
  PromptCompressor(const std::string& model_name, const std::string& device_map);
  virtual ~PromptCompressor();
  PromptCompressor(const PromptCompressor&) = delete;
  PromptCompressor& operator=(const PromptCompressor&) = delete;

  // Named inputs, each optional; None stands for the default:
  //   context                    a text or a list of texts (default: none)
  //   question, instruction      texts the compression is conditioned on (default "")
  //   rate                       kept share of the contexts' tokens, 0 to 1 (default 0.5)
  //   target_token               kept number of tokens; negative: use `rate` (default -1)
  //   use_context_level_filter   (default true), use_sentence_level_filter (false), use_token_level_filter (true)
  //   rank_method                "longllmlingua" or "llmlingua" (default "llmlingua")
  // Gives {"compressed_prompt": the kept contexts joined with "\n\n", "origin_tokens": n, "compressed_tokens": m}.
  // A name it does not know or a value of the wrong kind raises `TypeError`; a rate outside 0..1 or an unknown rank
  // method `ValueError`. With every filter off the contexts come back whole.
  virtual vemo_core::Dict compress_prompt(const vemo_core::Kwargs& inputs);

  TokenScorer& scorer() noexcept { return *scorer_; }

 private:
  std::unique_ptr<TokenScorer> scorer_;
};

}  // namespace vemo_prompt_compression
