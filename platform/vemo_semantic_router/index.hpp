// Route indexes: where the router keeps the vectors of its utterances and searches them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/similarity.hpp"
#include "vemo_core/value.hpp"

namespace vemo_semantic_router {

using vemo_core::Embedding;

// The route names a query may answer with; absent or empty: any route.
using RouteFilter = std::optional<std::vector<std::string>>;

// The hits of a query, best first: the score and the route name of each.
struct QueryResult {
  std::vector<double> scores;
  std::vector<std::string> route_names;
};

// What an index asks of a router that syncs with it: the routes to add to the index, the routes to delete from it,
// and the routes (name → list of utterances) the router takes as its own.
struct SyncResult {
  std::vector<std::string> routes_to_add;
  std::vector<std::string> routes_to_delete;
  vemo_core::Dict layer_routes;
};

// The fields an index is built with; an absent field takes the class's default.
struct IndexFields {
  std::optional<bool> sync{};
  std::optional<std::int64_t> dimensions{};
};

class BaseIndex : public vemo_core::Object {
 public:
  // Whether a router built over this index syncs its routes with it (`_sync_index`, `_remove_and_sync`) instead of
  // adding its utterances to it (`add`).
  bool sync;
  // An attribute for the host; nothing in the layer reads it (widths come from the vectors).
  std::optional<std::int64_t> dimensions;

  // Every route the index holds, with its utterances: name → list.
  virtual vemo_core::Dict get_routes() = 0;
  // At most `top_k` hits for `vector`, best first, of the routes in `route_filter` when it names any.
  virtual QueryResult query(std::span<const double> vector, std::int64_t top_k = 5,
                            const RouteFilter& route_filter = std::nullopt) = 0;
  // Stores one entry per position of the lists. Embeddings first, as the router hands them over.
  virtual void add(const std::vector<Embedding>& embeddings, const std::vector<std::string>& routes,
                   const vemo_core::List& utterances,
                   const std::optional<vemo_core::List>& function_schemas = std::nullopt,
                   const std::optional<vemo_core::List>& metadata_list = std::nullopt) = 0;
  // The sync step of an index with `sync` set. By default `NotImplementedError`.
  virtual SyncResult _sync_index(const std::vector<std::string>& local_route_names,
                                 const vemo_core::List& local_utterances, std::int64_t dimensions);
  // Deletes the routes of the mapping (name → utterances) from the index. By default `NotImplementedError`.
  virtual void _remove_and_sync(const vemo_core::Dict& routes_to_delete);

  // The size (`length()`) is optional: an index that does not know its size reports none.
  vemo_core::Value get_attr(std::string_view attribute) const override;

 protected:
  BaseIndex(IndexFields fields, bool default_sync);
};

using IndexPtr = std::shared_ptr<BaseIndex>;

// The index a router keeps in memory: vectors in one block with their norms, searched exactly by cosine.
class LocalIndex : public BaseIndex {
 public:
  explicit LocalIndex(IndexFields fields = {});

  // `ValueError` when the lists differ in length or a vector's width differs from the index's (the first vector
  // added sets it). `function_schemas` are not kept.
  void add(const std::vector<Embedding>& embeddings, const std::vector<std::string>& routes,
           const vemo_core::List& utterances, const std::optional<vemo_core::List>& function_schemas = std::nullopt,
           const std::optional<vemo_core::List>& metadata_list = std::nullopt) override;
  vemo_core::Dict get_routes() override;
  // Raw cosine scores, best first, NaN (a zero vector) last; `ValueError` for a vector of another width than the
  // index's. An empty index answers nothing.
  QueryResult query(std::span<const double> vector, std::int64_t top_k = 5,
                    const RouteFilter& route_filter = std::nullopt) override;
  // Nothing to add or delete on the index's side: the router's routes stand, grouped by name.
  SyncResult _sync_index(const std::vector<std::string>& local_route_names, const vemo_core::List& local_utterances,
                         std::int64_t dimensions) override;
  // Deletes every entry of the named routes.
  void _remove_and_sync(const vemo_core::Dict& routes_to_delete) override;

  std::optional<std::size_t> length() const override { return routes_.size(); }
  // The width of the stored vectors; 0 while the index is empty.
  std::size_t width() const noexcept { return width_; }
  std::string type_name() const override { return "LocalIndex"; }

 private:
  std::size_t width_ = 0;
  std::vector<double> matrix_;  // one row of `width_` values per entry
  std::vector<double> norms_;
  std::vector<std::string> routes_;
  vemo_core::List utterances_;
  vemo_core::List metadata_;
};

// Groups parallel lists of route names and utterances into name → list, names in order of first appearance.
// `ValueError` when the lists differ in length.
vemo_core::Dict group_routes(const std::vector<std::string>& route_names, const vemo_core::List& utterances);

}  // namespace vemo_semantic_router
