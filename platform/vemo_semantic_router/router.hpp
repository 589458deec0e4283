// The router object: an encoder, routes and an index, naming the route whose utterances lie closest to an input.
//
// Scoring: the index answers the `top_k` utterances nearest to the query vector (raw cosine for the local index);
// the hits are grouped by route and each route scored by `aggregation` over its hits ("sum" by default, "mean" or
// "max"); the best-scoring route is chosen (the first to appear on a tie) when its best single hit reaches its
// threshold: the route's own `score_threshold`, else the encoder's. NaN scores take no part.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/kwargs.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/value.hpp"
#include "vemo_semantic_router/encoder.hpp"
#include "vemo_semantic_router/index.hpp"
#include "vemo_semantic_router/route.hpp"

namespace vemo_semantic_router {

// The layer's logger, "semantic_router".
vemo_core::LoggerPtr logger();

// The route chosen for an input: `name` is empty when no route passes its threshold.
struct RouteChoice {
  std::string name{};
  std::optional<double> similarity_score{};
};

class SemanticRouter : public vemo_core::Object {
 public:
  // `auto_sync` must be "local" (`ValueError` otherwise); `further` may hold "top_k" (an int ≥ 1, default 5) and
  // "aggregation" ("sum", "mean" or "max"); another name is a `TypeError`. A null encoder or route is a
  // `ValueError`.
  //
  // Over an index with `sync` set, the routes are synced through `_sync_index` and `_remove_and_sync` and become
  // the index's layer routes; nothing is added and the encoder is not called. Over another index, the utterances it
  // lacks are encoded (one call) and added. The router queries the given index when it reports entries or no size;
  // otherwise it keeps a local index of its own routes, so that routes given beside an empty index still route.
  SemanticRouter(EncoderPtr encoder, std::vector<RoutePtr> routes, IndexPtr index = nullptr,
                 std::string auto_sync = "local", const vemo_core::Kwargs& further = {});

  // Routes `input` by `vector`, the encoder's answer for the one-element list of the input (`ValueError` unless it
  // holds exactly one vector). Blocks while the index answers.
  RouteChoice operator()(const vemo_core::Value& input, const std::vector<Embedding>& vector,
                         const RouteFilter& route_filter = std::nullopt);
  // Encodes `input` itself first.
  RouteChoice operator()(const vemo_core::Value& input, const RouteFilter& route_filter = std::nullopt);

  const EncoderPtr& encoder() const noexcept { return encoder_; }
  const std::vector<RoutePtr>& routes() const noexcept { return routes_; }
  const IndexPtr& index() const noexcept { return index_; }
  std::int64_t top_k() const noexcept { return top_k_; }
  const std::string& aggregation() const noexcept { return aggregation_; }

  // The configuration-file form: "encoder" (the encoder's own mapping, None for an encoder of another kind),
  // "routes" (each route's `to_dict`), "top_k", "aggregation".
  vemo_core::Dict to_config() const;

  std::string type_name() const override { return "SemanticRouter"; }

 private:
  std::vector<Embedding> encode(const vemo_core::List& docs) const;
  void sync_with_index();
  void add_missing_to_index();
  BaseIndex* queried_index() const;

  EncoderPtr encoder_;
  std::vector<RoutePtr> routes_;
  IndexPtr index_;
  std::unique_ptr<LocalIndex> own_index_;
  std::int64_t top_k_ = 5;
  std::string aggregation_ = "sum";
};

using SemanticRouterPtr = std::shared_ptr<SemanticRouter>;

}  // namespace vemo_semantic_router
