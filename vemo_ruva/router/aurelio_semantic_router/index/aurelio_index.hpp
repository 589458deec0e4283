// The base of the read-only route indexes: stores that already hold every route with its utterances.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vemo_core/value.hpp"
#include "vemo_semantic_router/index.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::index {

using vemo_semantic_router::Embedding;
using vemo_semantic_router::IndexFields;
using vemo_semantic_router::QueryResult;
using vemo_semantic_router::RouteFilter;
using vemo_semantic_router::SyncResult;

// Marks itself for syncing (`sync` true unless given false), answers every sync with nothing to add or delete, and
// refuses `add`. Abstract: a subclass supplies `get_routes` and `query`.
class BaseAurelioIndex : public vemo_semantic_router::BaseIndex {
 public:
  // The base bodies raise `NotImplementedError` without a message.
  vemo_core::Dict get_routes() override = 0;
  QueryResult query(std::span<const double> vector, std::int64_t top_k = 5,
                    const RouteFilter& route_filter = std::nullopt) override = 0;
  // `NotImplementedError` "The method `<class>.add` is not implemented. Subclasses should override this method to
  // provide the intended functionality.", naming the instance's own class.
  void add(const std::vector<Embedding>& embeddings, const std::vector<std::string>& routes,
           const vemo_core::List& utterances, const std::optional<vemo_core::List>& function_schemas = std::nullopt,
           const std::optional<vemo_core::List>& metadata_list = std::nullopt) override;
  // Two new empty lists and the local routes grouped by name; `dimensions` is not read. `ValueError` when the
  // lists differ in length.
  SyncResult _sync_index(const std::vector<std::string>& local_route_names, const vemo_core::List& local_utterances,
                         std::int64_t dimensions) override;
  // Does nothing.
  void _remove_and_sync(const vemo_core::Dict& routes_to_delete) override;

 protected:
  explicit BaseAurelioIndex(IndexFields fields = {});
};

}  // namespace vemo_ruva::router::aurelio_semantic_router::index
