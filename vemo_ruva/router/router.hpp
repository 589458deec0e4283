// The router base: what every router shares (input checks, route-filter validation, the fallback to the default
// route and the event texts); a concrete router supplies only `_select_route`.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/value.hpp"

namespace vemo_ruva::router {

inline constexpr std::string_view DEPRECATION_MESSAGE =
    "The router modules have been moved to VEMO Pipeline and will be removed from VEMO Ruva in v0.9. Please import "
    "`vemo_pipeline.router` instead.";

// The version arguments of the deprecation marker that every concrete router's constructor carries.
inline constexpr std::string_view DEPRECATED_IN = "0.8";
inline constexpr std::string_view REMOVED_IN = "0.9";

// What a router routes: a text, or bytes (an image, for the routers that take one).
using RouteSource = std::variant<std::string, vemo_core::Bytes>;

// A set of route names. Messages show it sorted, which keeps log lines stable from run to run.
using RouteSet = std::set<std::string, std::less<>>;

// The display form of a set of routes in messages: {'a', 'b'}, or set() when empty.
std::string route_set_text(const RouteSet& routes);

// Whether `route` (a value a selection answered with) is one of `routes`. A value that is not a text is never one;
// an unhashable value (a list, a mapping) raises the `TypeError` "unhashable type: 'list'", as a membership test
// of such a value does.
bool contains_route(const RouteSet& routes, const vemo_core::Value& route);

// Base of every router. Abstract: a router must supply `_select_route`.
class BaseRouter : public vemo_core::Component {
 public:
  BaseRouter(const BaseRouter&) = delete;
  BaseRouter& operator=(const BaseRouter&) = delete;

  const std::string& default_route() const noexcept { return default_route_; }
  const RouteSet& valid_routes() const noexcept { return valid_routes_; }
  // The logger named after the concrete class ("RuleBasedRouter"), fetched on first use: a base constructor
  // cannot see the class it is building.
  const vemo_core::LoggerPtr& logger() const;

  // Validates the filter, awaits `_select_route` and answers its route when that is a valid route; otherwise the
  // default route, with a warning. The source is not tested here: only `run` tests its named inputs. Errors of
  // `_select_route` reach the caller unchanged.
  vemo_core::Task<std::string> route(RouteSource source, std::optional<RouteSet> route_filter = std::nullopt);

  // The selection of the concrete router: awaited by `route` with the source and the filter exactly as `route`
  // received them (an empty filter stays empty). Its answer may be any value: `route` replaces one that is not a
  // valid route, but never tests it against the filter. Public, so that a host that did its own checks, or a
  // test, can await it directly. The base's own body raises `NotImplementedError` without a message.
  virtual vemo_core::Task<vemo_core::Value> _select_route(RouteSource source,
                                                          std::optional<RouteSet> route_filter = std::nullopt) = 0;

  // "[Start 'RuleBasedRouter'] Routing input source: 'hello'"; None when the inputs have no "source" entry.
  std::string _format_input_event(const vemo_core::Kwargs& input_dict) const override;
  // "[Finished 'RuleBasedRouter'] Successfully selected route: 'greeting'"
  std::string _format_output_event(const vemo_core::Value& output) const override;

  // A null or empty filter passes. Otherwise a `ValueError` when it holds routes that are not valid routes, or
  // when it lacks the default route.
  void _validate_route_filter(const std::optional<RouteSet>& route_filter) const;

 protected:
  // `ValueError` when `default_route` is not one of `valid_routes`; nothing is stored then.
  BaseRouter(std::string default_route, RouteSet valid_routes);

  // Reads the named inputs `source`, `text` (the deprecated alias of `source`) and `route_filter`, checks them in
  // that order and answers the route of `route` as a text. Every other named input is ignored.
  vemo_core::Task<vemo_core::Value> _run(vemo_core::Kwargs inputs) override;

 private:
  std::string default_route_;
  RouteSet valid_routes_;
  mutable std::once_flag logger_once_;
  mutable vemo_core::LoggerPtr logger_;
};

}  // namespace vemo_ruva::router
