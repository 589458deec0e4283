/*
 * Exercises the chat history manager against a real SQLite file in a temporary folder. Rows reach
 * the tables in two ways: through `store`, to see what it writes, or directly through the
 * fixture's `add`, which sets times, roles and parent links by hand. Retrievals are then judged by
 * message text, by logged warnings and by the store's statement counter, which shows how much SQL
 * ran. Processors are plugged in to record, change or refuse the pairs on their way out. The last
 * tests enter through `run`, where inputs are named and checked before the store is touched.
 */
#include "vemo_ruva/chat_history_manager/chat_history_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_inference/testing/scripted_em_invoker.hpp"
#include "vemo_ruva/chat_history_manager.hpp"
#include "vemo_ruva/chat_history_manager/chat_history_processor.hpp"

namespace vemo_ruva::chat_history_manager {
namespace {

using chat_history_processor::BaseChatHistoryProcessor;
using schema::ConversationModel;
using schema::MessageModel;
using schema::MessagePair;
using schema::OperationType;
using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::Task;
using vemo_core::Value;
using vemo_datastore::QueryFilter;
using vemo_datastore::QueryOptions;
using vemo_datastore::SQLiteDataStore;
using vemo_inference::Messages;
using vemo_testing::run;
using Texts = std::vector<std::string>;

// A fixed time, `n` seconds past a minute: texts of this form order as the times they name.
std::string at(int n) {
  // Both fields are padded to two digits, which is what makes text order match time order: at(9)
  // ends in "10:00:09.000000" and at(75) in "10:01:15.000000". `n` must stay within 0 to 3599 to
  // name a real time.
  char text[64];
  std::snprintf(text, sizeof text, "2024-05-01 10:%02d:%02d.000000", n / 60, n % 60);
  return text;
}

// "u1" for a message whose one content is "u1"; the role is checked by the pairing, not here.
Texts texts(const Messages& messages) {
  // Reads the first content of each message, so a message without contents must not be passed in.
  Texts out;
  for (const auto& message : messages) out.push_back(vemo_core::str(message->contents()[0]));
  return out;
}

// Accepts the 36-character lower-case form with version digit 4. The length is tested first, which
// keeps `text[14]` in range for short or empty texts.
bool is_uuid4(const std::string& text) {
  if (text.size() != 36 || text[14] != '4') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    // Positions 8, 13, 18 and 23 must hold a dash and the others a lower-case hex digit, so a dash
    // elsewhere or an upper-case letter fails.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Keeps the pairs it is given unless told otherwise, and writes every call down.
class RecordingProcessor : public BaseChatHistoryProcessor {
 public:
  // One call's arguments, held as copies so that a test can look at them after the retrieval has
  // ended.
  struct Call {
    std::vector<MessagePair> pairs;
    std::optional<std::string> user_message;
  };
  std::vector<Call> calls;
  // Tests replace this to reorder the pairs, drop them all or throw. It is looked up at call time,
  // so it may be set after the manager was built.
  std::function<std::vector<MessagePair>(std::vector<MessagePair>)> answer = [](auto pairs) { return pairs; };

  Task<std::vector<MessagePair>> process(std::vector<MessagePair> message_pairs,
                                         std::optional<std::string> user_message) override {
    // Recorded before `answer` runs: the pairs are moved away on the next line, and a call whose
    // answer throws is still written down.
    calls.push_back({message_pairs, user_message});
    co_return answer(std::move(message_pairs));
  }
};

// Gives each test its own database, so row ids such as "u1" can be reused from test to test
// although the table demands unique ones.
class ChatHistoryManagerTest : public ::testing::Test {
 protected:
  // The new UUID in the folder name keeps tests that run at the same time out of each other's
  // files. `make_store` reads `folder_`, so the folder has to be initialised before the store, and
  // the store before the manager that shares it.
  ChatHistoryManagerTest()
      : folder_(std::filesystem::temp_directory_path() / ("vemo_chat_" + vemo_core::uuid4())),
        sqlite_(make_store()),
        manager_(sqlite_) {}
  ~ChatHistoryManagerTest() override {
    sqlite_.reset();
    std::filesystem::remove_all(folder_);
  }

  std::shared_ptr<SQLiteDataStore> make_store() {
    // SQLite creates a missing database file but not the folder around it, so the folder must
    // exist before the store opens.
    std::filesystem::create_directories(folder_);
    return std::make_shared<SQLiteDataStore>((folder_ / "chat.db").string(), schema::Base::tables());
  }

  // A message row written as a host (or an older version of the library) may have left it.
  void add(const std::string& id, const std::string& conversation, const std::string& role, const Value& parent,
           int time, bool active = true, Value metadata = "{}") {
    // The id doubles as the content, so the texts of a retrieved history read as the list of
    // visited row ids. `parent` is a `Value` because some rows need a null link.
    sqlite_->create(MessageModel::table(), MessageModel{.id = Value(id),
                                                        .conversation_id = Value(conversation),
                                                        .role = Value(role),
                                                        .content = Value(id),
                                                        .parent_id = parent,
                                                        .created_time = Value(at(time)),
                                                        .is_active = Value(active),
                                                        .metadata_ = std::move(metadata)}
                                               .to_row());
  }
  // Both times start at a fixed past moment, so an `updated_time` written from the clock differs
  // from the initial one.
  void add_conversation(const std::string& id) {
    sqlite_->create(
        ConversationModel::table(),
        ConversationModel{.id = Value(id), .created_time = Value(at(0)), .updated_time = Value(at(0))}.to_row());
  }
  // The conversation's message rows in the order they were written.
  List rows(const Value& conversation) {
    // Takes a `Value` rather than a string so that rows with a null conversation id can be asked
    // for too. Callers count on the user row of an exchange coming before its assistant row.
    QueryOptions options;
    options.order_by = "created_time";
    return sqlite_->read(MessageModel::table(), QueryFilter{Dict{{"conversation_id", conversation}}}, options);
  }
  // Null when the conversation has no row, which is how a test tells that none was created.
  Value updated_time(const std::string& conversation) {
    const List found = sqlite_->read(ConversationModel::table(), QueryFilter{Dict{{"id", conversation}}});
    return found.empty() ? Value() : found[0].as_dict().at("updated_time");
  }

  // Goes through the fixture's own manager: no processor, ordering by `created_time`, and the
  // walked history as the fallback. A lone message therefore still comes back, although it makes
  // no pair.
  Messages retrieve(const std::string& conversation, std::int64_t pair_limit = DEFAULT_PAIR_LIMIT,
                    std::optional<std::string> last_message_id = std::nullopt) {
    return run(manager_.retrieve(conversation, std::nullopt, pair_limit, std::move(last_message_id)));
  }

  // Members are initialised in this order, whatever the constructor's list says; moving `folder_`
  // below `sqlite_` would make `make_store` read a path that is not yet built.
  std::filesystem::path folder_;
  std::shared_ptr<SQLiteDataStore> sqlite_;
  ChatHistoryManager manager_;
};

// ---------------------------------------------------------------------------------------------------------------
// Construction

TEST_F(ChatHistoryManagerTest, ConstructorKeepsItsArgumentsAndGivesTheDeprecationNoticeOnce) {
  // The notice is given once until it is reset, and the fixture has already built a manager by
  // now. Without the reset the two constructions below would find it used up.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  ChatHistoryManager plain(sqlite_);
  ChatHistoryManager again(sqlite_, "id", nullptr, false);
  EXPECT_EQ(plain.data_store, sqlite_);
  EXPECT_EQ(plain.order_by, "created_time");
  EXPECT_EQ(plain.processor, nullptr);
  EXPECT_TRUE(plain.fallback_to_original_history);
  EXPECT_EQ(again.order_by, "id");
  EXPECT_FALSE(again.fallback_to_original_history);
  // Two managers were built under the capture but one text is expected, which shows that the
  // second construction stayed silent.
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            Texts{"ChatHistoryManager is deprecated as of 0.8 and will be removed in 0.9. The chat history manager "
                  "module has been moved to VEMO Memory and will be removed from VEMO Ruva in v0.9. Please import "
                  "vemo_memory.chat_history_manager instead."});
}

// Spells the values out as literals, so a change to a schema key or to the column order shows up
// here. The metadata column's name ends in an underscore.
TEST(ChatHistoryManagerConstantsTest, Values) {
  EXPECT_EQ(DEFAULT_PAIR_LIMIT, 5);
  EXPECT_EQ(MESSAGE_TUPLE_LENGTH, 2);
  EXPECT_EQ(std::vector<std::string_view>(TARGET_COLUMNS.begin(), TARGET_COLUMNS.end()),
            (std::vector<std::string_view>{"id", "role", "content", "parent_id", "metadata_"}));
}

// ---------------------------------------------------------------------------------------------------------------
// store

TEST_F(ChatHistoryManagerTest, StoreWritesTwoLinkedRowsAndMovesTheConversationTime) {
  // The conversation row must exist before the exchange is stored: with no row, `updated_time`
  // gives null and the text comparison at the end has nothing to read.
  add_conversation("c1");
  run(manager_.store("c1", "Hi", "Hello!", std::nullopt, std::nullopt, std::nullopt, true, "good", "web"));

  const List written = rows("c1");
  ASSERT_EQ(written.size(), 2u);
  const Dict& user = written[0].as_dict();
  const Dict& assistant = written[1].as_dict();
  EXPECT_TRUE(is_uuid4(user.at("id").as_str())) << vemo_core::repr(user);
  EXPECT_TRUE(is_uuid4(assistant.at("id").as_str())) << vemo_core::repr(assistant);
  EXPECT_NE(user.at("id"), assistant.at("id"));
  // Ids and times differ from run to run, so they are taken from the row itself and the rest is
  // compared as one text. That also fixes the column order, and shows that "good" and "web" do not
  // leak into the user row.
  EXPECT_EQ(vemo_core::repr(user),
            "{'id': " + vemo_core::repr(user.at("id")) +
                ", 'conversation_id': 'c1', 'role': 'user', 'content': 'Hi', 'parent_id': 'c1', 'created_time': " +
                vemo_core::repr(user.at("created_time")) +
                ", 'is_active': True, 'feedback': None, 'source': 'user', 'metadata_': '{}'}");
  EXPECT_EQ(vemo_core::repr(assistant),
            "{'id': " + vemo_core::repr(assistant.at("id")) +
                ", 'conversation_id': 'c1', 'role': 'assistant', 'content': 'Hello!', 'parent_id': " +
                vemo_core::repr(user.at("id")) + ", 'created_time': " + vemo_core::repr(assistant.at("created_time")) +
                ", 'is_active': True, 'feedback': 'good', 'source': 'web', 'metadata_': '{}'}");
  // Fixed-width UTC texts: text order is time order.
  EXPECT_LE(user.at("created_time").as_str(), assistant.at("created_time").as_str());
  // The conversation's time is taken no earlier than the assistant row's, in line with the update
  // coming after the rows are written.
  EXPECT_LE(assistant.at("created_time").as_str(), updated_time("c1").as_str());
}

TEST_F(ChatHistoryManagerTest, StoreTakesGivenIdsAndParentAndCountsEmptyOnesAsAbsent) {
  struct Case {
    std::optional<std::string> user_id, assistant_id, parent_id;
    std::string expected_user_id, expected_assistant_id, expected_parent;  // "*" for a new UUID
  };
  // The cases cover given, absent and empty ids, and a mix of them. The parent "p0" names no row,
  // yet the exchange is expected to be written, so a parent need not exist.
  const Case cases[] = {
      {"u1", "a1", "p0", "u1", "a1", "p0"},
      {std::nullopt, std::nullopt, std::nullopt, "*", "*", "c1"},
      {"", "", "", "*", "*", "c1"},
      {"u2", "", std::nullopt, "u2", "*", "c1"},
  };
  for (const Case& c : cases) {
    // A fresh conversation per case keeps `rows` down to the two rows just written.
    const std::string conversation = "c-" + vemo_core::uuid4();
    SCOPED_TRACE(conversation);
    // "c1" in the table means "the conversation's own id", which is not known until the loop makes
    // it; other parents are compared as written.
    const std::string expected_parent = c.expected_parent == "c1" ? conversation : c.expected_parent;
    run(manager_.store(conversation, "q", "a", c.user_id, c.assistant_id, c.parent_id, false));
    const List written = rows(conversation);
    ASSERT_EQ(written.size(), 2u);
    const Dict& user = written[0].as_dict();
    const Dict& assistant = written[1].as_dict();
    auto check_id = [](const Value& id, const std::string& expected) {
      if (expected == "*") {
        EXPECT_TRUE(is_uuid4(id.as_str())) << id.as_str();
      } else {
        EXPECT_EQ(id, Value(expected));
      }
    };
    check_id(user.at("id"), c.expected_user_id);
    check_id(assistant.at("id"), c.expected_assistant_id);
    EXPECT_EQ(user.at("parent_id"), Value(expected_parent));
    // Holds for given and generated ids alike: in the last case the assistant row hangs from "u2"
    // while its own id is a new UUID.
    EXPECT_EQ(assistant.at("parent_id"), user.at("id"));
    // The exchange was stored with `is_active` false, and the flag has to reach both rows, not
    // just one.
    EXPECT_EQ(user.at("is_active"), Value(false));
    EXPECT_EQ(assistant.at("is_active"), Value(false));
  }
}

TEST_F(ChatHistoryManagerTest, StoreWritesMetadataAsOneLineJsonInTheMappingsOrder) {
  struct Case {
    std::optional<Dict> metadata;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, "{}"},
      {Dict{}, "{}"},
      {Dict{{"k", "v"}}, R"({"k": "v"})"},
      {Dict{{"z", 1}, {"a", List{true, Value(), 2.5}}, {"m", Dict{{"x", "y"}}}},
       R"({"z": 1, "a": [true, null, 2.5], "m": {"x": "y"}})"},
      {Dict{{"name", "Zo\xc3\xab \xf0\x9f\x98\x80"}}, R"({"name": "Zo\u00eb \ud83d\ude00"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string conversation = "c-" + vemo_core::uuid4();
    run(manager_.store(conversation, "q", "a", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt,
                       std::nullopt, c.metadata, c.metadata));
    const List written = rows(conversation);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].as_dict().at("metadata_"), Value(c.text));
    EXPECT_EQ(written[1].as_dict().at("metadata_"), Value(c.text));
    // What is written reads back as the same mapping.
    const Messages read = retrieve(conversation);
    ASSERT_EQ(read.size(), 2u);
    // Absent and empty metadata are both stored as "{}", so both read back as an empty mapping and
    // the difference between them is lost.
    EXPECT_EQ(Value(read[0]->metadata()), Value(c.metadata.value_or(Dict{})));
  }
}

