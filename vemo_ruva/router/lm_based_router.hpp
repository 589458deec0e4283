// A router that lets a language model choose the route.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/request_processor.hpp"
#include "vemo_ruva/router/router.hpp"

namespace vemo_ruva::router {

inline constexpr std::string_view DEFAULT_LM_OUTPUT_KEY = "route";

// Sends the source to an LM request processor (a text as the prompt variable "text", bytes such as an image as
// one attachment and no prompt variables) and reads the route from the parsed reply: the value under
// `lm_output_key` of a mapping (the default route when the key is absent), or the `route` field of an `LMOutput`'s
// structured output. The value is used as it is, whatever its kind.
//
// Falls back to the default route with a warning when the request cannot be built or fails, when the reply is
// neither a mapping nor an `LMOutput`, and when a non-empty route filter does not hold the route. Raises to the
// caller: an `LMOutput` whose structured output has no `route` (`AttributeError`), and a route value that is a list
// or a mapping (`TypeError`, from the membership test). A cancellation is not caught.
class LMBasedRouter : public BaseRouter, public vemo_inference::UsesLM<LMBasedRouter> {
 public:
  // The base's check of the default route is the only check. Deprecated.
  LMBasedRouter(vemo_inference::LMRequestProcessorPtr lm_request_processor, std::string default_route,
                RouteSet valid_routes, std::string lm_output_key = std::string(DEFAULT_LM_OUTPUT_KEY));

  // The named-argument form that `from_lm_components` builds through: "lm_request_processor", "default_route",
  // "valid_routes" (a set of texts) and optionally "lm_output_key"; a `TypeError` for a missing, mistyped or
  // unknown name.
  static std::shared_ptr<LMBasedRouter> from_kwargs(const vemo_core::Kwargs& kwargs);

  // The router built with `from_lm_components` from the parts of the preset registered under ("lm_based",
  // modality, preset_name), `preset_kwargs` handed to the preset and `further` added to its parts (which must
  // supply "default_route" and "valid_routes"). A name in both is a `TypeError` before the router is built.
  static std::shared_ptr<LMBasedRouter> from_preset(std::string_view modality, std::string_view preset_name,
                                                    const std::optional<vemo_core::Dict>& preset_kwargs = std::nullopt,
                                                    const vemo_core::Kwargs& further = {});

  const vemo_inference::LMRequestProcessorPtr& lm_request_processor() const noexcept { return lm_request_processor_; }
  const std::string& lm_output_key() const noexcept { return lm_output_key_; }

  vemo_core::Task<vemo_core::Value> _select_route(RouteSource source,
                                                  std::optional<RouteSet> route_filter = std::nullopt) override;

 private:
  vemo_inference::LMRequestProcessorPtr lm_request_processor_;
  std::string lm_output_key_;
};

}  // namespace vemo_ruva::router
