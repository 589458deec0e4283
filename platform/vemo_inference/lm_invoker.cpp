/*
 * Funnels both `invoke` forms into the virtual `_invoke`, a bare string first becoming a one-item
 * message list. Arguments are taken by value, so the coroutine frame owns them while the reply is
 * awaited.
 */
#include "vemo_inference/lm_invoker.hpp"

#include <utility>

namespace vemo_inference {

using vemo_core::Task;
using vemo_core::Value;

Task<Value> BaseLMInvoker::invoke(std::string prompt, Value event_emitter) {
  Messages messages{Message::user(vemo_core::List{Value(std::move(prompt))})};
  co_return co_await _invoke(std::move(messages), std::move(event_emitter));
}

Task<Value> BaseLMInvoker::invoke(Messages messages, Value event_emitter) {
  co_return co_await _invoke(std::move(messages), std::move(event_emitter));
}

void BaseLMInvoker::set_response_schema(vemo_core::RecordTypePtr schema) { response_schema_ = std::move(schema); }

}  // namespace vemo_inference
