// The model behind prompt compression: a causal language model's tokenizer and its token log-probabilities,
// supplied by the host and registered under a model name.
//
// The compression layer runs no model and downloads nothing: a host that has a model (a local runtime, a served
// endpoint) wraps it in a `TokenScorer` and registers a factory for it; `PromptCompressor` asks the registry for the
// scorer of its model name.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemo_prompt_compression {

class TokenScorer {
 public:
  virtual ~TokenScorer() = default;

  // The model's tokens of `text`, in order. Joined they must give `text` back (each token carries the white space
  // before it), so that a text with tokens dropped still reads as text.
  virtual std::vector<std::string> tokenize(std::string_view text) = 0;

  // For each token, the natural log of the probability the model gives it after the tokens before it in `tokens`
  // (the first one after the start of a sequence). One value per token.
  virtual std::vector<double> log_probs(std::span<const std::string> tokens) = 0;
};

// Makes the scorer of `model_name`, loaded onto `device_map` ("cuda", "cpu", ...). It may raise; its error reaches
// the code that builds the compressor unchanged.
using ScorerFactory =
    std::function<std::unique_ptr<TokenScorer>(const std::string& model_name, const std::string& device_map)>;

// Registers `factory` under `model_name`, in place of any factory registered under it before.
void register_scorer(std::string model_name, ScorerFactory factory);
// Removes the factory of `model_name`; whether there was one.
bool unregister_scorer(std::string_view model_name);
// Makes the scorer of `model_name`; `ValueError` "Could not load the model 'name': no token scorer is registered
// under this name." when none is.
std::unique_ptr<TokenScorer> load_scorer(const std::string& model_name, const std::string& device_map);

}  // namespace vemo_prompt_compression
