/*
 * Filters chat history by embedding similarity. `process` obtains the user message's vector, from
 * the one-entry cache or by a request, then embeds all pair texts in one batch, scores them and
 * keeps the pairs that reach the threshold. The cache is the only state that calls change, and
 * they may overlap at each `co_await`.
 */
#include "vemo_ruva/chat_history_manager/chat_history_processor/similarity_based_chat_history_processor.hpp"

#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_ruva::chat_history_manager::chat_history_processor {

using schema::MessagePair;
using vemo_core::Embedding;
using vemo_core::Task;

SimilarityBasedChatHistoryProcessor::SimilarityBasedChatHistoryProcessor(vemo_inference::EMInvokerPtr em_invoker_,
                                                                         double threshold_,
                                                                         SimilarityFn similarity_func_) {
  // The notice precedes the threshold check, so a refused construction gives it too.
  vemo_core::deprecated<SimilarityBasedChatHistoryProcessor>("0.8", "0.9", DEPRECATION_MESSAGE);
  // Written so that NaN, which no comparison admits, is refused too.
  if (!(threshold_ >= 0.0 && threshold_ <= 1.0)) throw vemo_core::ValueError("`threshold` must be between 0 and 1.");
  em_invoker = std::move(em_invoker_);
  threshold = threshold_;
  similarity_func = similarity_func_ ? std::move(similarity_func_) : SimilarityFn(vemo_core::cosine);
}

// Checked at each request rather than at construction, so a null invoker is accepted as long as
// nothing needs embedding.
vemo_inference::BaseEMInvoker& SimilarityBasedChatHistoryProcessor::invoker() const {
  if (!em_invoker) throw vemo_core::AttributeError("'NoneType' object has no attribute 'invoke'");
  return *em_invoker;
}

Task<std::vector<MessagePair>> SimilarityBasedChatHistoryProcessor::process(std::vector<MessagePair> message_pairs,
                                                                            std::optional<std::string> user_message) {
  if (!user_message) co_return message_pairs;

  // This call's own embedding: an overlapping call may replace the cache meanwhile.
  Embedding query;
  // Both cache fields are written after the request with no suspension between them, so an
  // overlapping call finds a matching message and vector.
  if (_user_message == user_message && _user_message_embedding) {
    query = *_user_message_embedding;
  } else {
    vemo_core::Value text(*user_message);
    query = co_await invoker().invoke(std::move(text));
    _user_message = user_message;
    _user_message_embedding = query;
  }

  vemo_core::List texts;
  texts.items().reserve(message_pairs.size());
  for (const MessagePair& pair : message_pairs) texts.append(_format_message_pairs(pair));
  const std::vector<Embedding> embeddings = co_await invoker().invoke(std::move(texts));

  const std::vector<double> scores = similarity_func(query, embeddings);
  // The loop below indexes `scores` by pair, so a shorter list would be read past its end.
  if (scores.size() != message_pairs.size()) {
    throw vemo_core::ValueError("The similarity function gave " + std::to_string(scores.size()) + " scores for " +
                                std::to_string(message_pairs.size()) + " message pairs.");
  }
  std::vector<MessagePair> kept;
  for (std::size_t i = 0; i < message_pairs.size(); ++i) {
    // A NaN score fails this comparison and its pair is dropped. The move takes from the
    // coroutine's own copy of the list.
    if (scores[i] >= threshold) kept.push_back(std::move(message_pairs[i]));
  }
  co_return kept;
}

std::string SimilarityBasedChatHistoryProcessor::_format_message_pairs(const MessagePair& message_pair) {
  const auto& [user, assistant] = message_pair;
  return "user: " + detail::message_text(user) + "\nassistant: " + detail::message_text(assistant);
}

}  // namespace vemo_ruva::chat_history_manager::chat_history_processor
