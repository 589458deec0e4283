#include "vemo_ruva/chat_history_manager/chat_history_manager.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "vemo_core/class_name.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_inference/named_args.hpp"

namespace vemo_ruva::chat_history_manager {

using schema::ConversationModel;
using schema::MessageModel;
using schema::MessagePair;
using schema::SchemaKey;
using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;
using vemo_inference::Message;
using vemo_inference::MessageRole;
using vemo_inference::Messages;

namespace {

bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

Value text_or_none(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

std::string metadata_text(const std::optional<Dict>& metadata) {
  if (!metadata || metadata->empty()) return "{}";
  return vemo_core::to_json(*metadata);  // one line, ", " and ": ", ASCII escapes, the mapping's own order
}

// pair_limit × 2 without overflow; zero for a limit of zero or less.
std::int64_t message_limit(std::int64_t pair_limit) {
  if (pair_limit <= 0) return 0;
  if (pair_limit > std::numeric_limits<std::int64_t>::max() / MESSAGE_TUPLE_LENGTH) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return pair_limit * MESSAGE_TUPLE_LENGTH;
}

// The rows of one read by their id texts; a later row with an id already present replaces the earlier one. Open
// addressing over one array: the read brings every row of the conversation, and a node per row would cost an
// allocation each for a walk that visits a handful. Ids are texts (the column is a text key); a cell that holds
// none cannot be looked up.
class RowsById {
 public:
  RowsById(const vemo_datastore::RowTable& rows, std::size_t id_column) {
    std::size_t capacity = 16;
    while (capacity < rows.size() * 2) capacity *= 2;
    slots_.resize(capacity);
    mask_ = capacity - 1;
    for (std::size_t row = 0; row < rows.size(); ++row) {
      if (auto id = rows.text(row, id_column)) slots_[position(*id)] = Slot{*id, row + 1};
    }
  }

  // The row of `id`, or nullopt.
  std::optional<std::size_t> find(std::string_view id) const {
    const Slot& slot = slots_[position(id)];
    if (slot.row == 0) return std::nullopt;
    return slot.row - 1;
  }

 private:
  struct Slot {
    std::string_view id;
    std::size_t row = 0;  // the row's position + 1; 0 for an empty slot
  };

  // The slot holding `id`, or the empty slot where it belongs (the table is never more than half full).
  std::size_t position(std::string_view id) const {
    const std::size_t home = mask_ & std::hash<std::string_view>{}(id);
    for (std::size_t i = home;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.row == 0 || slot.id == id) return i;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace

ChatHistoryManager::ChatHistoryManager(std::shared_ptr<vemo_datastore::BaseSQLDataStore> data_store_,
                                       std::string order_by_,
                                       std::shared_ptr<chat_history_processor::BaseChatHistoryProcessor> processor_,
                                       bool fallback_to_original_history_)
    : data_store(std::move(data_store_)),
      order_by(std::move(order_by_)),
      processor(std::move(processor_)),
      fallback_to_original_history(fallback_to_original_history_) {
  vemo_core::deprecated<ChatHistoryManager>("0.8", "0.9", DEPRECATION_MESSAGE);
}

const vemo_core::LoggerPtr& ChatHistoryManager::logger() const {
  std::call_once(logger_once_,
                 [this] { logger_ = vemo_core::LoggerManager().get_logger(vemo_core::class_name(*this)); });
  return logger_;
}

Task<Value> ChatHistoryManager::_run(Kwargs inputs) {
  if (!inputs.contains("conversation_id")) {
    throw vemo_core::ValueError("The input kwargs for chat history manager must include a `conversation_id` key.");
  }
  const Value* operation = inputs.find("operation");
  if (operation == nullptr || !operation->is_enum<schema::OperationType>()) {
    throw vemo_core::ValueError(
        "The input kwargs for chat history manager must include an `operation` key with either `RETRIEVE` or `STORE` "
        "as the value.");
  }

  if (operation->as_enum<schema::OperationType>() == schema::OperationType::RETRIEVE) {
    vemo_inference::NamedArgs args(std::move(inputs), "retrieve");
    auto conversation_id = args.optional_text("conversation_id");
    auto user_message = args.optional_text("user_message");
    const std::int64_t pair_limit = args.integer("pair_limit", DEFAULT_PAIR_LIMIT);
    auto last_message_id = args.optional_text("last_message_id");
    Messages history =
        co_await retrieve(std::move(conversation_id), std::move(user_message), pair_limit, std::move(last_message_id));
    List messages;
    messages.items().reserve(history.size());
    for (auto& message : history) messages.append(Value(std::move(message)));
    co_return Value(std::move(messages));
  }

  const Value user_message = inputs.get("user_message");
  const Value assistant_message = inputs.get("assistant_message");
  auto missing = [](const Value& v) { return v.is_none() || (v.is_str() && v.as_str().empty()); };
  if (missing(user_message) || missing(assistant_message)) {
    throw vemo_core::ValueError(
        "The input kwargs for chat history manager must include `user_message` and `assistant_message` keys for the "
        "`STORE` operation.");
  }
  vemo_inference::NamedArgs args(std::move(inputs), "store");
  auto conversation_id = args.optional_text("conversation_id");
  auto user_text = args.text("user_message");
  auto assistant_text = args.text("assistant_message");
  auto user_message_id = args.optional_text("user_message_id");
  auto assistant_message_id = args.optional_text("assistant_message_id");
  auto parent_id = args.optional_text("parent_id");
  const bool is_active = args.flag("is_active", true);
  auto feedback = args.optional_text("feedback");
  auto source = args.optional_text("source");
  auto user_metadata = args.optional_dict("user_metadata");
  auto assistant_metadata = args.optional_dict("assistant_metadata");
  co_await store(std::move(conversation_id), std::move(user_text), std::move(assistant_text),
                 std::move(user_message_id), std::move(assistant_message_id), std::move(parent_id), is_active,
                 std::move(feedback), std::move(source), std::move(user_metadata), std::move(assistant_metadata));
  co_return Value();
}

Task<Messages> ChatHistoryManager::retrieve(std::optional<std::string> conversation_id,
                                            std::optional<std::string> user_message, std::int64_t pair_limit,
                                            std::optional<std::string> last_message_id) {
  Messages history = co_await _retrieve(std::move(conversation_id), pair_limit, std::move(last_message_id));
  if (history.empty()) co_return Messages{};

  std::vector<MessagePair> pairs = _group_message_pairs(history);
  if (processor) pairs = co_await processor->process(std::move(pairs), std::move(user_message));

  if (pairs.empty()) {
    logger()->warning(std::string("No relevant message pairs found in history. Returning ") +
                      (fallback_to_original_history ? "original" : "empty") + " history.");
    if (fallback_to_original_history) co_return history;
    co_return Messages{};
  }
  co_return _format_processed_history(pairs);
}

Task<Messages> ChatHistoryManager::_retrieve(std::optional<std::string> conversation_id, std::int64_t pair_limit,
                                             std::optional<std::string> last_message_id) {
  vemo_datastore::QueryFilter filters{Dict{{Value(SchemaKey::CONVERSATION_ID), text_or_none(conversation_id)},
                                           {Value(SchemaKey::IS_ACTIVE), Value(true)}}};
  vemo_datastore::QueryOptions options;
  options.columns.assign(TARGET_COLUMNS.begin(), TARGET_COLUMNS.end());
  options.order_by = order_by;
  options.order_desc = true;
  const auto position = [](std::string_view name) {
    return static_cast<std::size_t>(std::find(TARGET_COLUMNS.begin(), TARGET_COLUMNS.end(), name) -
                                    TARGET_COLUMNS.begin());
  };
  const std::size_t id_column = position(SchemaKey::ID);
  const std::size_t role_column = position(SchemaKey::ROLE);
  const std::size_t content_column = position(SchemaKey::CONTENT);
  const std::size_t parent_column = position(SchemaKey::PARENT_ID);
  const std::size_t metadata_column = position(SchemaKey::METADATA);
  const std::int64_t limit = message_limit(pair_limit);

  // The rows come as one table: a walk reads a few of them, and a mapping per row would cost more than the SELECT.
  // Rows arrive newest first and a parent is older than its child, so the walk is foretold as they arrive: the rows
  // it will visit keep their role, content and metadata, the others store only their ids and parents. When the
  // walk meets a row the forecast left out (a parent newer than its child, a cycle, a repeated id), the
  // conversation is read again with every cell.
  struct Forecast {
    bool at_newest;                     // the walk starts at the newest row
    std::optional<std::string> wanted;  // else: the id the walk visits next
    std::int64_t left;
  };
  auto forecast = std::make_shared<Forecast>(
      Forecast{!given(last_message_id), given(last_message_id) ? last_message_id : std::nullopt, limit});
  options.deferral = vemo_datastore::CellDeferral{
      {role_column, content_column, metadata_column},
      [forecast, id_column, parent_column](const vemo_datastore::ArrivingRow& row) {
        Forecast& f = *forecast;
        if (f.left <= 0) return false;
        const bool visited = f.at_newest || (f.wanted && row.text(id_column) == std::string_view(*f.wanted));
        f.at_newest = false;
        if (!visited) return false;
        --f.left;
        const auto parent = row.text(parent_column);
        f.wanted = parent ? std::optional<std::string>(std::string(*parent)) : std::nullopt;
        return true;
      }};
  vemo_datastore::RowTable rows = data_store->read_table(MessageModel::table(), filters, options);

  Messages walked;
  if (rows.empty()) co_return walked;

  // The walk's rows, row after row, up to the limit. Every row is mapped, though the walk touches at most
  // pair_limit × 2 of them: a parent may be any row.
  const auto walk_rows = [&](const vemo_datastore::RowTable& table) {
    const RowsById by_id(table, id_column);
    std::vector<std::size_t> visits;
    std::optional<std::size_t> current;
    if (given(last_message_id)) {
      current = by_id.find(*last_message_id);
    } else if (auto newest = table.text(0, id_column)) {
      current = by_id.find(*newest);
    } else {
      current = 0;
    }
    // Ids are not checked for repeats: a cycle of parent links repeats messages until the limit ends the walk.
    while (current && static_cast<std::int64_t>(visits.size()) < limit) {
      visits.push_back(*current);
      const auto parent = table.text(*current, parent_column);
      current = parent ? by_id.find(*parent) : std::nullopt;
    }
    return visits;
  };
  std::vector<std::size_t> visits = walk_rows(rows);
  if (std::any_of(visits.begin(), visits.end(), [&](std::size_t row) { return !rows.stored(row, content_column); })) {
    options.deferral.reset();
    rows = data_store->read_table(MessageModel::table(), filters, options);
    visits = walk_rows(rows);
  }

  for (const std::size_t row : visits) {
    const MessageRole role = rows.value(row, role_column).as_enum<MessageRole>();
    List contents{rows.value(row, content_column)};
    Dict metadata;
    const Value stored = rows.value(row, metadata_column);
    bool readable = false;
    if (stored.is_str()) {
      // JSON that is not an object cannot be a message's metadata: read like text that is not JSON at all.
      if (std::optional<Value> parsed = vemo_core::try_parse_json(stored.as_str()); parsed && parsed->is_dict()) {
        metadata = std::move(parsed->as_dict());
        readable = true;
      }
    }
    if (!readable) {
      logger()->warning("Failed to parse metadata for message " + vemo_core::str(rows.value(row, id_column)) +
                        ". Using empty dict. Invalid metadata: " + vemo_core::str(stored));
    }
    walked.push_back(std::make_shared<Message>(role, std::move(contents), std::move(metadata)));
  }
  std::reverse(walked.begin(), walked.end());
  co_return walked;
}

std::vector<MessagePair> ChatHistoryManager::_group_message_pairs(const Messages& history) const {
  std::vector<MessagePair> pairs;
  const auto length = static_cast<std::int64_t>(history.size());
  if (length < MESSAGE_TUPLE_LENGTH) {
    logger()->warning("History contains fewer than " + std::to_string(MESSAGE_TUPLE_LENGTH) +
                      " messages. Cannot create pairs.");
    return pairs;
  }
  std::int64_t n = length;
  if (n % MESSAGE_TUPLE_LENGTH != 0) {
    n -= 1;
    logger()->warning("History contains an odd number of messages. Skipping the last message: " +
                      vemo_core::str(Value(history.back())) + ".");
  }
  pairs.reserve(static_cast<std::size_t>(n / MESSAGE_TUPLE_LENGTH));
  for (std::int64_t i = 0; i < n; i += MESSAGE_TUPLE_LENGTH) {
    const auto& first = history[static_cast<std::size_t>(i)];
    const auto& second = history[static_cast<std::size_t>(i + 1)];
    if (first->role() == MessageRole::USER && second->role() == MessageRole::ASSISTANT) {
      pairs.emplace_back(first, second);
    } else {
      logger()->warning("Expected user-assistant pair but found " + std::string(vemo_core::enum_text(first->role())) +
                        "-" + std::string(vemo_core::enum_text(second->role())) + ". Skipping.");
    }
  }
  return pairs;
}

Messages ChatHistoryManager::_format_processed_history(const std::vector<MessagePair>& message_pairs) {
  Messages history;
  history.reserve(message_pairs.size() * 2);
  for (const auto& [user, assistant] : message_pairs) {
    history.push_back(user);
    history.push_back(assistant);
  }
  return history;
}

Task<void> ChatHistoryManager::store(std::optional<std::string> conversation_id, std::string user_message,
                                     std::string assistant_message, std::optional<std::string> user_message_id,
                                     std::optional<std::string> assistant_message_id,
                                     std::optional<std::string> parent_id, bool is_active,
                                     std::optional<std::string> feedback, std::optional<std::string> source,
                                     std::optional<Dict> user_metadata, std::optional<Dict> assistant_metadata) {
  const Value conversation = text_or_none(conversation_id);
  const Value user_role(vemo_core::enum_text(MessageRole::USER));
  // Each row's values are worked out in column order: its id first, then its reading of the clock, then its
  // metadata text.
  const Dict user_row =
      MessageModel{
          .id = Value(given(user_message_id) ? *user_message_id : vemo_core::uuid4()),
          .conversation_id = conversation,
          .role = user_role,
          .content = Value(std::move(user_message)),
          .parent_id = given(parent_id) ? Value(*parent_id) : conversation,
          .created_time = Value(vemo_datastore::utc_now_text()),
          .is_active = Value(is_active),
          .feedback = Value(),
          .source = user_role,
          .metadata_ = Value(metadata_text(user_metadata)),
      }
          .to_row();
  const Dict assistant_row =
      MessageModel{
          .id = Value(given(assistant_message_id) ? *assistant_message_id : vemo_core::uuid4()),
          .conversation_id = conversation,
          .role = Value(vemo_core::enum_text(MessageRole::ASSISTANT)),
          .content = Value(std::move(assistant_message)),
          .parent_id = user_row.at(Value(SchemaKey::ID)),
          .created_time = Value(vemo_datastore::utc_now_text()),
          .is_active = Value(is_active),
          .feedback = text_or_none(feedback),
          .source = text_or_none(source),
          .metadata_ = Value(metadata_text(assistant_metadata)),
      }
          .to_row();

  data_store->create(MessageModel::table(), std::vector<Dict>{user_row, assistant_row});
  _update_conversation_updated_time(conversation_id);
  co_return;
}

void ChatHistoryManager::_update_conversation_updated_time(const std::optional<std::string>& conversation_id) {
  const vemo_datastore::QueryFilter filters{Dict{{Value(SchemaKey::ID), text_or_none(conversation_id)}}};
  data_store->update(ConversationModel::table(), filters,
                     Dict{{Value(SchemaKey::UPDATED_TIME), Value(vemo_datastore::utc_now_text())}});
}

}  // namespace vemo_ruva::chat_history_manager