TEST_F(ChatHistoryManagerTest, StoreFailuresLeaveWhatTheyFound) {
  add_conversation("c1");
  // Kept to show that a failed store also leaves the conversation's time alone, not just the
  // message rows.
  const Value before = updated_time("c1");

  // Metadata JSON cannot hold: nothing is written, not even the user row.
  const std::string type_error = vemo_testing::message_of<vemo_core::TypeError>([&] {
    // The user's metadata is valid and only the assistant's is not. An empty table afterwards
    // shows that both were turned into JSON before the first row was written.
    run(manager_.store("c1", "q", "a", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, std::nullopt,
                       Dict{}, Dict{{"raw", vemo_core::Bytes("\x01")}}));
  });
  EXPECT_EQ(type_error, "Object of type bytes is not JSON serializable");
  EXPECT_TRUE(rows("c1").empty());
  EXPECT_EQ(updated_time("c1"), before);

  // An id that names a row already: the store's error, the first pair kept, the time not moved.
  run(manager_.store("c1", "q1", "a1", "u1", "a1"));
  const Value after_first = updated_time("c1");
  EXPECT_NE(after_first, before);
  // "u2" is free and "a1" is taken, so it is the second row that fails. The first must be undone
  // with it: a leftover "u2" would be the newest row, and the retrieval below would start from it.
  const std::string os_error =
      vemo_testing::message_of<vemo_core::OSError>([&] { run(manager_.store("c1", "q2", "a2", "u2", "a1")); });
  // Compared by its start, which leaves the rest of SQLite's message open.
  EXPECT_TRUE(os_error.starts_with("SQLite error: UNIQUE constraint failed")) << os_error;
  EXPECT_EQ(texts(retrieve("c1")), (Texts{"q1", "a1"}));
  EXPECT_EQ(updated_time("c1"), after_first);

  // A conversation without a row: the pair is stored, no conversation row is made.
  run(manager_.store("nobody", "q", "a"));
  EXPECT_EQ(rows("nobody").size(), 2u);
  EXPECT_TRUE(updated_time("nobody").is_none());
}

