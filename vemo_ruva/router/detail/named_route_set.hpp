// The routers' `from_kwargs` read their route sets alike.
#pragma once

#include <string_view>

#include "vemo_inference/named_args.hpp"
#include "vemo_ruva/router/router.hpp"

namespace vemo_ruva::router::detail {

// The required named argument `name` as a set of texts; anything else is the TypeError of `args`.
RouteSet named_route_set(vemo_inference::NamedArgs& args, std::string_view name);

}  // namespace vemo_ruva::router::detail
