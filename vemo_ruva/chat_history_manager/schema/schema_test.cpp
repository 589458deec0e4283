/*
 * Checks the chat history tables, their row records and the key and operation constants against
 * expectations written out by hand. The fixture opens a SQLite store in a fresh folder for each of
 * its tests, built from `Base::tables()`, so declarations can be compared with the database they
 * yield. Records pass through `to_row()` into `store_->create`, and the tests look at the rows
 * that come back. The tests of keys and operations touch no database and stand outside the
 * fixture.
 */
#include "vemo_ruva/chat_history_manager/schema/schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "vemo_core/text_forms.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_datastore/sql_data_store.hpp"
#include "vemo_ruva/chat_history_manager/schema.hpp"

namespace vemo_ruva::chat_history_manager::schema {
namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;
using vemo_datastore::ColumnType;
using vemo_datastore::QueryFilter;
using vemo_datastore::SQLiteDataStore;
using vemo_datastore::TableSchema;

// Pinned at compile time: a change to either element type of the pair stops the build instead of
// failing a run.
static_assert(std::is_same_v<MessagePair, std::pair<vemo_inference::MessagePtr, vemo_inference::MessagePtr>>);
// Both types are used here as scopes for text constants, and neither may be created without
// arguments.
static_assert(!std::is_default_constructible_v<SchemaKey> && !std::is_default_constructible_v<Parameter>);

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part of the name keeps parallel or repeated runs from sharing one database file.
    folder_ = std::filesystem::temp_directory_path() / ("vemo_chat_schema_" + vemo_core::uuid4());
    std::filesystem::create_directories(folder_);
    // The folder has to exist by now: SQLite creates a missing database file but not a missing
    // directory.
    store_ = std::make_unique<SQLiteDataStore>((folder_ / "chat.db").string(), Base::tables());
  }
  void TearDown() override {
    // The store is closed before its folder goes, because some platforms refuse to delete a file
    // that is still open.
    store_.reset();
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
  std::unique_ptr<SQLiteDataStore> store_;
};

// Keeps the order of declaration, so comparing the result with a list checks the column order as
// well as the names.
std::vector<std::string> column_names(const TableSchema& table) {
  std::vector<std::string> names;
  for (const auto& column : table.columns()) names.push_back(column.name);
  return names;
}

