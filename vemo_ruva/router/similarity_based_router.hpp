// A router that picks the route whose example texts lie closest to the source in an embedding space.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/similarity.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/em_invoker.hpp"
#include "vemo_ruva/router/router.hpp"

namespace vemo_ruva::router {

// Route names with their example texts, in the order the routes are scored. A route named twice keeps its first
// place and its last examples, as in a mapping.
using RouteExamples = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Embeds the source once per selection and each route's examples once for the life of the cache, scores every
// candidate route by the best cosine between the source and one of its examples, and answers the best route when
// its score reaches the threshold, else the default route. Any failure while embedding or scoring falls back to
// the default route with a warning; a cancellation is not caught.
class SimilarityBasedRouter : public BaseRouter {
 public:
  // Checks, in this order, each logged at error level and raised as a `ValueError`: `route_examples` not empty;
  // the threshold within 0..1 (NaN is not); the default route among the routes; no route without examples. The
  // valid routes are the routes. Nothing is embedded here, and the invoker is not checked. Deprecated.
  SimilarityBasedRouter(vemo_inference::EMInvokerPtr em_invoker, RouteExamples route_examples,
                        std::string default_route, double similarity_threshold = 0.5);

  const vemo_inference::EMInvokerPtr& em_invoker() const noexcept { return em_invoker_; }
  const RouteExamples& route_examples() const noexcept { return route_examples_; }
  double similarity_threshold() const noexcept { return similarity_threshold_; }
  // The example embeddings cached so far: per route, one vector per example, in example order.
  const std::map<std::string, std::vector<vemo_core::Embedding>, std::less<>>& route_embeddings() const noexcept {
    return route_embeddings_;
  }

  // A non-empty filter naming routes that are not valid routes is logged and raised as a `ValueError` (outside the
  // fallback); `route` has refused such a filter already, so this arises on direct calls. The source, a text or
  // bytes, goes to the invoker unchanged.
  vemo_core::Task<vemo_core::Value> _select_route(RouteSource text,
                                                  std::optional<RouteSet> route_filter = std::nullopt) override;

  // Embeds, in route order, every route not cached yet, one call per route, each stored at once. A failure is
  // logged at error level and raised again; the routes stored before it stay.
  vemo_core::Task<void> _ensure_route_embeddings();
  // Forgets every cached embedding: the next selection embeds every route again.
  void clear_cache() noexcept { route_embeddings_.clear(); }

 private:
  struct Configuration;  // the checked constructor arguments
  SimilarityBasedRouter(vemo_inference::EMInvokerPtr em_invoker, Configuration configuration);

  vemo_inference::EMInvokerPtr em_invoker_;
  RouteExamples route_examples_;
  double similarity_threshold_;
  std::map<std::string, std::vector<vemo_core::Embedding>, std::less<>> route_embeddings_;
};

}  // namespace vemo_ruva::router
