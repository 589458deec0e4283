/*
 * Copies a set-valued named argument into a `RouteSet`, stopping with an error at the first
 * element that is not a string.
 */
#include "vemo_ruva/router/detail/named_route_set.hpp"

namespace vemo_ruva::router::detail {

RouteSet named_route_set(vemo_inference::NamedArgs& args, std::string_view name) {
  const vemo_core::Value& given = args.required(name);
  if (!given.is_set()) args.throw_wrong_kind(name, "set", given);
  RouteSet routes;
  for (const vemo_core::Value& route : given.as_set()) {
    // The error receives the whole set, not the offending element.
    if (!route.is_str()) args.throw_wrong_kind(name, "a set of str", given);
    routes.insert(route.as_str());
  }
  return routes;
}

}  // namespace vemo_ruva::router::detail
