/*
 * Answers embedding requests from a script first and, once that has run out, from a table keyed by
 * input. Single and batch calls both pass through answer, which logs the request and picks its
 * reply under one lock, so concurrent calls take different script entries. Delays and scripted
 * errors come after the lock is released.
 */
#include "vemo_inference/testing/scripted_em_invoker.hpp"

#include <optional>

#include "vemo_core/errors.hpp"

namespace vemo_inference::testing {

using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

ScriptedEMInvoker::ScriptedEMInvoker(std::vector<std::pair<Value, Embedding>> vectors) {
  for (auto& [input, vector] : vectors) vectors_.insert_or_assign(std::move(input), std::move(vector));
}

void ScriptedEMInvoker::set_vector(Value input, Embedding vector) {
  std::lock_guard lock(mutex_);
  vectors_.insert_or_assign(std::move(input), std::move(vector));
}

void ScriptedEMInvoker::push(ScriptedEmbeddings scripted) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(scripted));
}

std::vector<Value> ScriptedEMInvoker::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t ScriptedEMInvoker::call_count() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

Task<std::vector<Embedding>> ScriptedEMInvoker::answer(Value logged, const List& inputs) {
  std::optional<ScriptedEmbeddings> scripted;
  std::vector<Embedding> looked_up;
  {
    // The block ends the lock before any co_await; held across a suspension, it would block other
    // callers for the whole delay.
    std::lock_guard lock(mutex_);
    calls_.push_back(vemo_core::deep_copy(logged));
    if (next_ < script_.size()) {
      scripted = script_[next_++];
    } else {
      for (const Value& input : inputs) {
        const auto found = vectors_.find(input);
        // One unknown input fails the whole batch, though the call is already logged.
        if (found == vectors_.end()) throw vemo_core::KeyError(input);
        looked_up.push_back(found->second);
      }
    }
  }
  if (!scripted) co_return looked_up;
  if (scripted->delay.count() > 0) co_await vemo_core::sleep(scripted->delay);
  if (scripted->error) std::rethrow_exception(scripted->error);
  co_return std::move(scripted->vectors);
}

Task<std::vector<Embedding>> ScriptedEMInvoker::_invoke_many(List inputs) {
  co_return co_await answer(Value(inputs), inputs);
}

Task<Embedding> ScriptedEMInvoker::_invoke_one(Value input) {
  const List inputs{input};
  // inputs stays in this frame because answer holds only a reference to it.
  std::vector<Embedding> vectors = co_await answer(input, inputs);
  // A scripted reply may hold no vectors, which gives an empty Embedding; extra ones are dropped.
  co_return vectors.empty() ? Embedding() : std::move(vectors.front());
}

}  // namespace vemo_inference::testing
