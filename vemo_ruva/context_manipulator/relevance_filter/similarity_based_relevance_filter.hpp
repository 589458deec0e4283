// A relevance filter that keeps the text chunks whose embedding points the way the query's does.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/similarity.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/em_invoker.hpp"
#include "vemo_ruva/context_manipulator/relevance_filter/relevance_filter.hpp"

namespace vemo_ruva::context_manipulator::relevance_filter {

// Keeps the text chunks whose cosine similarity (-1..1) with the query reaches `threshold`; bytes chunks are never
// kept. Each call makes at most two embedding calls: the query (skipped when it is the text last embedded, whose
// vector is kept) and all text chunks in one batch.
class SimilarityBasedRelevanceFilter : public BaseRelevanceFilter {
 public:
  // The host owns the invoker. A threshold outside 0..1 (or not a number) raises `ValueError` "The threshold must be
  // between 0 and 1.".
  explicit SimilarityBasedRelevanceFilter(vemo_inference::EMInvokerPtr em_invoker, double threshold = 0.5);

  vemo_inference::EMInvokerPtr em_invoker;
  double threshold;
  // The last query embedded and its vector: both set or both empty, written together.
  std::optional<std::string> _query;
  std::optional<vemo_core::Embedding> _query_embedding;

  // A new list of the relevant text chunks (the caller's objects) in input order. A similarity that is not a number
  // (a zero vector) never reaches the threshold. The invoker's errors pass unchanged; vectors of a length other than
  // the query's raise `ValueError`, and so does a number of chunk vectors other than the number of text chunks.
  vemo_core::Task<vemo_core::List> filter(vemo_core::List chunks, std::string query) override;

  // The cosine of the query with each chunk vector, in order, in -1..1.
  static std::vector<double> _calculate_similarities(std::span<const double> query_embedding,
                                                     const std::vector<vemo_core::Embedding>& chunk_embeddings);
};

}  // namespace vemo_ruva::context_manipulator::relevance_filter
