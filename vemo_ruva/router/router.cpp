/*
 * Carries a routing request from loosely typed named inputs to a route name that is certain to be
 * valid. `_run` narrows the inputs to a typed source and an optional filter, then awaits `route`,
 * which checks the filter, awaits the concrete router's selection and replaces an unusable answer
 * with the default route. The constructor guarantees that the default is itself valid, and the
 * fallback relies on this. Both route fields are set once at construction and only read
 * afterwards.
 */
#include "vemo_ruva/router/router.hpp"

#include <utility>

#include "vemo_core/class_name.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_ruva::router {

using vemo_core::Kwargs;
using vemo_core::Task;
using vemo_core::Value;
using vemo_core::ValueError;

std::string route_set_text(const RouteSet& routes) {
  vemo_core::Set shown;
  for (const std::string& route : routes) shown.add(route);
  return vemo_core::repr(shown);
}

bool contains_route(const RouteSet& routes, const Value& route) {
  if (route.is_str()) return routes.find(route.as_str()) != routes.end();
  static_cast<void>(route.hash());  // an unhashable value raises here, as its membership test would
  return false;
}

BaseRouter::BaseRouter(std::string default_route, RouteSet valid_routes) {
  // The check comes before the moves because the message still needs both arguments intact.
  if (valid_routes.find(default_route) == valid_routes.end()) {
    throw ValueError("The provided default route " + vemo_core::quote_text(default_route) +
                     " is not in the valid routes: " + route_set_text(valid_routes) + ".");
  }
  default_route_ = std::move(default_route);
  valid_routes_ = std::move(valid_routes);
}

const vemo_core::LoggerPtr& BaseRouter::logger() const {
  // `call_once` lets concurrent first callers share one fetch. If the fetch throws, the flag stays
  // unset and the next call tries again.
  std::call_once(logger_once_,
                 [this] { logger_ = vemo_core::LoggerManager().get_logger(vemo_core::class_name(*this)); });
  return logger_;
}

Task<Value> BaseRouter::_run(Kwargs inputs) {
  // A named input counts as given when it holds something: None, "", b"", 0, false and empty containers do not.
  const Value* source_input = inputs.find("source");
  const Value* text_input = inputs.find("text");
  const bool source_given = source_input != nullptr && vemo_core::truthy(*source_input);
  const bool text_given = text_input != nullptr && vemo_core::truthy(*text_input);
  if (source_given && text_given) {
    throw ValueError(
        "The input arguments `source` and `text` are mutually exclusive. Please provide only `source`. Support for "
        "`text` will be removed soon.");
  }
  if (!source_given && !text_given) throw ValueError("Please provide `source` for the router to work.");
  if (text_given) {
    // Logged before the type check below, so a blank `text` warns first and is then refused.
    logger()->warning("`text` parameter is deprecated and will be removed. Please use `source` parameter instead.");
  }
  const Value& given = text_given ? *text_input : *source_input;

  RouteSource source;
  // Catches what passed the truthiness test but cannot be routed: "   " is truthy yet blank, and 7
  // is truthy yet neither text nor bytes. Bytes need no further test, since empty ones already
  // counted as not given.
  if (given.is_str() && !vemo_core::is_blank(given.as_str())) {
    source = given.as_str();
  } else if (given.is_bytes()) {
    source = given.as_bytes();
  } else {
    throw ValueError("The input kwargs for router must include a non-empty `source` key of type `str | bytes`.");
  }

  std::optional<RouteSet> route_filter;
  // Presence of the key matters here, not truthiness: an explicit None is refused, so a caller
  // without a filter must leave the name out.
  if (const Value* filter_input = inputs.find("route_filter")) {
    const auto not_a_set = [] { return ValueError("The `route_filter` must be a set of strings."); };
    if (!filter_input->is_set()) throw not_a_set();
    // Engages the optional before the loop, so an empty set arrives as an empty filter and not as
    // no filter.
    route_filter.emplace();
    for (const Value& route : filter_input->as_set()) {
      if (!route.is_str()) throw not_a_set();
      route_filter->insert(route.as_str());
    }
  }

  std::string selected = co_await route(std::move(source), std::move(route_filter));
  co_return Value(std::move(selected));
}

Task<std::string> BaseRouter::route(RouteSource source, std::optional<RouteSet> route_filter) {
  // Runs before the selection is awaited, so a bad filter costs no model call or other selection
  // work.
  _validate_route_filter(route_filter);
  Value selected = co_await _select_route(std::move(source), std::move(route_filter));
  // `as_str` is valid here because `contains_route` answers true only for texts.
  if (contains_route(valid_routes_, selected)) co_return selected.as_str();
  logger()->warning("The selected route %r is not in the valid routes: %s. Falling back to the default route: %s.",
                    selected, route_set_text(valid_routes_), default_route_);
  co_return default_route_;
}

Task<Value> BaseRouter::_select_route(RouteSource, std::optional<RouteSet>) {
  throw vemo_core::NotImplementedError("");
  // Never reached, but the `co_return` makes this body a coroutine, so the exception travels
  // through the task instead of leaving the call directly.
  co_return Value();
}

std::string BaseRouter::_format_input_event(const Kwargs& input_dict) const {
  return "[Start " + vemo_core::quote_text(vemo_core::class_name(*this)) +
         "] Routing input source: " + vemo_core::repr(input_dict.get("source"));
}

std::string BaseRouter::_format_output_event(const Value& output) const {
  return "[Finished " + vemo_core::quote_text(vemo_core::class_name(*this)) +
         "] Successfully selected route: " + vemo_core::repr(output);
}

void BaseRouter::_validate_route_filter(const std::optional<RouteSet>& route_filter) const {
  if (!route_filter || route_filter->empty()) return;
  // Collects every invalid name before throwing, in the sorted order of the set: a filter of "x",
  // "billing" and "y" with only "billing" valid reports ['x', 'y'].
  vemo_core::List invalid_routes;
  for (const std::string& route : *route_filter) {
    if (valid_routes_.find(route) == valid_routes_.end()) invalid_routes.append(route);
  }
  if (!invalid_routes.empty()) {
    throw ValueError("The provided route filter contains invalid routes: " + vemo_core::repr(invalid_routes) + ".");
  }
  if (route_filter->find(default_route_) == route_filter->end()) {
    throw ValueError("If a route filter is provided, the default route must be included in the filter.");
  }
}

}  // namespace vemo_ruva::router
