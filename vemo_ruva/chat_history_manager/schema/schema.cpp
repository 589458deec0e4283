/*
 * Describes the two chat tables and turns row records into dictionaries keyed by column name.
 * `Base::tables` is the single source of the column names: `to_row` lists a record's fields by
 * position, and `set_fields` pairs them with the columns at the same positions. Column order and
 * field order therefore have to change together.
 */
#include "vemo_ruva/chat_history_manager/schema/schema.hpp"

#include <string>

namespace vemo_ruva::chat_history_manager::schema {

using vemo_core::Dict;
using vemo_core::Value;
using vemo_datastore::Column;
using vemo_datastore::ColumnDefault;
using vemo_datastore::ColumnType;
using vemo_datastore::TableSchema;

namespace {

// Parallel to `OPERATION_VALUES` and in the order of the enumerators; a new operation needs an
// entry in both arrays.
constexpr std::string_view OPERATION_NAMES[] = {"RETRIEVE", "STORE"};
constexpr std::string_view OPERATION_VALUES[] = {"retrieve", "store"};

Column text(std::string name) { return Column{.name = std::move(name)}; }
Column key(std::string name) { return Column{.name = std::move(name), .primary_key = true}; }
Column time(std::string name) { return Column{.name = std::move(name), .type = ColumnType::DateTime}; }
Column flag(std::string name, bool fallback) {
  return Column{
      .name = std::move(name), .type = ColumnType::Boolean, .default_value = ColumnDefault::constant(fallback)};
}
Column text(std::string name, const char* fallback) {
  return Column{.name = std::move(name), .default_value = ColumnDefault::constant(fallback)};
}

// The set fields of a row record, by the names of the table's columns, which list them in the same order.
template <std::size_t N>
Dict set_fields(const TableSchema& table, const std::optional<Value>* const (&fields)[N]) {
  // A field holding a null `Value` still counts as set and goes into the row; only an empty
  // optional is left out. With just `id` and `role` set, positions 0 and 2 of "messages" give a
  // row of two entries.
  Dict row;
  for (std::size_t i = 0; i < N; ++i) {
    if (*fields[i]) row.set(Value(table.columns()[i].name), **fields[i]);
  }
  return row;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so references into it stay
// valid. The `table` functions pick their entry by position, so the order of the two tables
// matters.
const std::vector<TableSchema>& Base::tables() {
  // Defaults are the description's, applied at insert: the tables themselves get no DEFAULT clause.
  static const std::vector<TableSchema> tables{
      TableSchema("messages", {key("id"), text("conversation_id"), text("role"), text("content"), text("parent_id"),
                               time("created_time"), flag("is_active", true), text("feedback"), text("source"),
                               text("metadata_", "{}")}),
      TableSchema("conversations", {key("id"), text("user_id"), text("chatbot_id"), text("title"), time("created_time"),
                                    time("updated_time"), flag("is_active", true), flag("is_anonymized", true),
                                    text("old_username"), text("metadata_")}),
  };
  return tables;
}

const TableSchema& MessageModel::table() { return Base::tables()[0]; }

const TableSchema& ConversationModel::table() { return Base::tables()[1]; }

Dict MessageModel::to_row() const {
  // Must follow the column order of "messages". Two swapped entries would still compile and store
  // values under each other's names, and an entry more than the table has columns would read past
  // the column list.
  const std::optional<Value>* const fields[] = {&id,           &conversation_id, &role,     &content, &parent_id,
                                                &created_time, &is_active,       &feedback, &source,  &metadata_};
  return set_fields(table(), fields);
}

Dict ConversationModel::to_row() const {
  // The same rule holds here against the ten columns of "conversations".
  const std::optional<Value>* const fields[] = {&id,           &user_id,   &chatbot_id,    &title,        &created_time,
                                                &updated_time, &is_active, &is_anonymized, &old_username, &metadata_};
  return set_fields(table(), fields);
}

// The argument's value is unused; its type alone selects this overload.
const vemo_core::TextEnumInfo& text_enum_info(OperationType) {
  static const vemo_core::TextEnumInfo info{"OperationType", OPERATION_NAMES, OPERATION_VALUES};
  return info;
}

}  // namespace vemo_ruva::chat_history_manager::schema
