/*
 * Embeds the query and the text chunks, compares them by cosine, and keeps the chunks that reach
 * the threshold. The last query's vector stays in the object, so repeated calls with the same
 * query embed only the chunks.
 */
#include "vemo_ruva/context_manipulator/relevance_filter/similarity_based_relevance_filter.hpp"

#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_ruva/context_manipulator/named_inputs.hpp"

namespace vemo_ruva::context_manipulator::relevance_filter {

using vemo_core::Embedding;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

SimilarityBasedRelevanceFilter::SimilarityBasedRelevanceFilter(vemo_inference::EMInvokerPtr em_invoker_,
                                                               double threshold_) {
  // Comes before the threshold check, so a rejected construction gives the notice too.
  vemo_core::deprecated<SimilarityBasedRelevanceFilter>("0.8", "0.9", DEPRECATION_MESSAGE);
  // Written as a negated range because NaN fails both comparisons and is thereby rejected.
  if (!(threshold_ >= 0.0 && threshold_ <= 1.0)) throw vemo_core::ValueError("The threshold must be between 0 and 1.");
  em_invoker = std::move(em_invoker_);
  threshold = threshold_;
}

Task<List> SimilarityBasedRelevanceFilter::filter(List chunks, std::string query) {
  List text_chunks;
  List texts;
  for (const Value& element : chunks) {
    const vemo_core::Chunk& chunk = chunk_of(element);
    if (!chunk.is_text()) continue;
    // Both lists grow together, so index i means the same chunk in each.
    text_chunks.append(element);
    texts.append(chunk.content());
  }
  if (text_chunks.empty()) co_return List();
  // Checked only now, so a list without text chunks needs no invoker.
  if (!em_invoker) throw vemo_core::AttributeError("'NoneType' object has no attribute 'invoke'");

  Embedding query_embedding;
  if (_query && *_query == query) {
    // A local copy, so another call that replaces the stored vector during the next await cannot
    // change this comparison.
    query_embedding = *_query_embedding;
  } else {
    Value input(query);
    Embedding embedded = co_await em_invoker->invoke(std::move(input));
    // Written together after the call, so that no call pairs one query with another's vector.
    _query = query;
    _query_embedding = embedded;
    query_embedding = std::move(embedded);
  }
  const std::vector<Embedding> chunk_embeddings = co_await em_invoker->invoke(std::move(texts));

  const std::vector<double> similarities = _calculate_similarities(query_embedding, chunk_embeddings);
  // Guards the indexing below, which pairs similarity i with chunk i.
  if (similarities.size() != text_chunks.size()) {
    throw vemo_core::ValueError("The embedding invoker gave " + std::to_string(similarities.size()) + " vectors for " +
                                std::to_string(text_chunks.size()) + " text chunks.");
  }
  List relevant;
  for (std::size_t i = 0; i < similarities.size(); ++i) {
    if (similarities[i] >= threshold) relevant.append(text_chunks[i]);  // false for NaN
  }
  co_return relevant;
}

std::vector<double> SimilarityBasedRelevanceFilter::_calculate_similarities(
    std::span<const double> query_embedding, const std::vector<Embedding>& chunk_embeddings) {
  return vemo_core::cosine_similarities(query_embedding, chunk_embeddings);
}

}  // namespace vemo_ruva::context_manipulator::relevance_filter
