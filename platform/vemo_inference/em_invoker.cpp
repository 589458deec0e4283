/*
 * Checks that inputs are texts or bytes before the virtual calls see them, and by default serves a
 * single input as a list of one. A subclass therefore has to supply just _invoke_many, and may
 * override _invoke_one where its service has a cheaper single call.
 */
#include "vemo_inference/em_invoker.hpp"

#include <string>
#include <utility>

#include "vemo_core/errors.hpp"

namespace vemo_inference {

using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

namespace {

void check_input(const Value& input) {
  if (!input.is_str() && !input.is_bytes()) {
    throw vemo_core::TypeError("An embedding input must be a text or bytes, not " + vemo_core::type_name(input));
  }
}

}  // namespace

Task<Embedding> BaseEMInvoker::invoke(Value input) {
  check_input(input);
  co_return co_await _invoke_one(std::move(input));
}

Task<std::vector<Embedding>> BaseEMInvoker::invoke(List inputs) {
  // The whole list is checked first, so a wrong kind at the end stops the call before the subclass
  // does any work.
  for (const Value& input : inputs) check_input(input);
  co_return co_await _invoke_many(std::move(inputs));
}

Task<Embedding> BaseEMInvoker::_invoke_one(Value input) {
  List inputs{std::move(input)};
  std::vector<Embedding> embeddings = co_await _invoke_many(std::move(inputs));
  // An empty answer must be caught here, since front() below needs an element.
  if (embeddings.size() != 1) {
    throw vemo_core::ValueError("Expected 1 embedding for 1 input, got " + std::to_string(embeddings.size()));
  }
  co_return std::move(embeddings.front());
}

}  // namespace vemo_inference
