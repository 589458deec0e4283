// The language-model invoker interface.
#pragma once

#include <memory>
#include <string>

#include "vemo_core/async.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/schema.hpp"

namespace vemo_inference {

class BaseLMInvoker : public vemo_core::Object {
 public:
  // The reply: an `LMOutput` (with the record of the response schema when one is set) or a text. `prompt` is sent
  // as one user message. `event_emitter` is the host's event stream, handed down by the request processor; the
  // invokers of this library emit nothing on it.
  vemo_core::Task<vemo_core::Value> invoke(std::string prompt, vemo_core::Value event_emitter = vemo_core::Value());
  vemo_core::Task<vemo_core::Value> invoke(Messages messages, vemo_core::Value event_emitter = vemo_core::Value());

  // Asks for structured output from now on: replies are instances of `schema` (null asks for text again). A model
  // that cannot give structured output raises `NotImplementedError` and keeps its setting.
  virtual void set_response_schema(vemo_core::RecordTypePtr schema);
  const vemo_core::RecordTypePtr& response_schema() const noexcept { return response_schema_; }

 protected:
  virtual vemo_core::Task<vemo_core::Value> _invoke(Messages messages, vemo_core::Value event_emitter) = 0;

 private:
  vemo_core::RecordTypePtr response_schema_;
};

using LMInvokerPtr = std::shared_ptr<BaseLMInvoker>;

}  // namespace vemo_inference