TEST_F(ChatHistoryManagerTest, StoreIsOneCreateOfTwoRowsThenOneUpdate) {
  add_conversation("c1");
  // Read after the conversation row is made, so that its own statements stay out of the
  // difference.
  const std::int64_t before = sqlite_->statements_executed();
  run(manager_.store("c1", "q", "a"));
  // BEGIN, the two INSERTs and COMMIT of one create, then the UPDATE.
  EXPECT_EQ(sqlite_->statements_executed() - before, 5);
}

// ---------------------------------------------------------------------------------------------------------------
// retrieve

TEST_F(ChatHistoryManagerTest, RetrieveReadsBackStoredExchangesWithOneSelect) {
  // Builds one chain: the first exchange passes an empty parent and hangs from "c1", the second
  // from "a1", the third from "a2". Only the user rows get metadata, so the assistant messages
  // show an empty mapping below.
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    run(manager_.store("c1", "q" + n, "a" + n, "u" + n, "a" + n, i == 1 ? std::string() : "a" + std::to_string(i - 1),
                       true, std::nullopt, std::nullopt, Dict{{"turn", i}}));
  }
  // Taken after the writes, so the difference counts the retrieval alone.
  const std::int64_t before = sqlite_->statements_executed();
  const Messages history = retrieve("c1");
  EXPECT_EQ(sqlite_->statements_executed() - before, 1);
  EXPECT_EQ(texts(history), (Texts{"q1", "a1", "q2", "a2", "q3", "a3"}));
  ASSERT_EQ(history.size(), 6u);
  EXPECT_EQ(history[0]->repr(), "Message(role='user', contents=['q1'], metadata={'turn': 1})");
  EXPECT_EQ(history[5]->repr(), "Message(role='assistant', contents=['a3'], metadata={})");
}

