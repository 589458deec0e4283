/*
 * Issues the deprecation notice when a byte-safe route is built, and encodes the utterances in its
 * mapping form.
 */
#include "vemo_ruva/router/aurelio_semantic_router/bytes_compat_route.hpp"

#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_ruva/router/router.hpp"
#include "vemo_ruva/utils/data_utils.hpp"

namespace vemo_ruva::router::aurelio_semantic_router {

namespace {

// Called while the base's arguments are evaluated, so the notice goes out before `Route` is
// constructed.
std::string noted_name(std::string name) {
  vemo_core::deprecated<BytesCompatRoute>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  return name;
}

}  // namespace

BytesCompatRoute::BytesCompatRoute(std::string name, vemo_core::List utterances,
                                   std::optional<vemo_core::Dict> metadata, std::optional<double> score_threshold)
    : Route(noted_name(std::move(name)), std::move(utterances), std::move(metadata), score_threshold) {}

vemo_core::Dict BytesCompatRoute::to_dict() const {
  vemo_core::Dict mapping = Route::to_dict();
  const vemo_core::Value utterances = mapping.get("utterances", vemo_core::List());
  // Only the mapping's entry is replaced; `true` asks for the recursion that reaches nested lists
  // and mappings.
  mapping.set("utterances", utils::encode_bytes(utterances, true));
  return mapping;
}

}  // namespace vemo_ruva::router::aurelio_semantic_router
