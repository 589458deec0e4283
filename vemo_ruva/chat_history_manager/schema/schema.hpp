// The chat history tables ("messages", "conversations"), the names of the manager's named inputs and columns, the
// operation enumeration and the message pair. Including this header creates no table and opens no connection.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vemo_core/value.hpp"
#include "vemo_datastore/table_schema.hpp"
#include "vemo_inference/schema.hpp"

namespace vemo_ruva::chat_history_manager::schema {

// The table registry of the chat schema: the descriptions of its two tables, "messages" then "conversations".
// Handing them to a store creates both tables, with no index beyond their primary keys and no foreign key.
struct Base {
  Base() = delete;
  static const std::vector<vemo_datastore::TableSchema>& tables();
};

// A row of "messages", one per user or assistant message. A field left unset is left out of the row, and the store
// fills in the column's default: `is_active` true, `feedback` and `source` null, `metadata_` "{}" (the others null).
struct MessageModel {
  std::optional<vemo_core::Value> id{};               // text, the primary key
  std::optional<vemo_core::Value> conversation_id{};  // text
  std::optional<vemo_core::Value> role{};             // "user" or "assistant"
  std::optional<vemo_core::Value> content{};          // text
  std::optional<vemo_core::Value> parent_id{};        // text: the message this one follows, or the conversation id
  std::optional<vemo_core::Value> created_time{};     // UTC date-time text
  std::optional<vemo_core::Value> is_active{};        // bool
  std::optional<vemo_core::Value> feedback{};         // text
  std::optional<vemo_core::Value> source{};           // text
  std::optional<vemo_core::Value> metadata_{};        // text of a JSON object

  static const vemo_datastore::TableSchema& table();
  // The fields that are set, by column name, in column order.
  vemo_core::Dict to_row() const;
};

// A row of "conversations". The host creates these rows; the library only moves `updated_time`. Unset fields get
// `is_active` and `is_anonymized` true, the others null.
struct ConversationModel {
  std::optional<vemo_core::Value> id{};             // text, the primary key
  std::optional<vemo_core::Value> user_id{};        // text
  std::optional<vemo_core::Value> chatbot_id{};     // text
  std::optional<vemo_core::Value> title{};          // text
  std::optional<vemo_core::Value> created_time{};   // UTC date-time text
  std::optional<vemo_core::Value> updated_time{};   // UTC date-time text
  std::optional<vemo_core::Value> is_active{};      // bool
  std::optional<vemo_core::Value> is_anonymized{};  // bool
  std::optional<vemo_core::Value> old_username{};   // text
  std::optional<vemo_core::Value> metadata_{};      // text

  static const vemo_datastore::TableSchema& table();
  vemo_core::Dict to_row() const;
};

// A user message and the assistant message that answers it, in that order.
using MessagePair = std::pair<vemo_inference::MessagePtr, vemo_inference::MessagePtr>;

// The operations of the chat history manager. A member is the text of its value; the manager's entry accepts only
// members, not plain texts.
enum class OperationType { RETRIEVE, STORE };
const vemo_core::TextEnumInfo& text_enum_info(OperationType);

// The names of the chat history manager's named inputs, for hosts.
struct Parameter {
  Parameter() = delete;
  static constexpr std::string_view OPERATION = "operation";
  static constexpr std::string_view CONVERSATION_ID = "conversation_id";
  static constexpr std::string_view USER_MESSAGE_ID = "user_message_id";
  static constexpr std::string_view USER_MESSAGE = "user_message";
  static constexpr std::string_view USER_METADATA = "user_metadata";
  static constexpr std::string_view ASSISTANT_MESSAGE_ID = "assistant_message_id";
  static constexpr std::string_view ASSISTANT_MESSAGE = "assistant_message";
  static constexpr std::string_view ASSISTANT_METADATA = "assistant_metadata";
  static constexpr std::string_view PARENT_ID = "parent_id";
  static constexpr std::string_view IS_ACTIVE = "is_active";
  static constexpr std::string_view SOURCE = "source";
  static constexpr std::string_view FEEDBACK = "feedback";
  static constexpr std::string_view PAIR_LIMIT = "pair_limit";
  static constexpr std::string_view LAST_MESSAGE_ID = "last_message_id";
};

// The names of table columns. The metadata column ends in an underscore.
struct SchemaKey {
  SchemaKey() = delete;
  static constexpr std::string_view ID = "id";
  static constexpr std::string_view CONVERSATION_ID = "conversation_id";
  static constexpr std::string_view ROLE = "role";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view PARENT_ID = "parent_id";
  static constexpr std::string_view CREATED_TIME = "created_time";
  static constexpr std::string_view UPDATED_TIME = "updated_time";
  static constexpr std::string_view IS_ACTIVE = "is_active";
  static constexpr std::string_view METADATA = "metadata_";
  static constexpr std::string_view ATTACHMENTS = "attachments";  // no table has this column
};

}  // namespace vemo_ruva::chat_history_manager::schema