TEST_F(ChatHistoryManagerTest, RetrieveWalksParentLinksBackFromTheLastMessage) {
  // c1: u1 ← a1 ← u2 ← a2 ← u3 ← a3, then an inactive child of a3; o1 lives in another conversation.
  add("u1", "c1", "user", "c1", 1);
  add("a1", "c1", "assistant", "u1", 2);
  add("u2", "c1", "user", "a1", 3);
  add("a2", "c1", "assistant", "u2", 4);
  add("u3", "c1", "user", "a2", 5);
  add("a3", "c1", "assistant", "u3", 6);
  // The newest row of c1, but inactive: a walk with no given start has to pass over it and begin
  // at "a3".
  add("x1", "c1", "user", "a3", 7, false);
  // Has the highest time of the rows linked to c1's chain, but belongs to c2, so it neither starts
  // a walk of c1 nor can be named as its last message.
  add("o1", "c2", "user", "a3", 8);
  // c3: the link from p2 to q1 reaches an inactive message.
  add("p1", "c3", "user", "c3", 1);
  // The walk takes "q2" and "p2", finds no active "q1" and stops there, so "p1" is left out
  // although it is active itself.
  add("q1", "c3", "assistant", "p1", 2, false);
  add("p2", "c3", "user", "q1", 3);
  add("q2", "c3", "assistant", "p2", 4);
  // c4: r1 hangs from a message of another conversation.
  add("r1", "c4", "user", "u2", 1);
  // A walk stays within its conversation: it takes "s1" and "r1" and ends, although "u2" exists in
  // c1.
  add("s1", "c4", "assistant", "r1", 2);
  // c5: two messages naming each other.
  add("m1", "c5", "user", "m2", 1);
  // Nothing in the links ends this walk; the pair limit does. Five pairs allow ten messages, so it
  // goes m2, m1, m2 and so on for ten steps, and turned oldest first it begins with "m1".
  add("m2", "c5", "assistant", "m1", 2);
  // c6: one exchange written within one clock tick; the later insertion is the newer row.
  add("t1", "c6", "user", "c6", 9);
  // If equal times were ordered the other way, the walk would start at "t1" and return that
  // message alone.
  add("t2", "c6", "assistant", "t1", 9);
  // c7: a parent link that is null.
  add("n1", "c7", "user", Value(), 1);
  // A null link ends the walk just as a link to the conversation id does, with "n1" kept as the
  // oldest message.
  add("n2", "c7", "assistant", "n1", 2);
  // c8: a parent newer than its child, which rows arriving newest first cannot foretell.
  add("k1", "c8", "user", "c8", 5);
  // The case names "k2" as its start, because by time "k1" is the newest row and a walk from there
  // would not meet "k2".
  add("k2", "c8", "assistant", "k1", 1);

  const std::string fallback = "No relevant message pairs found in history. Returning original history.";
  const std::string wrong_order = "Expected user-assistant pair but found assistant-user. Skipping.";
  struct Case {
    std::string conversation;
    // The extreme values are here because a pair is two messages: doubling either the largest or
    // the smallest 64-bit number overflows. A huge limit has to mean "all of it", and zero or less
    // "nothing".
    std::int64_t pair_limit;
    std::optional<std::string> last_message_id;
    Texts expected;
    // Compared as a whole list in order, so an unexpected extra warning fails the case too. Cases
    // whose walk finds no message expect none, not even the fallback's.
    Texts warnings{};
  };
  // From "u3" with limit 5 the walk gives u1, a1, u2, a2, u3; the odd last message is dropped and
  // two pairs remain. With limit 2 it stops after four messages, a1, u2, a2, u3, which pair up as
  // (a1, u2) and (a2, u3). Both are in the wrong order, hence two warnings, no pair left and the
  // walked messages returned as they are.
  const Case cases[] = {
      {"c1", 5, std::nullopt, {"u1", "a1", "u2", "a2", "u3", "a3"}, {}},
      {"c1", 2, std::nullopt, {"u2", "a2", "u3", "a3"}, {}},
      {"c1", 5, "", {"u1", "a1", "u2", "a2", "u3", "a3"}, {}},
      {"c1", std::numeric_limits<std::int64_t>::max(), std::nullopt, {"u1", "a1", "u2", "a2", "u3", "a3"}, {}},
      {"c1", 5, "a2", {"u1", "a1", "u2", "a2"}, {}},
      {"c1", 0, std::nullopt, {}, {}},
      {"c1", -3, std::nullopt, {}, {}},
      {"c1", std::numeric_limits<std::int64_t>::min(), std::nullopt, {}, {}},
      {"c1", 5, "x1", {}, {}},       // inactive
      {"c1", 5, "o1", {}, {}},       // another conversation's
      {"c1", 5, "nowhere", {}, {}},  // no such row
      {"empty", 5, std::nullopt, {}, {}},
      {"c1",
       5,
       "u3",
       {"u1", "a1", "u2", "a2"},
       {"History contains an odd number of messages. Skipping the last message: Message(role='user', "
        "contents=['u3'], metadata={})."}},
      {"c1", 2, "u3", {"a1", "u2", "a2", "u3"}, {wrong_order, wrong_order, fallback}},
      {"c1", 5, "u1", {"u1"}, {"History contains fewer than 2 messages. Cannot create pairs.", fallback}},
      {"c3", 5, std::nullopt, {"p2", "q2"}, {}},
      {"c4", 5, std::nullopt, {"r1", "s1"}, {}},
      {"c5", 5, std::nullopt, {"m1", "m2", "m1", "m2", "m1", "m2", "m1", "m2", "m1", "m2"}, {}},
      {"c6", 5, std::nullopt, {"t1", "t2"}, {}},
      {"c7", 5, std::nullopt, {"n1", "n2"}, {}},
      {"c8", 5, "k2", {"k1", "k2"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conversation + " limit " + std::to_string(c.pair_limit) + " from " +
                 c.last_message_id.value_or("<newest>"));
    // Opened inside the loop, so each case sees its own warnings. The name is that of the
    // manager's class, which is also its logger's name.
    vemo_testing::LogCapture log("ChatHistoryManager");
    EXPECT_EQ(texts(retrieve(c.conversation, c.pair_limit, c.last_message_id)), c.expected);
    EXPECT_EQ(log.messages(LogLevel::WARNING), c.warnings);
  }
}

// Rows the walk does not visit keep no content: one SELECT when the walk goes from newer rows to older ones, a second
// one with every cell only when a parent is newer than its child.
TEST_F(ChatHistoryManagerTest, RetrieveReadsAgainOnlyWhenAParentIsNewerThanItsChild) {
  add("u1", "c1", "user", "c1", 1);
  add("a1", "c1", "assistant", "u1", 2);
  add("u2", "c1", "user", "a1", 3);
  add("a2", "c1", "assistant", "u2", 4);
  add("k1", "c8", "user", "c8", 5);
  add("k2", "c8", "assistant", "k1", 1);
  std::int64_t before = sqlite_->statements_executed();
  // Limit 1 is met after "a2" and "u2", two older-going steps, and leaves "u1" and "a1" as rows
  // that were read but not visited.
  EXPECT_EQ(texts(retrieve("c1", 1)), (Texts{"u2", "a2"}));
  EXPECT_EQ(sqlite_->statements_executed() - before, 1);
  before = sqlite_->statements_executed();
  // Rows come newest first, so "k1" (time 5) has gone by before "k2" (time 1) reveals that it is
  // wanted.
  EXPECT_EQ(texts(retrieve("c8", 5, "k2")), (Texts{"k1", "k2"}));
  EXPECT_EQ(sqlite_->statements_executed() - before, 2);
}

TEST_F(ChatHistoryManagerTest, UnreadableMetadataGivesAnEmptyMappingAndAWarning) {
  struct Case {
    Value stored;
    std::string metadata;  // the message's metadata, shown
    std::string warning;   // empty: none
  };
  const std::string prefix = "Failed to parse metadata for message u1. Using empty dict. Invalid metadata: ";
  std::string deep;  // an object nested deeper than the JSON reader goes
  // Openings and closings match in number, so the text is well-formed JSON and its depth is the
  // one thing to refuse.
  for (int i = 0; i < 1001; ++i) deep += R"({"a": )";
  deep += "1" + std::string(1001, '}');
  // The three valid JSON texts that are no objects count as unreadable, just like broken text. A
  // null cell is shown as "None" in the warning, and an empty one leaves nothing after the colon.
  const Case cases[] = {
      {"{}", "{}", ""},
      {R"({"lang": "en", "n": [1, 2]})", "{'lang': 'en', 'n': [1, 2]}", ""},
      {Value(), "{}", prefix + "None"},
      {"not json", "{}", prefix + "not json"},
      {"", "{}", prefix},
      {"[1, 2]", "{}", prefix + "[1, 2]"},  // JSON, but no object
      {R"("text")", "{}", prefix + R"("text")"},
      {"null", "{}", prefix + "null"},
      {deep, "{}", prefix + deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vemo_core::repr(c.stored));
    const std::string conversation = "c-" + vemo_core::uuid4();
    // The id stays "u1" in all cases because the expected warning names it.
    add("u1", conversation, "user", conversation, 1, true, c.stored);
    add("a1-" + conversation, conversation, "assistant", "u1", 2);
    vemo_testing::LogCapture log("ChatHistoryManager");
    const Messages history = retrieve(conversation);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(vemo_core::repr(history[0]->metadata()), c.metadata);
    // The assistant row has the default "{}", so a warning can come from the user row alone.
    EXPECT_EQ(log.messages(LogLevel::WARNING), c.warning.empty() ? Texts{} : Texts{c.warning});
    // Frees the id "u1": ids are unique across conversations, so the next case's row would
    // otherwise be refused.
    sqlite_->remove(MessageModel::table(), QueryFilter{Dict{{"conversation_id", conversation}}});
  }
}

TEST_F(ChatHistoryManagerTest, RowsThatCannotBecomeMessagesFailTheRetrieval) {
  // The user row is sound and within the same walk, yet it is not returned: one bad role fails the
  // whole retrieval instead of being skipped.
  add("u1", "c1", "user", "c1", 1);
  add("a1", "c1", "robot", "u1", 2);
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { retrieve("c1"); }),
            "'robot' is not a valid MessageRole");
}

