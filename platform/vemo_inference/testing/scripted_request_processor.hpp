// A scripted LM request processor: answers each `process` call, in either call form, with the next scripted reply
// or error (any shape: mappings, lists, texts, `LMOutput`s), and records every call.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "vemo_inference/request_processor.hpp"
#include "vemo_inference/testing/scripted.hpp"

namespace vemo_inference::testing {

class ScriptedLMRequestProcessor : public LMRequestProcessor {
 public:
  // `prompt_builder` is what `prompt_builder()` shows (components read its `prompt_key_set`); it formats nothing.
  explicit ScriptedLMRequestProcessor(std::vector<Scripted> script = {}, PromptBuilderPtr prompt_builder = nullptr);

  void push(Scripted scripted);
  // Answers the calls that find the script empty; without one they raise `AssertionError`.
  void set_responder(std::function<Scripted(const ProcessArgs&)> responder);

  // Each call's arguments, copied deeply when it was made (the positional form's `extra_contents` shows as
  // `user_multimodal_contents`).
  std::vector<ProcessArgs> calls() const;
  std::size_t call_count() const;

  std::string type_name() const override { return "ScriptedLMRequestProcessor"; }

 protected:
  vemo_core::Task<vemo_core::Value> _process(ProcessArgs args) override;

 private:
  mutable std::mutex mutex_;
  std::vector<Scripted> script_;
  std::size_t next_ = 0;
  std::function<Scripted(const ProcessArgs&)> responder_;
  std::vector<ProcessArgs> calls_;
};

}  // namespace vemo_inference::testing
