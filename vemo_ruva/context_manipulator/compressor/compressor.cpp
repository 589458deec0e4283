/*
 * Checks the named inputs of a compressor's run and passes them to the subclass's `compress`,
 * whose text becomes the result.
 */
#include "vemo_ruva/context_manipulator/compressor/compressor.hpp"

#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_ruva/context_manipulator/named_inputs.hpp"

namespace vemo_ruva::context_manipulator::compressor {

using vemo_core::Task;
using vemo_core::Value;

Task<std::string> BaseCompressor::compress(std::string, std::string, Value, Value) {
  throw vemo_core::NotImplementedError("");
  // Not reached, but the `co_return` makes this body a coroutine, so the throw happens inside the
  // task.
  co_return std::string();
}

Task<Value> BaseCompressor::_run(vemo_core::Kwargs inputs) {
  const Value* context = inputs.find("context");
  // The context is tested first, so its message wins when both inputs are bad.
  if (!is_non_blank_text(context)) throw vemo_core::ValueError("'context' must be a non-empty string.");
  const Value* query = inputs.find("query");
  if (!is_non_blank_text(query)) throw vemo_core::ValueError("'query' must be a non-empty string.");
  std::string context_text = context->as_str();
  std::string query_text = query->as_str();
  Value instruction = inputs.get("instruction");
  Value options = inputs.get("options");
  co_return co_await compress(std::move(context_text), std::move(query_text), std::move(instruction),
                              std::move(options));
}

}  // namespace vemo_ruva::context_manipulator::compressor
