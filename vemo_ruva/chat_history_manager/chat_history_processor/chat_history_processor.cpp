/*
 * Supplies the refusing body behind the processor interface and the flattening of a message's
 * contents into the plain text that processors put in their prompts.
 */
#include "vemo_ruva/chat_history_manager/chat_history_processor/chat_history_processor.hpp"

#include "vemo_core/errors.hpp"

namespace vemo_ruva::chat_history_manager::chat_history_processor {

vemo_core::Task<std::vector<schema::MessagePair>> BaseChatHistoryProcessor::process(
    std::vector<schema::MessagePair> /*message_pairs*/, std::optional<std::string> /*user_message*/) {
  // The `co_return` below is never reached; it makes this body a coroutine, so the error is raised
  // inside the task.
  throw vemo_core::NotImplementedError("");
  co_return std::vector<schema::MessagePair>{};
}

namespace detail {

std::string message_text(const vemo_inference::MessagePtr& message) {
  if (!message) throw vemo_core::AttributeError("'NoneType' object has no attribute 'contents'");
  std::string text;
  // Tracks the first text instead of testing `text` for emptiness, so an empty first text still
  // gets its separator: "" then "a" gives "\na".
  bool first = true;
  for (const vemo_core::Value& item : message->contents()) {
    if (!item.is_str()) continue;
    if (!first) text += '\n';
    first = false;
    text += item.as_str();
  }
  return text;
}

}  // namespace detail

}  // namespace vemo_ruva::chat_history_manager::chat_history_processor
