// A route of the semantic router: a name and example utterances (texts or bytes, kept as given).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/value.hpp"

namespace vemo_semantic_router {

class Route : public vemo_core::Object {
 public:
  explicit Route(std::string name, vemo_core::List utterances = vemo_core::List(),
                 std::optional<vemo_core::Dict> metadata = std::nullopt,
                 std::optional<double> score_threshold = std::nullopt);

  std::string name;
  vemo_core::List utterances;
  std::optional<vemo_core::Dict> metadata;
  // Overrides the encoder's threshold for this route.
  std::optional<double> score_threshold;

  // The mapping form, which configuration files and hashes are written from: "name", "utterances" (the route's own
  // list), "metadata" (a dict, empty when absent) and "score_threshold" (None when absent). Subclasses that must
  // make their utterances writable as JSON override it; the layer turns routes into mappings only through it.
  virtual vemo_core::Dict to_dict() const;

  std::string type_name() const override { return "Route"; }
  // Route(name='greeting', utterances=['hello'])
  std::string repr() const override;
  vemo_core::Value get_attr(std::string_view name) const override;
};

using RoutePtr = std::shared_ptr<Route>;

}  // namespace vemo_semantic_router
