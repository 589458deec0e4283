// A route index over the host's vector data store: one chunk per route-utterance pair, with the route name under
// "sr_route" and the utterance (base64 text where it was bytes) under "sr_utterance".
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/value.hpp"
#include "vemo_datastore/vector_data_store.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/index/aurelio_index.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::index {

inline constexpr std::string_view ROUTE_PAYLOAD_KEY = "sr_route";
inline constexpr std::string_view UTTERANCE_PAYLOAD_KEY = "sr_utterance";

// Turns an utterance that passed the checks of a load into the value to store (a text or bytes).
using UtteranceTransform = std::function<vemo_core::Value(const vemo_core::Value&)>;

// The index's operations are synchronous; each store coroutine is driven to completion by `_run_sync`. Nothing is
// cached: every operation reads or writes the store anew.
class VectorStoreAdapterIndex : public BaseAurelioIndex {
 public:
  // `ValueError` for a null store. Deprecated.
  explicit VectorStoreAdapterIndex(vemo_datastore::VectorDataStorePtr index, IndexFields fields = {});

  vemo_datastore::VectorDataStorePtr index;

  // The store's size.
  std::optional<std::size_t> length() const override;

  // One chunk per pair, content and "sr_utterance" both `encode_bytes` of the utterance, stored in one
  // `add_chunks` call (also when empty). `AssertionError` "`routes` and `utterances` must have same length."; an
  // utterance that is neither a text nor bytes is `Chunk`'s `ValueError`.
  void add(const std::vector<std::string>& routes, const vemo_core::List& utterances);
  // The embeddings-first form the router object calls; the embeddings and the rest are not used.
  void add(const std::vector<Embedding>& embeddings, const std::vector<std::string>& routes,
           const vemo_core::List& utterances, const std::optional<vemo_core::List>& function_schemas = std::nullopt,
           const std::optional<vemo_core::List>& metadata_list = std::nullopt) override;

  // "sr_route" → list of "sr_utterance", in store order; chunks without a route or with an empty utterance are
  // left out.
  vemo_core::Dict get_routes() override;
  // One similarity search of the store; the route filter applies afterwards, to the store's `top_k` results, so a
  // filtered query may answer fewer (or none).
  QueryResult query(std::span<const double> vector, std::int64_t top_k = 5,
                    const RouteFilter& route_filter = std::nullopt) override;
  QueryResult query(std::span<const double> vector, std::int64_t top_k, const RouteFilter& route_filter,
                    std::optional<vemo_core::Dict> retrieval_params);

  // Whether the store holds a chunk.
  bool is_ready() const;
  // Fails with `NotImplementedError` when awaited.
  vemo_core::Task<void> ais_ready();
  // The stored utterances (those that are texts starting with `prefix`, when given) and, with `include_metadata`,
  // the chunks' own metadata mappings.
  std::pair<vemo_core::List, vemo_core::List> _get_all(std::optional<std::string> prefix = std::nullopt,
                                                        bool include_metadata = false);

  // Route loading: validates every name and utterance, passes each utterance through `transform_utterance` when
  // given, and stores all pairs with one `add` call (nothing is stored when a check fails).
  void load_routes_from_json(const std::string& file_path, UtteranceTransform transform_utterance = nullptr);
  void load_routes_from_dict(const vemo_core::Value& routes, UtteranceTransform transform_utterance = nullptr);
  // A list of routes merged by name into a new mapping; a mapping as it is.
  vemo_core::Dict _parse_routes(const vemo_core::Value& routes) const;

  std::string type_name() const override { return "VectorStoreAdapterIndex"; }

  // Drives the coroutine `make_task()` gives to completion. When a loop runs on the calling thread, the coroutine
  // is made here and run on a fresh loop in a one-off worker thread while this thread waits; otherwise on a fresh
  // loop here. A `RuntimeError` of the first path leads to the second, whose refusal (this thread's loop runs)
  // then reaches the caller with the first error as its cause.
  template <class MakeTask>
  static auto _run_sync(MakeTask make_task) {
    using vemo_core::EventLoop;
    std::exception_ptr first;
    if (EventLoop::running_in_this_thread()) {
      try {
        auto task = make_task();
        return EventLoop::run_in_worker_thread([&task] { return EventLoop::run_fresh(std::move(task)); });
      } catch (const vemo_core::RuntimeError&) {
        first = std::current_exception();
      }
    }
    try {
      return EventLoop::run_fresh(make_task());
    } catch (...) {
      if (!first) throw;
      vemo_core::rethrow_with_cause(std::current_exception(), first);
    }
  }
};

// The suffix of the path's last component: from its last dot, when that is neither the first nor the last
// character; else empty. A trailing separator is ignored.
std::string path_suffix(std::string_view path);

}  // namespace vemo_ruva::router::aurelio_semantic_router::index
