/*
 * Keeps chunks in memory beside their embeddings, and answers metadata filters by a linear scan
 * and similarity queries by scoring every stored vector. One position ties the state together:
 * chunks_[i], norms_[i] and the i-th run of width_ numbers in matrix_ belong to the same chunk, so
 * an addition appends to all three under the mutex. The first stored vector fixes width_, which
 * later vectors and queries must match.
 */
#include "vemo_datastore/vector_data_store.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/huge_pages.hpp"

namespace vemo_datastore {

using vemo_core::Chunk;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

InMemoryVectorDataStore::InMemoryVectorDataStore(vemo_inference::EMInvokerPtr em_invoker)
    : em_invoker_(std::move(em_invoker)) {
  // Tests the member, because the parameter has been moved from by now.
  if (!em_invoker_) throw vemo_core::ValueError("The in-memory vector store needs an embedding invoker.");
}

Task<std::vector<std::string>> InMemoryVectorDataStore::add_chunks(std::vector<ChunkPtr> chunks) {
  List contents;
  for (const ChunkPtr& chunk : chunks) {
    if (!chunk) throw vemo_core::ValueError("Cannot store a null chunk.");
    contents.append(chunk->content());
  }
  std::vector<Embedding> vectors;
  // Awaited before the mutex is taken, so no lock is held while the coroutine is suspended and
  // searches go on meanwhile. An empty batch skips the invoker and passes the count check as 0
  // against 0.
  if (!chunks.empty()) vectors = co_await em_invoker_->invoke(std::move(contents));
  if (vectors.size() != chunks.size()) {
    throw vemo_core::ValueError("The embedding invoker answered " + std::to_string(vectors.size()) +
                                " vectors for " + std::to_string(chunks.size()) + " chunks.");
  }
  std::vector<std::string> ids;
  std::lock_guard lock(mutex_);
  // The whole batch is checked against a local width before any member changes, so a refused batch
  // leaves the store as it was. A zero-length vector is refused even as the first one.
  std::size_t width = width_;
  for (const Embedding& v : vectors) {
    if (width == 0) width = v.size();
    if (v.size() != width || width == 0) {
      throw vemo_core::ValueError("Vectors must have the same length: " + std::to_string(width) + " and " +
                                  std::to_string(v.size()));
    }
  }
  width_ = width;
  // Every query reads the whole matrix: on huge pages the scan misses the TLB once per 2 MiB.
  vemo_core::reserve_on_huge_pages(matrix_, matrix_.size() + chunks.size() * width);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    matrix_.insert(matrix_.end(), vectors[i].begin(), vectors[i].end());
    norms_.push_back(vemo_core::vector_norm(vectors[i]));
    chunks_.push_back(chunks[i]);
    ids.push_back(chunks[i]->id);
  }
  co_return ids;
}

Task<std::vector<ChunkPtr>> InMemoryVectorDataStore::get_by_metadata(Dict filter) {
  std::vector<ChunkPtr> found;
  {
    std::lock_guard lock(mutex_);
    for (const ChunkPtr& chunk : chunks_) {
      bool matches = true;
      for (const auto& [key, value] : filter) {
        const Value* held = chunk->metadata.find(key);
        // A key the chunk lacks counts as a mismatch, even when the filter asks for None.
        matches = matches && held != nullptr && *held == value;
      }
      if (matches) found.push_back(chunk);
    }
  }
  co_return found;
}

Task<std::vector<ChunkPtr>> InMemoryVectorDataStore::similarity_by_vector(Embedding vector, std::int64_t top_k,
                                                                         std::optional<Dict> retrieval_params) {
  std::optional<double> threshold;
  if (retrieval_params) {
    const Value t = retrieval_params->get("threshold");
    if (!t.is_none()) threshold = t.as_float();
  }
  std::vector<ChunkPtr> results;
  std::lock_guard lock(mutex_);
  // Comes before the width check, so an empty store answers any query with nothing. It also keeps
  // a negative top_k from turning into a huge count in the cast below.
  if (chunks_.empty() || top_k <= 0) co_return results;
  if (vector.size() != width_) {
    throw vemo_core::ValueError("Vectors must have the same length: " + std::to_string(vector.size()) + " and " +
                                std::to_string(width_));
  }
  const std::vector<double> scores = vemo_core::cosine_similarities(vector, matrix_, norms_);
  std::vector<std::size_t> order(chunks_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (std::size_t i : vemo_core::top_positions(scores, std::move(order), static_cast<std::size_t>(top_k))) {
    // Applied after the cut to top_k: scores 0.9, 0.8 and 0.4 with top_k 3 and threshold 0.5 give
    // two results. The negated comparison drops NaN scores as well, which `<` would let through.
    if (threshold && !(scores[i] >= *threshold)) continue;
    const Chunk& stored = *chunks_[i];
    results.push_back(std::make_shared<Chunk>(stored.content(), stored.metadata.copy(), scores[i], stored.id));
  }
  co_return results;
}

std::size_t InMemoryVectorDataStore::size() const {
  std::lock_guard lock(mutex_);
  return chunks_.size();
}

}  // namespace vemo_datastore