TEST_F(ChatHistoryManagerTest, OrderingByAColumnTheTableLacksIsRefusedBeforeAnySql) {
  // The constructor takes any text as the column; the refusal comes with the first retrieval.
  ChatHistoryManager manager(sqlite_, "created_time; DROP TABLE messages");
  add("u1", "c1", "user", "c1", 1);
  const std::int64_t before = sqlite_->statements_executed();
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { run(manager.retrieve("c1")); }),
            "Unknown column 'created_time; DROP TABLE messages' for table 'messages'.");
  EXPECT_EQ(sqlite_->statements_executed(), before);
  // The fixture's manager orders by a real column and still finds the row, so the table is intact.
  // The single message comes back through the fallback.
  EXPECT_EQ(retrieve("c1").size(), 1u);
}

// ---------------------------------------------------------------------------------------------------------------
// retrieve with a processor

class ChatHistoryProcessorUseTest : public ChatHistoryManagerTest {
 protected:
  // Two full exchanges and an open question: five messages, which make two pairs and one odd
  // message left over.
  ChatHistoryProcessorUseTest() {
    add("u1", "c1", "user", "c1", 1);
    add("a1", "c1", "assistant", "u1", 2);
    add("u2", "c1", "user", "a1", 3);
    add("a2", "c1", "assistant", "u2", 4);
    add("u3", "c1", "user", "a2", 5);  // not answered yet
  }

