// Configuration files of the router object, ".json" or ".yaml":
//
//   {"encoder": {"type": "huggingface_endpoint", "url": "http://127.0.0.1:8080/embed", "name": "tei",
//                "score_threshold": 0.5},
//    "routes": [{"name": "greeting", "utterances": ["hello", "hi"], "score_threshold": 0.7, "metadata": {}}],
//    "top_k": 5, "aggregation": "sum"}
//
// Encoders are of the layer's own kinds only: "huggingface_endpoint" ("url"; optional "name", "score_threshold")
// and "clip" (optional "model_name", "name", "score_threshold", over the registered CLIP factory). Nothing is
// loaded or run by name, and a file carries no key: an endpoint encoder from a file sends none. "routes" (default
// none), "top_k" and "aggregation" are optional; a route needs "name" and "utterances" (texts), "score_threshold"
// and "metadata" may be null. An unknown key, a missing one or a value of the wrong kind is a `ValueError` naming
// it; the reading functions on text exist for callers (and fuzzers) that hold the bytes themselves.
#pragma once

#include <string>
#include <string_view>

#include "vemo_core/value.hpp"
#include "vemo_semantic_router/router.hpp"

namespace vemo_semantic_router {

// The router a configuration mapping describes.
SemanticRouterPtr router_from_config(const vemo_core::Value& config);

// The configuration in JSON or YAML text (valid UTF-8; a byte-order mark is not skipped).
vemo_core::Value parse_json_config(std::string_view text);
vemo_core::Value parse_yaml_config(std::string_view text);

// The router of a configuration file; file errors are vemo_core's `OSError` kinds.
SemanticRouterPtr router_from_json_file(const std::string& path);
SemanticRouterPtr router_from_yaml_file(const std::string& path);

}  // namespace vemo_semantic_router
