/*
 * Plays the part of a language model in tests: each call is logged first, then takes the next
 * script entry, or asks the responder once the script has run out. One mutex guards the script,
 * its read position, the responder and both logs, and it is released before the responder or the
 * reply runs. Used entries stay in the script behind an advancing index, so an entry pushed after
 * the script ran out is the next one served, ahead of the responder.
 */
#include "vemo_inference/testing/scripted_lm_invoker.hpp"

#include <optional>
#include <utility>

#include "vemo_core/errors.hpp"

namespace vemo_inference::testing {

using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

std::string LMCall::text(MessageRole role) const {
  std::string out;
  // A flag rather than a test for empty `out`, so that an empty first text still gets its
  // separator: "" followed by "a" gives "\na".
  bool first = true;
  for (const MessagePtr& message : messages) {
    if (message->role() != role) continue;
    for (const Value& item : message->contents()) {
      if (!item.is_str()) continue;
      if (!first) out += '\n';
      out += item.as_str();
      first = false;
    }
  }
  return out;
}

List LMCall::media(MessageRole role) const {
  List out;
  for (const MessagePtr& message : messages) {
    if (message->role() != role) continue;
    for (const Value& item : message->contents()) {
      if (!item.is_str()) out.append(item);
    }
  }
  return out;
}

ScriptedLMInvoker::ScriptedLMInvoker(std::vector<Scripted> script, bool structured_output)
    : script_(std::move(script)), structured_output_(structured_output) {}

void ScriptedLMInvoker::push(Scripted scripted) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(scripted));
}

void ScriptedLMInvoker::set_responder(std::function<Scripted(const LMCall&)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void ScriptedLMInvoker::set_response_schema(vemo_core::RecordTypePtr schema) {
  {
    std::lock_guard lock(mutex_);
    // Logged before the check below, so that a refused schema shows up in the log as well.
    schema_requests_.push_back(schema);
  }
  // A null schema passes even without structured output, and so reaches the base class.
  if (!structured_output_ && schema) {
    throw vemo_core::NotImplementedError("ScriptedLMInvoker cannot give structured output");
  }
  BaseLMInvoker::set_response_schema(std::move(schema));
}

std::vector<vemo_core::RecordTypePtr> ScriptedLMInvoker::schema_requests() const {
  std::lock_guard lock(mutex_);
  return schema_requests_;
}

std::vector<LMCall> ScriptedLMInvoker::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t ScriptedLMInvoker::call_count() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

Task<Value> ScriptedLMInvoker::_invoke(Messages messages, Value event_emitter) {
  LMCall call{std::move(messages), std::move(event_emitter), response_schema()};
  std::optional<Scripted> answer;
  std::function<Scripted(const LMCall&)> responder;
  std::size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // Read under the same lock as the append, so concurrent calls get distinct numbers; counting
    // starts at 1.
    number = calls_.size();
    if (next_ < script_.size()) {
      answer = script_[next_++];
    } else {
      responder = responder_;
    }
  }
  // The responder runs without the lock, so that it may look at the call log.
  if (!answer && responder) answer = responder(call);
  // The call is already in the log here, so one that finds no reply still counts.
  if (!answer) throw vemo_core::AssertionError("ScriptedLMInvoker has no reply for call " + std::to_string(number));
  co_return co_await play(std::move(*answer));
}

}  // namespace vemo_inference::testing
