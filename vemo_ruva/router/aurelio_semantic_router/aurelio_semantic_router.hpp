// The semantic router: picks a route by embedding similarity between the input and example utterances of each
// route, through the semantic-routing layer's router object, which it builds and keeps as `route_layer`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/router/router.hpp"
#include "vemo_semantic_router/encoder.hpp"
#include "vemo_semantic_router/index.hpp"
#include "vemo_semantic_router/route.hpp"
#include "vemo_semantic_router/router.hpp"

namespace vemo_ruva::router::aurelio_semantic_router {

using vemo_semantic_router::EncoderPtr;
using vemo_semantic_router::IndexPtr;
using vemo_semantic_router::RoutePtr;

// Routes come from the caller (`routes`: a list of library routes, a dict from route name to its utterance list,
// or None) or from a route index, which wins whenever it counts as given: an index counts as given unless it
// reports a size of 0. The index is handed to the router object in every case.
//
// Selection runs the encoder and the router object synchronously on the calling (event-loop) thread: a network
// encoder blocks the loop for its request. Their errors reach the caller unchanged.
class AurelioSemanticRouter : public BaseRouter {
 public:
  // In order: the base's default-route check; the routes parsed (`_parse_routes`); every route rebuilt as a
  // `BytesCompatRoute` when any utterance is bytes; the router object built with the encoder, the routes, the
  // index, `auto_sync` and `further` (its own checks: a null encoder, a mode other than "local", an unknown name).
  // Deprecated.
  AurelioSemanticRouter(std::string default_route, RouteSet valid_routes, EncoderPtr encoder,
                        vemo_core::Value routes = vemo_core::Value(), IndexPtr index = nullptr,
                        std::string auto_sync = "local", const vemo_core::Kwargs& further = {});

  // The constructor from named arguments, as presets hand them over: "default_route", "valid_routes" (a set of
  // texts), "encoder", "routes", "index", "auto_sync"; every other name goes to the router object.
  static std::shared_ptr<AurelioSemanticRouter> from_kwargs(const vemo_core::Kwargs& kwargs);

  // A router over the router object a ".json" or ".yaml" configuration file describes (the suffix is tested on
  // the path's text, letter case included). The constructor is not run: only the base's default-route check, then
  // the load; the configuration's route names are not compared with `valid_routes`.
  static std::shared_ptr<AurelioSemanticRouter> from_file(std::string default_route, RouteSet valid_routes,
                                                          const std::string& file_path);

  // The router the preset registered under ("aurelio", modality, preset_name) describes, `preset_kwargs` handed to
  // the preset and `further` added to its mapping (a name in both is a `TypeError`).
  static std::shared_ptr<AurelioSemanticRouter> from_preset(std::string_view modality, std::string_view preset_name,
                                                            const std::optional<vemo_core::Dict>& preset_kwargs = std::nullopt,
                                                            const vemo_core::Kwargs& further = {});

  const vemo_semantic_router::SemanticRouterPtr& route_layer() const noexcept { return route_layer_; }

  // The routes as library routes, read from the index when it counts as given. `ValueError`s: neither routes nor
  // an index; routes that are not a list of library routes (after a dict became one); route names outside the
  // valid routes.
  std::vector<RoutePtr> _parse_routes(const vemo_core::Value& routes, const IndexPtr& index) const;
  // New `BytesCompatRoute`s made from each route's name and utterances only.
  static std::vector<RoutePtr> _convert_to_bytes_compat_routes(const std::vector<RoutePtr>& routes);

  // Encodes the source with the router object's encoder, asks the router object with the filter as a list (an
  // empty filter or none as it came), and answers the chosen name, or the default route when none is chosen.
  vemo_core::Task<vemo_core::Value> _select_route(RouteSource source,
                                                  std::optional<RouteSet> route_filter = std::nullopt) override;

 private:
  struct FromFile {};
  AurelioSemanticRouter(FromFile, std::string default_route, RouteSet valid_routes);

  vemo_semantic_router::SemanticRouterPtr route_layer_;
};

}  // namespace vemo_ruva::router::aurelio_semantic_router
