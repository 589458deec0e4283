// Building an LM invoker from a model id, credentials and a configuration mapping, as presets and the graph
// transformers do.
#pragma once

#include <functional>

#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/lm_invoker.hpp"

namespace vemo_inference {

// Named arguments, as presets hand them over whole:
// - "model_id" (required): "google/<model>" or "anthropic/<model>", or a `ModelId`. None, a malformed text or an
//   unknown provider is a `ValueError`; another kind a `TypeError`.
// - "credentials": the API key as a text, a mapping holding it under "api_key", or None (then the environment's
//   GOOGLE_API_KEY or ANTHROPIC_API_KEY, if set).
// - "config": a mapping of settings, or None: "response_schema" (a record type, or None), "max_retries",
//   "timeout" (seconds), "base_url", and for Anthropic models "max_tokens". A "response_schema" that the model
//   cannot honour is a `NotImplementedError`.
// An unknown name, here or in the configuration, is a `TypeError` naming it.
LMInvokerPtr build_lm_invoker(const vemo_core::Kwargs& named);
LMInvokerPtr build_lm_invoker(const vemo_core::Value& model_id,
                              const vemo_core::Value& credentials = vemo_core::Value(),
                              const vemo_core::Value& config = vemo_core::Value());

// What `build_lm_invoker` does when no factory is set: build a real client.
LMInvokerPtr build_real_lm_invoker(const vemo_core::Kwargs& named);

// A seam for substituting what `build_lm_invoker` builds (tests, or a host that brings its own invokers): while a
// factory is set, `build_lm_invoker` hands its named arguments to it and returns what it builds. Returns the factory
// set before; an empty one removes the seam.
using LMInvokerFactory = std::function<LMInvokerPtr(const vemo_core::Kwargs& named)>;
LMInvokerFactory exchange_lm_invoker_factory(LMInvokerFactory factory);

}  // namespace vemo_inference