  // Shared with the manager under test, so `answer` can be changed and `calls` read from outside.
  std::shared_ptr<RecordingProcessor> processor_ = std::make_shared<RecordingProcessor>();
};

TEST_F(ChatHistoryProcessorUseTest, ProcessorGetsThePairsOldestFirstAndTheUserMessageAsGiven) {
  ChatHistoryManager manager(sqlite_, "created_time", processor_);
  // Reversing the pairs shows that the manager keeps the processor's order and does not sort the
  // result back.
  processor_->answer = [](std::vector<MessagePair> pairs) {
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
  };
  const Messages history = run(manager.retrieve("c1", "what now?"));
  EXPECT_EQ(texts(history), (Texts{"u2", "a2", "u1", "a1"}));  // in the processor's order
  ASSERT_EQ(processor_->calls.size(), 1u);
  // This reference is used up before the next retrieval, whose `push_back` may move the records
  // and leave it dangling.
  const auto& call = processor_->calls[0];
  EXPECT_EQ(call.user_message, "what now?");
  // Two, not three: the open "u3" was dropped while pairing and does not reach the processor.
  ASSERT_EQ(call.pairs.size(), 2u);
  EXPECT_EQ(texts({call.pairs[0].first, call.pairs[0].second, call.pairs[1].first, call.pairs[1].second}),
            (Texts{"u1", "a1", "u2", "a2"}));

  run(manager.retrieve("c1", std::nullopt, 5, "u1"));
  ASSERT_EQ(processor_->calls.size(), 2u);
  EXPECT_TRUE(processor_->calls[1].pairs.empty());  // one message makes no pair; the processor is still asked
  EXPECT_EQ(processor_->calls[1].user_message, std::nullopt);

  run(manager.retrieve("nothing here", "q"));
  EXPECT_EQ(processor_->calls.size(), 2u);  // no history: no call
}

TEST_F(ChatHistoryProcessorUseTest, NoPairLeftFallsBackAsConfigured) {
  // A processor that keeps nothing leads to the same fallback as a history that makes no pair.
  processor_->answer = [](std::vector<MessagePair>) { return std::vector<MessagePair>{}; };
  struct Case {
    bool fallback;
    Texts expected;
    std::string warning;
  };
  // The fallback is the walked history, not the pairs the processor was given, so the unanswered
  // "u3" is in it again.
  const Case cases[] = {
      {true, {"u1", "a1", "u2", "a2", "u3"}, "No relevant message pairs found in history. Returning original history."},
      {false, {}, "No relevant message pairs found in history. Returning empty history."},
  };
  for (const Case& c : cases) {
    ChatHistoryManager manager(sqlite_, "created_time", processor_, c.fallback);
    vemo_testing::LogCapture log("ChatHistoryManager");
    EXPECT_EQ(texts(run(manager.retrieve("c1", "q"))), c.expected);
    // Looks for one warning among others, since the odd "u3" is logged as well.
    EXPECT_TRUE(log.contains(LogLevel::WARNING, c.warning));
  }
}

TEST_F(ChatHistoryProcessorUseTest, ProcessorErrorsReachTheCaller) {
  // The return type has to be written out: a lambda that only throws is deduced as returning void,
  // which `answer` cannot hold.
  processor_->answer = [](std::vector<MessagePair>) -> std::vector<MessagePair> {
    throw vemo_core::RuntimeError("processor down");
  };
  ChatHistoryManager manager(sqlite_, "created_time", processor_);
  // Goes in through `run`, so the error has to pass the named-input entry as well as the
  // retrieval, unchanged in type and text.
  Kwargs inputs{{"conversation_id", "c1"}, {"operation", OperationType::RETRIEVE}};
  EXPECT_EQ(vemo_testing::message_of<vemo_core::RuntimeError>([&] { run(manager.run(inputs)); }), "processor down");
}

// Adds nothing but a class name, which is all the logger's name depends on.
class AuditedManager : public ChatHistoryManager {
 public:
  using ChatHistoryManager::ChatHistoryManager;
};

