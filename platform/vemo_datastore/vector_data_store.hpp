// Vector data stores: chunks kept with their embeddings and searched by similarity to a query vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/similarity.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/em_invoker.hpp"

namespace vemo_datastore {

using vemo_core::ChunkPtr;
using vemo_core::Embedding;

class BaseVectorDataStore : public vemo_core::Object {
 public:
  // Stores the chunks; gives their ids, in order.
  virtual vemo_core::Task<std::vector<std::string>> add_chunks(std::vector<ChunkPtr> chunks) = 0;
  // The stored chunks whose metadata holds every entry of `filter` (an empty filter: all), in storage order.
  virtual vemo_core::Task<std::vector<ChunkPtr>> get_by_metadata(vemo_core::Dict filter) = 0;
  // At most `top_k` chunks nearest to `vector`, best first, each with its `score`.
  virtual vemo_core::Task<std::vector<ChunkPtr>> similarity_by_vector(
      Embedding vector, std::int64_t top_k = 5, std::optional<vemo_core::Dict> retrieval_params = std::nullopt) = 0;
  // The number of stored chunks.
  virtual std::size_t size() const = 0;

  std::optional<std::size_t> length() const override { return size(); }
};

using VectorDataStorePtr = std::shared_ptr<BaseVectorDataStore>;

// A store in memory that embeds chunk contents itself (one invoker call per `add_chunks`) and ranks by exact cosine
// (raw, -1..1; NaN for a zero vector, ranked last). Safe to call from several threads. Searches answer copies of
// the stored chunks carrying their score; the stored chunks are never changed. `retrieval_params` may hold
// "threshold": results scoring below it are left out.
class InMemoryVectorDataStore : public BaseVectorDataStore {
 public:
  // `ValueError` for a null invoker.
  explicit InMemoryVectorDataStore(vemo_inference::EMInvokerPtr em_invoker);

  vemo_core::Task<std::vector<std::string>> add_chunks(std::vector<ChunkPtr> chunks) override;
  vemo_core::Task<std::vector<ChunkPtr>> get_by_metadata(vemo_core::Dict filter) override;
  // `ValueError` for a vector of another width than the stored ones'.
  vemo_core::Task<std::vector<ChunkPtr>> similarity_by_vector(
      Embedding vector, std::int64_t top_k = 5, std::optional<vemo_core::Dict> retrieval_params = std::nullopt) override;
  std::size_t size() const override;

  std::string type_name() const override { return "InMemoryVectorDataStore"; }

 private:
  vemo_inference::EMInvokerPtr em_invoker_;
  mutable std::mutex mutex_;
  std::size_t width_ = 0;
  std::vector<ChunkPtr> chunks_;
  std::vector<double> matrix_;
  std::vector<double> norms_;
};

}  // namespace vemo_datastore
