// A scripted LM invoker: answers each call with the next scripted reply or error, records every call.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vemo_core/record.hpp"
#include "vemo_inference/lm_invoker.hpp"
#include "vemo_inference/testing/scripted.hpp"

namespace vemo_inference::testing {

struct LMCall {
  Messages messages;
  vemo_core::Value event_emitter;
  // The response schema set when the call was made.
  vemo_core::RecordTypePtr response_schema;

  // The text contents of the messages of `role`, in order, joined with "\n".
  std::string text(MessageRole role = MessageRole::USER) const;
  // The non-text contents (bytes, attachments) of the messages of `role`, in order.
  vemo_core::List media(MessageRole role = MessageRole::USER) const;
};

class ScriptedLMInvoker : public BaseLMInvoker {
 public:
  // `structured_output` false: `set_response_schema` raises `NotImplementedError`, as for a model without
  // structured output.
  explicit ScriptedLMInvoker(std::vector<Scripted> script = {}, bool structured_output = true);

  void push(Scripted scripted);
  // Answers the calls that find the script empty; without one they raise `AssertionError`.
  void set_responder(std::function<Scripted(const LMCall&)> responder);

  void set_response_schema(vemo_core::RecordTypePtr schema) override;
  // Every schema passed to `set_response_schema`, refused ones included.
  std::vector<vemo_core::RecordTypePtr> schema_requests() const;

  std::vector<LMCall> calls() const;
  std::size_t call_count() const;

  std::string type_name() const override { return "ScriptedLMInvoker"; }

 protected:
  vemo_core::Task<vemo_core::Value> _invoke(Messages messages, vemo_core::Value event_emitter) override;

 private:
  mutable std::mutex mutex_;
  std::vector<Scripted> script_;
  std::size_t next_ = 0;
  std::function<Scripted(const LMCall&)> responder_;
  bool structured_output_;
  std::vector<vemo_core::RecordTypePtr> schema_requests_;
  std::vector<LMCall> calls_;
};

}  // namespace vemo_inference::testing
