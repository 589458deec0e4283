/*
 * Turns one model reply into a route in two stages. The request is built and sent inside a try
 * block whose errors become a fallback to the default route; the reply is read after that block,
 * so errors raised while reading it reach the caller. The factories all end in the constructor,
 * which stores the processor and the output key that `_select_route` uses on each call.
 */
#include "vemo_ruva/router/lm_based_router.hpp"

#include <exception>
#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_inference/named_args.hpp"
#include "vemo_inference/schema.hpp"
#include "vemo_ruva/router/detail/named_route_set.hpp"
#include "vemo_ruva/router/preset/preset_loader.hpp"

namespace vemo_ruva::router {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

namespace {

// Evaluated as an argument of the base initializer, so the deprecation notice goes out before the
// base checks the default route, even if that check then throws.
std::string noted_default_route(std::string default_route) {
  vemo_core::deprecated<LMBasedRouter>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  return default_route;
}

}  // namespace

LMBasedRouter::LMBasedRouter(vemo_inference::LMRequestProcessorPtr lm_request_processor, std::string default_route,
                             RouteSet valid_routes, std::string lm_output_key)
    : BaseRouter(noted_default_route(std::move(default_route)), std::move(valid_routes)),
      lm_request_processor_(std::move(lm_request_processor)),
      lm_output_key_(std::move(lm_output_key)) {}

std::shared_ptr<LMBasedRouter> LMBasedRouter::from_kwargs(const vemo_core::Kwargs& kwargs) {
  vemo_inference::NamedArgs args(kwargs, "LMBasedRouter");
  auto processor = args.object<vemo_inference::LMRequestProcessor>("lm_request_processor");
  std::string default_route = args.text("default_route");
  RouteSet valid_routes = detail::named_route_set(args, "valid_routes");
  std::string lm_output_key = args.text("lm_output_key", std::string(DEFAULT_LM_OUTPUT_KEY));
  // Has to follow the last read, because a name that was not asked for by then is reported as
  // unexpected.
  args.finish();
  return std::make_shared<LMBasedRouter>(std::move(processor), std::move(default_route), std::move(valid_routes),
                                         std::move(lm_output_key));
}

std::shared_ptr<LMBasedRouter> LMBasedRouter::from_preset(std::string_view modality, std::string_view preset_name,
                                                          const std::optional<Dict>& preset_kwargs,
                                                          const vemo_core::Kwargs& further) {
  const vemo_core::Kwargs preset_args = preset_kwargs ? vemo_core::Kwargs::from_dict(*preset_kwargs) : vemo_core::Kwargs();
  const vemo_core::Kwargs parts = preset::get_preset("lm_based", modality, preset_name, preset_args);
  return from_lm_components(vemo_core::merge_kwargs(parts, further, "from_lm_components"));
}

Task<Value> LMBasedRouter::_select_route(RouteSource source, std::optional<RouteSet> route_filter) {
  Value reply;
  std::string failure;
  bool failed = false;
  try {
    Dict prompt_kwargs;
    std::optional<List> extra_contents;
    if (const auto* text = std::get_if<std::string>(&source)) {
      prompt_kwargs.set("text", *text);
    } else {
      extra_contents.emplace();
      extra_contents->append(vemo_inference::Attachment::from_bytes(std::get<vemo_core::Bytes>(source)));
    }
    // Thrown inside the try block, so a null processor ends in a warning and the default route
    // instead of a null dereference.
    if (!lm_request_processor_) throw vemo_core::AttributeError("'NoneType' object has no attribute 'process'");
    reply = co_await lm_request_processor_->process(std::move(prompt_kwargs), std::move(extra_contents));
  } catch (const std::exception& e) {
    // A cancellation is a `std::exception` too; without this rethrow it would be turned into a
    // normal route and the task would carry on.
    if (vemo_core::is_cancellation(std::current_exception())) throw;
    failed = true;
    // Copies the text out because `e` cannot be used once the handler has ended.
    failure = vemo_core::message_text(e);
  }
  if (failed) {
    logger()->warning(
        "An error occurred while processing the language model request. Falling back to the default route: "
        "%s.\nError message: %s",
        default_route(), failure);
    co_return Value(default_route());
  }

  Value route;
  if (reply.is_dict()) {
    // An absent key and a null value differ: with the key "route", {"choice": "billing"} gives the
    // default route, while {"route": null} gives null.
    const Value* found = reply.as_dict().find(lm_output_key_);
    route = found != nullptr ? *found : Value(default_route());
  } else if (const auto output = reply.as<vemo_inference::LMOutput>()) {
    // The field name is fixed here; `lm_output_key_` applies to mappings only.
    route = output->structured_output.attr("route");
  } else {
    logger()->warning(
        "The LM request processor returned an output that is not a dictionary or LMOutput: %r. Falling back to the "
        "default route: %s.",
        reply, default_route());
    co_return Value(default_route());
  }

  // The default route taken for an absent key is tested here as well, unlike the fallbacks above,
  // which have already returned.
  if (route_filter && !route_filter->empty() && !contains_route(*route_filter, route)) {
    logger()->warning(
        "The selected route %r is not in the provided route filter: %s. Falling back to the default route: %s.", route,
        route_set_text(*route_filter), default_route());
    co_return Value(default_route());
  }
  co_return route;
}

}  // namespace vemo_ruva::router
