// The interface of chat history processors: what narrows a retrieved history to the pairs that matter for the new
// user message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_inference/schema.hpp"
#include "vemo_ruva/chat_history_manager/schema/schema.hpp"

namespace vemo_ruva::chat_history_manager::chat_history_processor {

// Details of the deprecation marker of both concrete processors' constructors.
inline constexpr std::string_view DEPRECATION_MESSAGE =
    "The chat history processor modules have been moved to VEMO Memory and will be removed from VEMO Ruva in v0.9. "
    "Please import vemo_memory.chat_history_manager.chat_history_processor instead.";

// A history processor. The chat history manager holds one (shared with the host) and awaits `process` once per
// retrieval. Processors are plain classes, not components: they have no named-input entry.
class BaseChatHistoryProcessor {
 public:
  virtual ~BaseChatHistoryProcessor() = default;

  // The pairs to keep, taken from `message_pairs` (oldest first when the manager calls); an empty result means
  // none is relevant. The list may be empty and the user message absent: the manager passes on what it was given.
  // The base's own body raises `NotImplementedError` with an empty message.
  virtual vemo_core::Task<std::vector<schema::MessagePair>> process(std::vector<schema::MessagePair> message_pairs,
                                                                    std::optional<std::string> user_message) = 0;

 protected:
  BaseChatHistoryProcessor() = default;
  BaseChatHistoryProcessor(const BaseChatHistoryProcessor&) = default;
  BaseChatHistoryProcessor& operator=(const BaseChatHistoryProcessor&) = default;
};

namespace detail {

// The text of a message as both processors render it: its text contents, in order, joined with a line feed;
// other contents (attachments, bytes) are left out, so a message without texts gives the empty text. A pair that a
// host filled with a null message is an `AttributeError` "'NoneType' object has no attribute 'contents'".
std::string message_text(const vemo_inference::MessagePtr& message);

}  // namespace detail

}  // namespace vemo_ruva::chat_history_manager::chat_history_processor
