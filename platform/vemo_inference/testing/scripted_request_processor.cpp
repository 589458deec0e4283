/*
 * Answers `process` calls from a script without building a prompt or asking a model: the override
 * of `_process` logs a copy of the arguments, then plays the next script entry or what the
 * responder returns. The mutex covers the log, the script position and the responder, and is free
 * again before the responder or the reply runs.
 */
#include "vemo_inference/testing/scripted_request_processor.hpp"

#include <optional>
#include <string>
#include <utility>

#include "vemo_core/errors.hpp"

namespace vemo_inference::testing {

using vemo_core::Task;
using vemo_core::Value;

// The base class gets null for its last two parts, which is workable because `_process` here uses
// neither.
ScriptedLMRequestProcessor::ScriptedLMRequestProcessor(std::vector<Scripted> script, PromptBuilderPtr prompt_builder)
    : LMRequestProcessor(WithoutParts{}, std::move(prompt_builder), nullptr, nullptr), script_(std::move(script)) {}

void ScriptedLMRequestProcessor::push(Scripted scripted) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(scripted));
}

void ScriptedLMRequestProcessor::set_responder(std::function<Scripted(const ProcessArgs&)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<ProcessArgs> ScriptedLMRequestProcessor::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t ScriptedLMRequestProcessor::call_count() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

Task<Value> ScriptedLMRequestProcessor::_process(ProcessArgs args) {
  // A deep copy, so that a caller reusing its containers cannot rewrite the log.
  ProcessArgs recorded;
  recorded.prompt_kwargs = vemo_core::deep_copy(args.prompt_kwargs).as_dict();
  // Absent contents stay absent in the record, so a test can tell them from an empty list.
  if (args.user_multimodal_contents) {
    recorded.user_multimodal_contents = vemo_core::deep_copy(*args.user_multimodal_contents).as_list();
  }
  // The emitter is taken over as it is, without the deep copy the other two arguments get.
  recorded.event_emitter = args.event_emitter;
  std::optional<Scripted> answer;
  std::function<Scripted(const ProcessArgs&)> responder;
  std::size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(recorded);
    number = calls_.size();
    if (next_ < script_.size()) {
      answer = script_[next_++];
    } else {
      responder = responder_;
    }
  }
  // The responder sees the recorded copy, and may call `calls()` or `call_count()` since the lock
  // is no longer held.
  if (!answer && responder) answer = responder(recorded);
  if (!answer) {
    throw vemo_core::AssertionError("ScriptedLMRequestProcessor has no reply for call " + std::to_string(number));
  }
  co_return co_await play(std::move(*answer));
}

}  // namespace vemo_inference::testing
