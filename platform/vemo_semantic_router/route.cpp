/*
 * Holds a route's data and renders it as a mapping, as text and as attributes looked up by name.
 */
#include "vemo_semantic_router/route.hpp"

#include <utility>

#include "vemo_core/text_forms.hpp"

namespace vemo_semantic_router {

using vemo_core::Dict;
using vemo_core::Value;

Route::Route(std::string name, vemo_core::List utterances, std::optional<Dict> metadata,
             std::optional<double> score_threshold)
    : name(std::move(name)),
      utterances(std::move(utterances)),
      metadata(std::move(metadata)),
      score_threshold(score_threshold) {}

Dict Route::to_dict() const {
  Dict out;
  out.set("name", name);
  out.set("utterances", utterances);
  // Absent metadata becomes an empty dict here, while get_attr reports it as None, so the mapping
  // cannot tell an absent dict from an empty one.
  out.set("metadata", metadata ? *metadata : Dict());
  out.set("score_threshold", score_threshold ? Value(*score_threshold) : Value());
  return out;
}

std::string Route::repr() const {
  // The virtual type_name() lets a subclass that overrides it print under its own name.
  return type_name() + "(name=" + vemo_core::quote_text(name) + ", utterances=" + vemo_core::repr(utterances) + ")";
}

Value Route::get_attr(std::string_view attribute) const {
  if (attribute == "name") return name;
  if (attribute == "utterances") return utterances;
  if (attribute == "metadata") return metadata ? Value(*metadata) : Value();
  if (attribute == "score_threshold") return score_threshold ? Value(*score_threshold) : Value();
  throw_no_attribute(attribute);
}

}  // namespace vemo_semantic_router
