// A library route whose mapping form turns bytes utterances into base64 text, so that it can be written as JSON.
#pragma once

#include <optional>
#include <string>

#include "vemo_core/value.hpp"
#include "vemo_semantic_router/route.hpp"

namespace vemo_ruva::router::aurelio_semantic_router {

class BytesCompatRoute : public vemo_semantic_router::Route {
 public:
  // The base route's arguments, handed on unchanged. Deprecated.
  explicit BytesCompatRoute(std::string name, vemo_core::List utterances = vemo_core::List(),
                            std::optional<vemo_core::Dict> metadata = std::nullopt,
                            std::optional<double> score_threshold = std::nullopt);

  // The base mapping with its "utterances" entry (an empty list when missing) encoded by `encode_bytes` with
  // recursion: bytes at any depth of lists and mappings become base64 text, in new containers. The route's own
  // utterances keep their bytes; every other entry is the base's.
  vemo_core::Dict to_dict() const override;

  std::string type_name() const override { return "BytesCompatRoute"; }
};

}  // namespace vemo_ruva::router::aurelio_semantic_router