TEST_F(ChatHistoryProcessorUseTest, WarningsGoToTheLoggerOfTheConcreteClass) {
  AuditedManager manager(sqlite_);
  vemo_testing::LogCapture log("AuditedManager");
  // The odd "u3" in the fixture's history is what causes the warning.
  run(manager.retrieve("c1"));
  EXPECT_TRUE(log.contains_fragment(LogLevel::WARNING, "odd number of messages"));
}

TEST_F(ChatHistoryManagerTest, ASimilarityProcessorKeepsTheExchangesAboutTheNewQuestion) {
  auto invoker = std::make_shared<vemo_inference::testing::ScriptedEMInvoker>();
  // The exchanges about the weather point almost the same way as the question (cosines of about
  // 0.999 and 0.976), while the pizza one is at right angles to it (cosine 0). The texts must
  // match exactly what is embedded, including the "user: " and "assistant: " prefixes and the line
  // break.
  invoker->set_vector("Do I need an umbrella?", {1.0, 0.0});
  invoker->set_vector("user: Will it rain in Oslo?\nassistant: Yes, all afternoon.", {0.95, 0.05});
  invoker->set_vector("user: Any pizza nearby?\nassistant: Try Luigi's.", {0.0, 1.0});
  invoker->set_vector("user: And tomorrow?\nassistant: Showers in the morning.", {0.9, 0.2});
  auto processor = std::make_shared<chat_history_processor::SimilarityBasedChatHistoryProcessor>(invoker);
  ChatHistoryManager manager(sqlite_, "created_time", processor);
  const std::pair<const char*, const char*> exchanges[] = {{"Will it rain in Oslo?", "Yes, all afternoon."},
                                                           {"Any pizza nearby?", "Try Luigi's."},
                                                           {"And tomorrow?", "Showers in the morning."}};
  for (int i = 0; i < 3; ++i) {
    // Ids count from zero here, so the second exchange hangs from "a0"; the first gets an empty
    // parent and hangs from the conversation.
    const std::string parent = i == 0 ? std::string() : "a" + std::to_string(i - 1);
    run(manager.store("c1", exchanges[i].first, exchanges[i].second, "u" + std::to_string(i), "a" + std::to_string(i),
                      parent));
  }
  // The third exchange is linked through the pizza one and survives its removal, because the walk
  // along the links is finished before the processor narrows the pairs.
  EXPECT_EQ(texts(run(manager.retrieve("c1", "Do I need an umbrella?"))),
            (Texts{"Will it rain in Oslo?", "Yes, all afternoon.", "And tomorrow?", "Showers in the morning."}));
}

// ---------------------------------------------------------------------------------------------------------------
// The named-input entry

TEST_F(ChatHistoryManagerTest, RunRefusesMissingInputsBeforeTouchingTheStore) {
  const std::string conversation = "The input kwargs for chat history manager must include a `conversation_id` key.";
  const std::string operation =
      "The input kwargs for chat history manager must include an `operation` key with either `RETRIEVE` or `STORE` "
      "as the value.";
  const std::string messages =
      "The input kwargs for chat history manager must include `user_message` and `assistant_message` keys for the "
      "`STORE` operation.";
  const Value store = OperationType::STORE;
  struct Case {
    Kwargs inputs;
    std::string message;
  };
  // Several cases lack more than one input, and the message shows which check came first: with no
  // conversation id, an incomplete exchange is not mentioned. The strings "store" and "retrieve"
  // are no members of the enum and count as a missing operation, and a null or empty message
  // counts as a missing one.
  const Case cases[] = {
      {{}, conversation},
      {{{"operation", store}, {"user_message", "q"}}, conversation},
      {{{"conversation_id", "c1"}}, operation},
      {{{"conversation_id", "c1"}, {"operation", "store"}, {"user_message", "q"}, {"assistant_message", "a"}},
       operation},
      {{{"conversation_id", "c1"}, {"operation", "retrieve"}}, operation},
      {{{"conversation_id", "c1"}, {"operation", Value()}}, operation},
      {{{"conversation_id", "c1"}, {"operation", store}, {"user_message", "q"}, {"assistant_message", ""}}, messages},
      {{{"conversation_id", "c1"}, {"operation", store}, {"user_message", Value()}, {"assistant_message", "a"}},
       messages},
      {{{"conversation_id", "c1"}, {"operation", store}, {"assistant_message", "a"}}, messages},
      {{{"conversation_id", "c1"}, {"operation", store}, {"user_message", "q"}}, messages},
  };
  // One reading for all cases: if any of them had reached the store, the final comparison would
  // fail.
  const std::int64_t before = sqlite_->statements_executed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { run(manager_.run(c.inputs)); }), c.message);
  }
  EXPECT_EQ(sqlite_->statements_executed(), before);
}

TEST_F(ChatHistoryManagerTest, RunStoresWithDefaultsAndRetrievesThemBack) {
  // The limit and the last message id have the wrong kinds for a retrieval. The store goes through
  // regardless, so it does not look at inputs that are not its own.
  Kwargs store{{"conversation_id", "c1"},       {"operation", OperationType::STORE},
               {"user_message", "   "},  // blanks are a message too
               {"assistant_message", "Hello!"}, {"pair_limit", "ignored by a store"},
               {"last_message_id", 42}};
  EXPECT_TRUE(run(manager_.run(store)).is_none());
  const List written = rows("c1");
  ASSERT_EQ(written.size(), 2u);
  const Dict& user = written[0].as_dict();
  EXPECT_TRUE(is_uuid4(user.at("id").as_str()));
  EXPECT_EQ(user.at("parent_id"), Value("c1"));
  EXPECT_EQ(user.at("is_active"), Value(true));
  EXPECT_EQ(written[1].as_dict().at("is_active"), Value(true));
  EXPECT_TRUE(written[1].as_dict().at("feedback").is_none());

  // The reverse of the above: metadata of the wrong kind and an unknown name do not disturb a
  // retrieval.
  Kwargs retrieve{{"conversation_id", "c1"},
                  {"operation", OperationType::RETRIEVE},
                  {"user_metadata", "ignored by a retrieval"},
                  {"unknown", 1}};
  const Value result = run(manager_.run(retrieve));
  ASSERT_TRUE(result.is_list());
  ASSERT_EQ(result.as_list().size(), 2u);
  EXPECT_EQ(vemo_core::repr(result.as_list()[1]), "Message(role='assistant', contents=['Hello!'], metadata={})");
}

