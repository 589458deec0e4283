// The chat history manager: user-assistant exchanges stored as linked message rows of an SQL store, read back along
// their parent links as user-assistant pairs, optionally narrowed by a history processor.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/value.hpp"
#include "vemo_datastore/sql_data_store.hpp"
#include "vemo_inference/schema.hpp"
#include "vemo_ruva/chat_history_manager/chat_history_processor/chat_history_processor.hpp"
#include "vemo_ruva/chat_history_manager/schema/schema.hpp"

namespace vemo_ruva::chat_history_manager {

// The number of pairs a retrieval reads when the caller names none.
inline constexpr std::int64_t DEFAULT_PAIR_LIMIT = 5;
// Messages in a pair.
inline constexpr std::int64_t MESSAGE_TUPLE_LENGTH = 2;
// The columns a retrieval reads, in this order.
inline constexpr std::array<std::string_view, 5> TARGET_COLUMNS = {
    schema::SchemaKey::ID, schema::SchemaKey::ROLE, schema::SchemaKey::CONTENT, schema::SchemaKey::PARENT_ID,
    schema::SchemaKey::METADATA};
inline constexpr std::string_view DEPRECATION_MESSAGE =
    "The chat history manager module has been moved to VEMO Memory and will be removed from VEMO Ruva in v0.9. "
    "Please import vemo_memory.chat_history_manager instead.";

// Keeps the messages of conversations in the host's SQL store, in the tables of `schema::Base::tables()`.
//
// `store` writes one exchange as two rows of "messages": the user row hangs from the given parent (or from the
// conversation id itself) and the assistant row from the user row. `retrieve` reads a conversation's active rows
// with one SELECT and walks those links back from the newest row (or a given last message). Calls into the store are
// synchronous and made on the calling thread, inside the coroutines.
class ChatHistoryManager : public vemo_core::Component {
 public:
  // The host owns the store and the processor and may share them. Nothing is checked here.
  explicit ChatHistoryManager(std::shared_ptr<vemo_datastore::BaseSQLDataStore> data_store,
                              std::string order_by = std::string(schema::SchemaKey::CREATED_TIME),
                              std::shared_ptr<chat_history_processor::BaseChatHistoryProcessor> processor = nullptr,
                              bool fallback_to_original_history = true);

  std::shared_ptr<vemo_datastore::BaseSQLDataStore> data_store;
  // The column the rows are ordered by, newest first; rows of equal value by insertion.
  std::string order_by;
  std::shared_ptr<chat_history_processor::BaseChatHistoryProcessor> processor;
  // What a retrieval gives when no pair is left: the walked history (true) or nothing.
  bool fallback_to_original_history;

  // The conversation's history, oldest first: at most `pair_limit` pairs walked back from `last_message_id` (the
  // newest active row when absent or empty), grouped into user-assistant pairs and narrowed by the processor. When
  // no pair is left: the walked messages, or an empty list, as `fallback_to_original_history` says.
  vemo_core::Task<vemo_inference::Messages> retrieve(std::optional<std::string> conversation_id,
                                                     std::optional<std::string> user_message = std::nullopt,
                                                     std::int64_t pair_limit = DEFAULT_PAIR_LIMIT,
                                                     std::optional<std::string> last_message_id = std::nullopt);

  // Writes the exchange as two rows, with one `create`, then moves the conversation's `updated_time`. Empty ids
  // count as absent: a new UUID for a message, the conversation id for the parent. The user row's `source` is
  // "user" and its `feedback` null; `feedback` and `source` go to the assistant row only. Metadata is written as
  // one-line JSON in the mapping's own order with ASCII escapes ("{}" for none); a value JSON cannot hold raises
  // `TypeError` before anything is written. Conversation rows are the host's: none is created.
  vemo_core::Task<void> store(std::optional<std::string> conversation_id, std::string user_message,
                              std::string assistant_message, std::optional<std::string> user_message_id = std::nullopt,
                              std::optional<std::string> assistant_message_id = std::nullopt,
                              std::optional<std::string> parent_id = std::nullopt, bool is_active = true,
                              std::optional<std::string> feedback = std::nullopt,
                              std::optional<std::string> source = std::nullopt,
                              std::optional<vemo_core::Dict> user_metadata = std::nullopt,
                              std::optional<vemo_core::Dict> assistant_metadata = std::nullopt);

  // The walk of `retrieve`, before pairing: completes without suspending.
  vemo_core::Task<vemo_inference::Messages> _retrieve(std::optional<std::string> conversation_id,
                                                      std::int64_t pair_limit,
                                                      std::optional<std::string> last_message_id);
  // The user-assistant pairs of `history` (oldest first), with a warning for each message that cannot be paired.
  std::vector<schema::MessagePair> _group_message_pairs(const vemo_inference::Messages& history) const;
  // Each pair's user message then its assistant message, in the pairs' order.
  static vemo_inference::Messages _format_processed_history(const std::vector<schema::MessagePair>& message_pairs);
  void _update_conversation_updated_time(const std::optional<std::string>& conversation_id);

 protected:
  // Named inputs: "conversation_id" and "operation" (an `OperationType` member) always; "user_message",
  // "pair_limit" and "last_message_id" for a retrieval, which answers a list of messages; the two messages and the
  // other store inputs for a store, which answers None. Presence is checked in that order with the fixed messages
  // (`ValueError`); a present input of the wrong kind is a `TypeError`.
  vemo_core::Task<vemo_core::Value> _run(vemo_core::Kwargs inputs) override;

 private:
  // Named after the concrete class, fetched on first use.
  const vemo_core::LoggerPtr& logger() const;

  mutable std::once_flag logger_once_;
  mutable vemo_core::LoggerPtr logger_;
};

}  // namespace vemo_ruva::chat_history_manager
