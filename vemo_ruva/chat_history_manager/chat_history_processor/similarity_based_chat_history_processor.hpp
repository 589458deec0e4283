// A history processor that keeps the message pairs whose embedding is close enough to the new user message's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/similarity.hpp"
#include "vemo_inference/em_invoker.hpp"
#include "vemo_ruva/chat_history_manager/chat_history_processor/chat_history_processor.hpp"
#include "vemo_ruva/chat_history_manager/schema/schema.hpp"

namespace vemo_ruva::chat_history_manager::chat_history_processor {

// Scores every pair against the user message with `similarity_func` and keeps, in input order, the pairs scoring
// at least `threshold`. Each call makes at most two embedding requests: the user message (skipped while it stays
// the one embedded last) and one batch of all pair texts. Nothing is caught or logged: the invoker's and the
// similarity function's errors reach the caller.
class SimilarityBasedChatHistoryProcessor : public BaseChatHistoryProcessor {
 public:
  // One score per vector of the list, in its order.
  using SimilarityFn =
      std::function<std::vector<double>(const vemo_core::Embedding&, const std::vector<vemo_core::Embedding>&)>;

  // `ValueError` "`threshold` must be between 0 and 1." for a threshold outside 0..1 or NaN, before anything is
  // kept. An empty `similarity_func` stands for `cosine`. The host keeps the invoker; the processor only uses it.
  explicit SimilarityBasedChatHistoryProcessor(vemo_inference::EMInvokerPtr em_invoker, double threshold = 0.8,
                                               SimilarityFn similarity_func = vemo_core::cosine);

  vemo_inference::EMInvokerPtr em_invoker;
  double threshold;
  SimilarityFn similarity_func;
  // The user message embedded last, with its embedding: replaced by each successful request, never cleared.
  std::optional<std::string> _user_message;
  std::optional<vemo_core::Embedding> _user_message_embedding;

  // A new list of the kept pairs, in input order. Without a user message there is nothing to compare with: the
  // pairs come back unchanged, with no request and the cache left as it was. A similarity function that gives
  // another number of scores than there are pairs is a `ValueError`. A null `em_invoker` is an `AttributeError`
  // "'NoneType' object has no attribute 'invoke'" where a request would go, and a pair holding a null message one
  // for 'contents'; both reach the caller like the invoker's own errors.
  vemo_core::Task<std::vector<schema::MessagePair>> process(std::vector<schema::MessagePair> message_pairs,
                                                            std::optional<std::string> user_message) override;

  // "user: <user text>\nassistant: <assistant text>", the messages taken by their place in the pair.
  static std::string _format_message_pairs(const schema::MessagePair& message_pair);

 private:
  vemo_inference::BaseEMInvoker& invoker() const;
};

}  // namespace vemo_ruva::chat_history_manager::chat_history_processor
