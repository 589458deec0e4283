/*
 * Picks a route for a text or bytes input by encoding it and asking a semantic-routing layer,
 * falling back to the default route when the layer names none. The public constructor, also
 * reached through the keyword and preset factories, checks the routes against the valid set before
 * building the layer; the file factory loads a finished layer instead. Either way selection relies
 * on the shared layer pointer being set, and it uses that layer's own encoder. The layer's logger
 * is tied to the default one on each construction path.
 */
#include "vemo_ruva/router/aurelio_semantic_router/aurelio_semantic_router.hpp"

#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/named_args.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/bytes_compat_route.hpp"
#include "vemo_ruva/router/detail/named_route_set.hpp"
#include "vemo_ruva/router/preset/preset_loader.hpp"
#include "vemo_semantic_router/config.hpp"

namespace vemo_ruva::router::aurelio_semantic_router {

using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;
using vemo_core::ValueError;

namespace {

// Once per process, before this module is first used: the layer's logger takes the default logger's handler list
// (the same list, so a handler added to either reaches both; the layer's own handlers are dropped), its level and
// its propagation flag.
void tie_layer_logger() {
  // The initializer of a function-local static runs once even when several threads arrive
  // together, so later calls cost only a check. The level and propagation flag are copied at that
  // moment, whereas the handler list stays shared.
  static const bool tied = [] {
    const vemo_core::LoggerPtr root = vemo_core::LoggerManager().get_logger();
    const vemo_core::LoggerPtr layer = vemo_semantic_router::logger();
    layer->share_handlers_of(*root);
    layer->set_level(root->level());
    layer->set_propagate(root->propagate());
    return true;
  }();
  static_cast<void>(tied);
}

// Passes the default route through unchanged; its purpose is the side effects. Being called in the
// base-class initializer, it ties the logger and issues the deprecation notice before any member
// or route check runs, so the notice comes even if construction later throws.
std::string noted_default_route(std::string default_route) {
  tie_layer_logger();
  vemo_core::deprecated<AurelioSemanticRouter>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  return default_route;
}

// A null index or one of length 0 does not count, so the routes argument is needed then. An index
// that cannot tell its length (nullopt) does count: nullopt gives true, 0 gives false, 3 gives
// true.
bool counts_as_given(const IndexPtr& index) {
  if (!index) return false;
  const std::optional<std::size_t> size = index->length();
  return !size || *size != 0;
}

// Stops at the first bytes utterance. The routes must be non-null, which _parse_routes ensures for
// its results.
bool has_bytes(const std::vector<RoutePtr>& routes) {
  for (const RoutePtr& route : routes) {
    for (const Value& utterance : route->utterances) {
      if (utterance.is_bytes()) return true;
    }
  }
  return false;
}

}  // namespace

// Order matters: the base must hold valid_routes before _parse_routes checks names against it, and
// the index must be read there before it is moved into the layer. A single bytes utterance in any
// route converts the whole set, so the layer never gets a mix of route types from here.
AurelioSemanticRouter::AurelioSemanticRouter(std::string default_route, RouteSet valid_routes, EncoderPtr encoder,
                                             Value routes, IndexPtr index, std::string auto_sync,
                                             const Kwargs& further)
    : BaseRouter(noted_default_route(std::move(default_route)), std::move(valid_routes)) {
  std::vector<RoutePtr> parsed = _parse_routes(routes, index);
  if (!parsed.empty() && has_bytes(parsed)) parsed = _convert_to_bytes_compat_routes(parsed);
  route_layer_ = std::make_shared<vemo_semantic_router::SemanticRouter>(std::move(encoder), std::move(parsed),
                                                                         std::move(index), std::move(auto_sync),
                                                                         further);
}

// Leaves route_layer_ unset; the caller must assign it before the router is used. The logger is
// tied here because this path does not go through noted_default_route.
AurelioSemanticRouter::AurelioSemanticRouter(FromFile, std::string default_route, RouteSet valid_routes)
    : BaseRouter(std::move(default_route), std::move(valid_routes)) {
  tie_layer_logger();
}

// Only the index is optional among the object arguments, and auto_sync falls back to "local".
std::shared_ptr<AurelioSemanticRouter> AurelioSemanticRouter::from_kwargs(const Kwargs& kwargs) {
  vemo_inference::NamedArgs args(kwargs, "AurelioSemanticRouter");
  std::string default_route = args.text("default_route");
  RouteSet valid_routes = detail::named_route_set(args, "valid_routes");
  auto encoder = args.object<vemo_semantic_router::DenseEncoder>("encoder");
  Value routes = args.value("routes");
  auto index = args.object<vemo_semantic_router::BaseIndex>("index", false);
  std::string auto_sync = args.text("auto_sync", "local");
  Kwargs further;
  // Whatever is not one of the six named parameters goes on to the layer. A parameter added to the
  // constructor must be added to this list too, or it would be passed twice.
  for (const auto& [name, value] : kwargs) {
    if (name != "default_route" && name != "valid_routes" && name != "encoder" && name != "routes" &&
        name != "index" && name != "auto_sync") {
      further.set(name, value);
    }
  }
  return std::make_shared<AurelioSemanticRouter>(std::move(default_route), std::move(valid_routes),
                                                 std::move(encoder), std::move(routes), std::move(index),
                                                 std::move(auto_sync), further);
}

// The router is created first and filled afterwards; if the extension is refused or loading
// throws, the shared pointer frees it and no half-built router escapes. The plain new is there
// because make_shared cannot reach a non-public constructor.
std::shared_ptr<AurelioSemanticRouter> AurelioSemanticRouter::from_file(std::string default_route,
                                                                        RouteSet valid_routes,
                                                                        const std::string& file_path) {
  std::shared_ptr<AurelioSemanticRouter> router(
      new AurelioSemanticRouter(FromFile{}, std::move(default_route), std::move(valid_routes)));
  // The suffix match is case-sensitive and exact: "layer.json" loads, while "layer.JSON" and
  // "layer.yml" both end in the ValueError.
  if (file_path.ends_with(".json")) {
    router->route_layer_ = vemo_semantic_router::router_from_json_file(file_path);
  } else if (file_path.ends_with(".yaml")) {
    router->route_layer_ = vemo_semantic_router::router_from_yaml_file(file_path);
  } else {
    throw ValueError("Unsupported file extension: " + vemo_core::quote_text(file_path) +
                     ". The extension must be either '.json' or '.yaml'.");
  }
  return router;
}

// Ties the logger up front, since get_preset runs before the constructor that would otherwise do
// so. The preset's arguments are merged with the caller's and then take the same path as
// from_kwargs, with the same checks.
std::shared_ptr<AurelioSemanticRouter> AurelioSemanticRouter::from_preset(std::string_view modality,
                                                                          std::string_view preset_name,
                                                                          const std::optional<Dict>& preset_kwargs,
                                                                          const Kwargs& further) {
  tie_layer_logger();
  const Kwargs preset_args = preset_kwargs ? Kwargs::from_dict(*preset_kwargs) : Kwargs();
  const Kwargs built = preset::get_preset("aurelio", modality, preset_name, preset_args);
  return from_kwargs(vemo_core::merge_kwargs(built, further, "AurelioSemanticRouter"));
}

// Turns either accepted shape, a list of Route objects or a dictionary of name to utterance list,
// into route pointers. Throws ValueError on a wrong shape or on names outside valid_routes, so a
// returned vector holds only non-null, permitted routes.
std::vector<RoutePtr> AurelioSemanticRouter::_parse_routes(const Value& routes, const IndexPtr& index) const {
  const bool routes_given = vemo_core::truthy(routes);
  const bool index_given = counts_as_given(index);
  if (!routes_given && !index_given) throw ValueError("At least one of `routes` or `index` must be provided.");
  // A counted index wins over the routes argument: if both are given, the routes stored in the
  // index are the ones parsed and checked.
  Value source = index_given ? Value(index->get_routes()) : routes;

  const auto not_routes = [] {
    return ValueError(
        "If provided, the `routes` parameter must be either a list of Aurelio Labs Routes or a dictionary mapping "
        "from route names to the list of samples for the route.");
  };
  std::vector<RoutePtr> parsed;
  if (source.is_dict()) {
    for (const auto& [name, utterances] : source.as_dict()) {
      if (!name.is_str()) throw ValueError("Route names must be texts, got " + vemo_core::type_name(name) + ".");
      if (!utterances.is_list()) {
        throw ValueError("The utterances of route " + vemo_core::quote_text(name.as_str()) + " must be a list, got " +
                         vemo_core::type_name(utterances) + ".");
      }
      parsed.push_back(std::make_shared<vemo_semantic_router::Route>(name.as_str(), utterances.as_list()));
    }
  } else if (source.is_list()) {
    for (const Value& element : source.as_list()) {
      // The cast yields null for an element of another type, and one such element rejects the
      // whole list.
      auto route = element.as<vemo_semantic_router::Route>();
      if (!route) throw not_routes();
      parsed.push_back(std::move(route));
    }
  } else if (!source.is_none() || index_given) {
    throw not_routes();
  }

  // Offending names are gathered before throwing so that one error shows them all: with valid
  // routes a and b, and parsed routes a, c and d, the message lists c and d.
  vemo_core::Set invalid_routes;
  for (const RoutePtr& route : parsed) {
    if (valid_routes().find(route->name) == valid_routes().end()) invalid_routes.add(route->name);
  }
  if (!invalid_routes.empty()) throw ValueError("Invalid routes found: " + vemo_core::repr(Value(invalid_routes)));
  return parsed;
}

// Builds new route objects from name and utterances alone, in the same order; the input routes
// stay untouched, and other settings on them are not carried over.
std::vector<RoutePtr> AurelioSemanticRouter::_convert_to_bytes_compat_routes(const std::vector<RoutePtr>& routes) {
  std::vector<RoutePtr> converted;
  converted.reserve(routes.size());
  for (const RoutePtr& route : routes) {
    converted.push_back(std::make_shared<BytesCompatRoute>(route->name, route->utterances));
  }
  return converted;
}

// Parameters are taken by value so that the coroutine frame owns them and they cannot dangle if
// the caller's originals go away.
Task<Value> AurelioSemanticRouter::_select_route(RouteSource source, std::optional<RouteSet> route_filter) {
  vemo_semantic_router::RouteFilter filter;
  // No filter and an empty filter are kept apart: nullopt leaves it unset, while an empty set
  // reaches the layer as a filter with no names.
  if (route_filter) filter.emplace(route_filter->begin(), route_filter->end());
  Value input = std::holds_alternative<std::string>(source) ? Value(std::get<std::string>(source))
                                                            : Value(std::get<vemo_core::Bytes>(source));
  List docs;
  docs.append(input);
  // Both calls block this thread, the host's event loop, while they work.
  const std::vector<vemo_semantic_router::Embedding> vector = (*route_layer_->encoder())(docs);
  const vemo_semantic_router::RouteChoice choice = (*route_layer_)(input, vector, filter);
  // An empty name is the layer's sign that nothing matched, so the result becomes the default
  // route as given at construction.
  co_return choice.name.empty() ? Value(default_route()) : Value(choice.name);
}

}  // namespace vemo_ruva::router::aurelio_semantic_router