TEST_F(ChatHistoryManagerTest, RunPassesItsInputsOnByName) {
  auto processor = std::make_shared<RecordingProcessor>();
  ChatHistoryManager manager(sqlite_, "created_time", processor);
  // Seven exchanges are more than the default limit of five, and the last is inactive, so the
  // limit and the starting row can both be told from the result. A null parent for the first one
  // counts as absent.
  for (int i = 1; i <= 7; ++i) {
    const std::string n = std::to_string(i);
    Kwargs store{{"conversation_id", "c1"},
                 {"operation", OperationType::STORE},
                 {"user_message", "q" + n},
                 {"assistant_message", "a" + n},
                 {"user_message_id", "u" + n},
                 {"assistant_message_id", "a" + n},
                 {"parent_id", i == 1 ? Value() : Value("a" + std::to_string(i - 1))},
                 {"is_active", i != 7},
                 {"feedback", "fine"},
                 {"source", "app"},
                 {"user_metadata", Dict{{"i", i}}},
                 {"assistant_metadata", Value()}};
    run(manager.run(store));
  }
  const List written = rows("c1");
  // Exchange i lies at indexes 2(i-1) and 2(i-1)+1, so index 2 is "u2" and index 13 is "a7".
  ASSERT_EQ(written.size(), 14u);
  EXPECT_EQ(written[13].as_dict().at("is_active"), Value(false));
  EXPECT_EQ(written[13].as_dict().at("source"), Value("app"));
  EXPECT_EQ(written[2].as_dict().at("parent_id"), Value("a1"));
  EXPECT_EQ(written[2].as_dict().at("metadata_"), Value(R"({"i": 2})"));

  // Without a limit: the default five pairs, from the newest active row.
  Value all = run(manager.run({{"conversation_id", "c1"}, {"operation", OperationType::RETRIEVE}}));
  // The walk starts at "a6", since exchange 7 is inactive, and takes exchanges 2 to 6: five pairs,
  // ten messages.
  EXPECT_EQ(all.as_list().size(), 10u);
  EXPECT_EQ(processor->calls.back().user_message, std::nullopt);

  Value some = run(manager.run({{"conversation_id", "c1"},
                                {"operation", OperationType::RETRIEVE},
                                {"user_message", "and?"},
                                {"pair_limit", 2},
                                {"last_message_id", "a3"}}));
  ASSERT_EQ(some.as_list().size(), 4u);
  // From "a3" with limit 2 the walk takes a3, u3, a2 and u2, so the oldest message returned is
  // "q2".
  EXPECT_EQ(vemo_core::str(some.as_list()[0].as<vemo_inference::Message>()->contents()[0]), "q2");
  EXPECT_EQ(processor->calls.back().user_message, "and?");
}

TEST_F(ChatHistoryManagerTest, RunHandsANullConversationIdOn) {
  run(manager_.run({{"conversation_id", Value()},
                    {"operation", OperationType::STORE},
                    {"user_message", "q"},
                    {"assistant_message", "a"}}));
  // A null id has to find the rows whose id is null, which a plain SQL "= NULL" comparison would
  // not do.
  const List written = rows(Value());
  ASSERT_EQ(written.size(), 2u);
  // The parent defaults to the conversation id, so here it is null as well, and the later walk
  // ends at this row.
  EXPECT_TRUE(written[0].as_dict().at("parent_id").is_none());
  const Value read = run(manager_.run({{"conversation_id", Value()}, {"operation", OperationType::RETRIEVE}}));
  EXPECT_EQ(read.as_list().size(), 2u);
}

TEST_F(ChatHistoryManagerTest, RunRefusesInputsOfTheWrongKind) {
  struct Case {
    Kwargs inputs;
    std::string message;
  };
  const Value store = OperationType::STORE;
  const Value retrieve = OperationType::RETRIEVE;
  // A wrong kind is told apart from a missing input: the user message 1 is present, so it gives a
  // `TypeError` naming the argument and not the `ValueError` for absent messages. The text also
  // says whether None would have been accepted.
  const Case cases[] = {
      {{{"conversation_id", 7}, {"operation", retrieve}},
       "retrieve() argument 'conversation_id' must be str or None, not int"},
      {{{"conversation_id", "c1"}, {"operation", retrieve}, {"pair_limit", "5"}},
       "retrieve() argument 'pair_limit' must be int, not str"},
      {{{"conversation_id", "c1"}, {"operation", store}, {"user_message", 1}, {"assistant_message", "a"}},
       "store() argument 'user_message' must be str, not int"},
      {{{"conversation_id", "c1"},
        {"operation", store},
        {"user_message", "q"},
        {"assistant_message", "a"},
        {"user_metadata", List{}}},
       "store() argument 'user_metadata' must be dict or None, not list"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([&] { run(manager_.run(c.inputs)); }), c.message);
  }
  // Two of the cases are stores into "c1", so an empty result shows that the kinds are checked
  // before anything is written.
  EXPECT_TRUE(rows("c1").empty());
}

}  // namespace
}  // namespace vemo_ruva::chat_history_manager