TEST_F(SchemaTest, TablesAreDeclaredInOrderWithTheirKinds) {
  // Fatal on failure, because the next lines index the first two tables.
  ASSERT_EQ(Base::tables().size(), 2u);
  // Compares addresses, not contents: a model must hand out the very table object held in the
  // list, not an equal copy.
  EXPECT_EQ(&MessageModel::table(), &Base::tables()[0]);
  EXPECT_EQ(&ConversationModel::table(), &Base::tables()[1]);

  struct Case {
    const TableSchema& table;
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::string> date_times;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {MessageModel::table(),
       "messages",
       {"id", "conversation_id", "role", "content", "parent_id", "created_time", "is_active", "feedback", "source",
        "metadata_"},
       {"created_time"},
       {"is_active"}},
      {ConversationModel::table(),
       "conversations",
       {"id", "user_id", "chatbot_id", "title", "created_time", "updated_time", "is_active", "is_anonymized",
        "old_username", "metadata_"},
       {"created_time", "updated_time"},
       {"is_active", "is_anonymized"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.table.name(), c.name);
    EXPECT_EQ(column_names(c.table), c.columns);
    // Each column is checked against the two lists of its case. For `messages`, "content" is in
    // neither and is expected as Text, "created_time" as DateTime and "is_active" as Boolean.
    for (const auto& column : c.table.columns()) {
      SCOPED_TRACE(column.name);
      EXPECT_EQ(column.primary_key, column.name == "id");
      // This covers "id" too: even the primary key is declared nullable.
      EXPECT_TRUE(column.nullable);
      ColumnType expected = ColumnType::Text;
      if (std::find(c.date_times.begin(), c.date_times.end(), column.name) != c.date_times.end()) {
        expected = ColumnType::DateTime;
      }
      if (std::find(c.flags.begin(), c.flags.end(), column.name) != c.flags.end()) expected = ColumnType::Boolean;
      EXPECT_EQ(column.type, expected);
    }
  }
}

TEST_F(SchemaTest, CreatedTablesHaveNoDefaultForeignKeyOrExtraIndex) {
  // `sqlite_master` is SQLite's own catalogue of the objects in a database. Describing it as an
  // ordinary table lets the store's normal `read` fetch it.
  static const TableSchema master("sqlite_master", {{.name = "type"}, {.name = "name"}, {.name = "sql"}});
  const List objects = store_->read(master);
  std::vector<std::string> tables;
  for (const Value& row : objects) {
    const Dict& object = row.as_dict();
    const std::string& type = object.at("type").as_str();
    const std::string& name = object.at("name").as_str();
    if (type == "table") {
      tables.push_back(name);
      const std::string& sql = object.at("sql").as_str();
      // The `sql` column holds the text of the CREATE statement. Without these words the database
      // itself neither fills in a missing value nor ties a message to its conversation.
      EXPECT_EQ(sql.find("DEFAULT"), std::string::npos) << sql;
      EXPECT_EQ(sql.find("REFERENCES"), std::string::npos) << sql;
    } else {
      // SQLite's own index behind a text primary key is the only one.
      EXPECT_EQ(type, "index");
      EXPECT_TRUE(name.starts_with("sqlite_autoindex_")) << name;
    }
  }
  // The catalogue lists the tables in the same order as `Base::tables()`, messages first.
  EXPECT_EQ(tables, (std::vector<std::string>{"messages", "conversations"}));
}

TEST_F(SchemaTest, UnsetFieldsGetTheirInsertTimeDefaults) {
  // Only the id is set, so `to_row()` leaves the other fields out, and the values checked below
  // are filled in on the way into the table.
  const List messages = store_->create(MessageModel::table(), MessageModel{.id = Value("m1")}.to_row());
  const Dict& message = messages[0].as_dict();
  EXPECT_EQ(message.at("is_active"), Value(true));
  EXPECT_TRUE(message.at("feedback").is_none());
  EXPECT_TRUE(message.at("source").is_none());
  // The two tables differ here: a message without metadata gets the text "{}", while a
  // conversation without it keeps None, as checked at the end.
  EXPECT_EQ(message.at("metadata_"), Value("{}"));

  store_->create(ConversationModel::table(), ConversationModel{.id = Value("c1")}.to_row());
  // Read back with a filter on the id instead of using what `create` returns, so the defaults are
  // shown to be stored.
  const List conversations = store_->read(ConversationModel::table(), QueryFilter{Dict{{"id", "c1"}}});
  ASSERT_EQ(conversations.size(), 1u);
  const Dict& conversation = conversations[0].as_dict();
  EXPECT_EQ(conversation.at("is_active"), Value(true));
  EXPECT_EQ(conversation.at("is_anonymized"), Value(true));
  EXPECT_TRUE(conversation.at("old_username").is_none());
  EXPECT_TRUE(conversation.at("metadata_").is_none());
}

// A field that was never set and a field set to None are different things: the first gives no key
// in the row, the second gives a key whose value is None.
TEST_F(SchemaTest, RowRecordsGiveTheSetFieldsInColumnOrder) {
  const MessageModel full{.id = Value("m1"),
                          .conversation_id = Value("c1"),
                          .role = Value("user"),
                          .content = Value("hi"),
                          .parent_id = Value("c1"),
                          .created_time = Value("2024-01-02 03:04:05.000006"),
                          .is_active = Value(false),
                          .feedback = Value(),
                          .source = Value("user"),
                          .metadata_ = Value("{}")};
  const Dict row = full.to_row();
  // Comparing the printed forms makes the order of the keys count.
  EXPECT_EQ(vemo_core::repr(row.keys()),
            vemo_core::repr(List{"id", "conversation_id", "role", "content", "parent_id", "created_time", "is_active",
                                 "feedback", "source", "metadata_"}));
  EXPECT_TRUE(row.at("feedback").is_none());  // given as None: kept, not defaulted

  // Three of the ten fields are set, so the row has exactly three keys, still in column order
  // although others between them are skipped.
  const ConversationModel conversation{
      .id = Value("c1"), .updated_time = Value("2024-01-02 03:04:05.000006"), .metadata_ = Value("{}")};
  EXPECT_EQ(vemo_core::repr(conversation.to_row()),
            "{'id': 'c1', 'updated_time': '2024-01-02 03:04:05.000006', 'metadata_': '{}'}");
  EXPECT_TRUE(MessageModel{}.to_row().empty());
}

TEST(SchemaKeysTest, NamesAreTheirLowerCaseTextsButMetadata) {
  struct Case {
    std::string_view constant;
    std::string_view text;
  };
  // METADATA is the one exception to the lower-case rule: its text is "metadata_", as the column
  // is called, whereas USER_METADATA gives a plain "user_metadata". ATTACHMENTS names no column of
  // either table. Some texts, such as "parent_id", occur in both scopes.
  const Case cases[] = {
      {SchemaKey::ID, "id"},
      {SchemaKey::CONVERSATION_ID, "conversation_id"},
      {SchemaKey::ROLE, "role"},
      {SchemaKey::CONTENT, "content"},
      {SchemaKey::PARENT_ID, "parent_id"},
      {SchemaKey::CREATED_TIME, "created_time"},
      {SchemaKey::UPDATED_TIME, "updated_time"},
      {SchemaKey::IS_ACTIVE, "is_active"},
      {SchemaKey::METADATA, "metadata_"},
      {SchemaKey::ATTACHMENTS, "attachments"},
      {Parameter::OPERATION, "operation"},
      {Parameter::CONVERSATION_ID, "conversation_id"},
      {Parameter::USER_MESSAGE_ID, "user_message_id"},
      {Parameter::USER_MESSAGE, "user_message"},
      {Parameter::USER_METADATA, "user_metadata"},
      {Parameter::ASSISTANT_MESSAGE_ID, "assistant_message_id"},
      {Parameter::ASSISTANT_MESSAGE, "assistant_message"},
      {Parameter::ASSISTANT_METADATA, "assistant_metadata"},
      {Parameter::PARENT_ID, "parent_id"},
      {Parameter::IS_ACTIVE, "is_active"},
      {Parameter::SOURCE, "source"},
      {Parameter::FEEDBACK, "feedback"},
      {Parameter::PAIR_LIMIT, "pair_limit"},
      {Parameter::LAST_MESSAGE_ID, "last_message_id"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.constant, c.text);
}

TEST(OperationTypeTest, MembersEqualTheirTextsButTextsAreNotMembers) {
  const vemo_core::TextEnumInfo& info = text_enum_info(OperationType{});
  EXPECT_EQ(info.type_name, "OperationType");
  EXPECT_EQ(std::vector<std::string_view>(info.member_names.begin(), info.member_names.end()),
            (std::vector<std::string_view>{"RETRIEVE", "STORE"}));
  // An operation equals its text once both are wrapped in a `Value`, so a comparison cannot tell
  // them apart; `is_enum` can. Code that asks for the enum type must therefore be given the member
  // itself, not "retrieve".
  EXPECT_EQ(Value(OperationType::RETRIEVE), Value("retrieve"));
  EXPECT_EQ(Value(OperationType::STORE), Value("store"));
  EXPECT_TRUE(Value(OperationType::RETRIEVE).is_enum<OperationType>());
  EXPECT_FALSE(Value("retrieve").is_enum<OperationType>());
}

}  // namespace
}  // namespace vemo_ruva::chat_history_manager::schema
