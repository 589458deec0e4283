/*
 * Runs the SQLite store through its public calls and checks the rows, error texts and statement
 * counts that come back. Static schemas describe the tables; the fixture opens a store over three
 * of them, once on a temporary file and once in memory, so a parameterized test starts from empty
 * tables. The tests write with `create`, `update` and `remove`, then look at the outcome through
 * `read` or `read_table`. Where the amount of SQL matters, a counter is read before and after the
 * call. The plain tests cover paths the store refuses and, with a small subclass, the table form
 * that the base class supplies itself.
 */
#include "vemo_datastore/sql_data_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/uuid.hpp"

namespace vemo_datastore {
namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

// Shaped like the chat tables the library keeps its history in.
const TableSchema& messages() {
  // A function-local static is built once, on the first call, and C++ makes that safe across
  // threads. The thread test depends on this, since its workers all call `messages()`.
  static const TableSchema table(
      "messages",
      {
          {.name = "id", .primary_key = true},
          {.name = "conversation_id"},
          {.name = "role"},
          {.name = "content"},
          {.name = "parent_id"},
          {.name = "created_time", .type = ColumnType::DateTime},
          {.name = "is_active", .type = ColumnType::Boolean, .default_value = ColumnDefault::constant(true)},
          {.name = "feedback", .default_value = ColumnDefault::constant(Value())},
          {.name = "source", .default_value = ColumnDefault::constant(Value())},
          {.name = "metadata_", .type = ColumnType::Json, .default_value = ColumnDefault::constant("{}")},
      });
  return table;
}

const TableSchema& conversations() {
  // `title` and `updated_time` have no default and may be null, which lets the filter test store
  // NULL in either of them.
  static const TableSchema table("conversations", {
                                                      {.name = "id", .primary_key = true},
                                                      {.name = "title"},
                                                      {.name = "updated_time", .type = ColumnType::DateTime},
                                                  });
  return table;
}

// One column of each type, and defaults made per row.
const TableSchema& samples() {
  // The table tests address cells by these positions: id 0, count 1, ratio 2, flag 3, at 4, doc 5,
  // note 6. `note` is not nullable and has no default, so a row must supply it; a None there is
  // how the transaction test makes an insert fail.
  static const TableSchema table(
      "samples", {
                     {.name = "id", .primary_key = true, .default_value = ColumnDefault::uuid4()},
                     {.name = "count", .type = ColumnType::Integer},
                     {.name = "ratio", .type = ColumnType::Float},
                     {.name = "flag", .type = ColumnType::Boolean},
                     {.name = "at", .type = ColumnType::DateTime, .default_value = ColumnDefault::utc_now()},
                     {.name = "doc", .type = ColumnType::Json},
                     {.name = "note", .nullable = false},
                 });
  return table;
}

// What SQLite itself says about the tables it holds.
const TableSchema& sqlite_master() {
  // SQLite keeps this table itself, so the schema is used only for reading and stays out of the
  // list the fixture opens its store with.
  static const TableSchema table("sqlite_master", {{.name = "type"}, {.name = "name"}, {.name = "sql"}});
  return table;
}

// Leaves `is_active`, `feedback`, `source` and `metadata_` unset so that the store's defaults fill
// them. `time` must have the 26-character date-time form, or `create` throws.
Dict message(const std::string& id, const std::string& time, const std::string& conversation = "c1") {
  return Dict{{"id", id},
              {"conversation_id", conversation},
              {"role", "user"},
              {"content", "text of " + id},
              {"parent_id", conversation},
              {"created_time", time}};
}

std::vector<std::string> ids(const List& rows) {
  // Row order is kept, so comparing the result checks the order of a read as well as which rows it
  // found.
  std::vector<std::string> out;
  for (const Value& row : rows) out.push_back(row["id"].as_str());
  return out;
}

// The parameter picks the storage: true for a database file in a fresh folder, false for an
// in-memory database. A test can ask `GetParam()` when only one of the two makes sense.
class SQLiteDataStoreTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      // The random UUID gives each test its own folder, so tests running at the same time do not
      // share a database file.
      folder_ = std::filesystem::temp_directory_path() / ("vemo_sql_" + vemo_core::uuid4());
      std::filesystem::create_directories(folder_);
      path_ = (folder_ / "store.db").string();
    } else {
      // `folder_` stays empty here, which `TearDown` takes to mean that there is nothing on disk
      // to remove.
      path_ = ":memory:";
    }
    store_ = std::make_unique<SQLiteDataStore>(path_, tables());
  }
  void TearDown() override {
    // The store goes first, so its connection is closed before the folder holding the database
    // file is deleted; some systems refuse to delete an open file.
    store_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  static std::vector<TableSchema> tables() { return {messages(), conversations(), samples()}; }

  std::filesystem::path folder_;
  // Kept so that a test can reopen the same file or put a second database beside it.
  std::string path_;
  std::unique_ptr<SQLiteDataStore> store_;
};

// `testing::Bool()` yields false and true; the lambda turns them into the readable test name
// endings `Memory` and `File`.
INSTANTIATE_TEST_SUITE_P(FileAndMemory, SQLiteDataStoreTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST_P(SQLiteDataStoreTest, RoundTripsEveryColumnType) {
  // The count is -(2^53 + 1), which a double cannot hold exactly: a trip through floating point
  // would return -9007199254740992. The time is on a leap day, and its fraction has leading zeros
  // that must survive.
  Dict full{{"id", "a"},        {"count", -9007199254740993},         {"ratio", 0.1},
            {"flag", false},    {"at", "2024-02-29 23:59:59.000001"}, {"doc", R"({"k": ["v", 1]})"},
            {"note", "héllo\n"}};
  // Covers the gaps: an int for a float column, an explicit None for `at`, which keeps its default
  // from running, no `doc` at all, and an empty text that must not turn into NULL.
  Dict sparse{{"id", "b"}, {"count", Value()}, {"ratio", 2}, {"flag", true}, {"at", Value()}, {"note", ""}};
  store_->create(samples(), std::vector<Dict>{full, sparse});

  List rows = store_->read(samples(), {}, {.order_by = "id"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], Value(full));
  EXPECT_EQ(rows[1], Value(Dict{{"id", "b"},
                                {"count", Value()},
                                {"ratio", 2.0},
                                {"flag", true},
                                {"at", Value()},
                                {"doc", Value()},
                                {"note", ""}}));
  // SQLite has no boolean storage class, so a flag has to regain its type from the schema when it
  // is read.
  EXPECT_TRUE(rows[0]["flag"].is_bool());
  EXPECT_TRUE(rows[1]["ratio"].is_float());

  // Selected columns come in the order asked for.
  List picked = store_->read(samples(), {.conditions = {{"id", "a"}}}, {.columns = {"note", "id", "count"}});
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(Value(picked[0].as_dict().keys()), Value(List{"note", "id", "count"}));
  EXPECT_EQ(picked[0]["count"], Value(-9007199254740993));

  if (GetParam()) {  // the rows outlive the store that wrote them, and reopening keeps the tables
    // Only the file variant can do this, because an in-memory database disappears with its
    // connection.
    store_.reset();
    SQLiteDataStore reopened(path_, tables());
    EXPECT_EQ(reopened.read(samples(), {}, {.order_by = "id"}), Value(rows));
  }
}

// Deferred cells are stored only for the rows the deferral keeps, decided on each row's texts as it arrives.
TEST_P(SQLiteDataStoreTest, ATableReadStoresDeferredCellsOnlyForTheRowsItKeeps) {
  // The `doc` texts are not valid JSON, yet they are accepted: a JSON column takes its text as
  // given.
  store_->create(samples(), std::vector<Dict>{Dict{{"id", "a"}, {"doc", "first"}, {"count", 1}, {"note", ""}},
                                              Dict{{"id", "b"}, {"doc", "second"}, {"count", 2}, {"note", ""}},
                                              Dict{{"id", "c"}, {"doc", Value()}, {"count", 3}, {"note", ""}}});
  std::vector<std::string> seen;
  QueryOptions options{.columns = {"id", "doc", "count"}, .order_by = "id"};
  // The numbers 1 and 2 are positions among the selected columns, here `doc` and `count`, not
  // positions in the schema. Returning true keeps those cells for the row; the callback returns
  // false for "b" alone.
  options.deferral = CellDeferral{{1, 2}, [&](const ArrivingRow& row) {
                                    // `emplace_back` is needed because the conversion from
                                    // `string_view` to `std::string` is explicit. The "?" would
                                    // show up in `seen` if an id arrived without a text.
                                    seen.emplace_back(row.text(0).value_or("?"));
                                    EXPECT_EQ(row.text(2), std::nullopt);  // a number is no text
                                    return row.text(0) != std::optional<std::string_view>("b");
                                  }};
  const std::int64_t before = store_->statements_executed();
  const RowTable table = store_->read_table(samples(), {}, options);
  // One more statement means that the keep-or-skip choice is made during the single SELECT, not by
  // a second query.
  EXPECT_EQ(store_->statements_executed(), before + 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(table.size(), 3u);
  EXPECT_TRUE(table.stored(0, 1) && table.stored(0, 2) && table.stored(2, 1));
  EXPECT_EQ(table.text(0, 1), std::optional<std::string_view>("first"));
  EXPECT_TRUE(table.stored(1, 0));
  EXPECT_EQ(table.text(1, 0), std::optional<std::string_view>("b"));
  EXPECT_FALSE(table.stored(1, 1));
  EXPECT_FALSE(table.stored(1, 2));
  // A deferred cell reads as None, just like the NULL in row "c"; only `stored` tells the two
  // apart.
  EXPECT_TRUE(table.value(1, 1).is_none());
  EXPECT_TRUE(table.value(2, 1).is_none());  // a stored NULL
  // The dict form reads every cell.
  EXPECT_EQ(store_->read(samples(), {}, options)[1].as_dict().at("doc"), Value("second"));
}

TEST_P(SQLiteDataStoreTest, ReadsTheSameRowsAsATableWithOneSelect) {
  Dict full{{"id", "a"},        {"count", -9007199254740993},         {"ratio", 0.1},
            {"flag", false},    {"at", "2024-02-29 23:59:59.000001"}, {"doc", R"({"k": ["v", 1]})"},
            {"note", "héllo\n"}};
  Dict sparse{{"id", "b"}, {"count", Value()}, {"ratio", 2}, {"flag", true}, {"at", Value()}, {"note", ""}};
  store_->create(samples(), std::vector<Dict>{full, sparse});

  // The count is taken after the insert, so the difference below belongs to `read_table` alone.
  const std::int64_t before = store_->statements_executed();
  const RowTable table = store_->read_table(samples(), {}, {.order_by = "id"});
  EXPECT_EQ(store_->statements_executed(), before + 1);
  ASSERT_EQ(table.size(), 2u);
  // With no columns asked for, the table has all of the schema's columns in declaration order.
  EXPECT_EQ(table.columns(), (std::vector<std::string>{"id", "count", "ratio", "flag", "at", "doc", "note"}));
  EXPECT_EQ(Value(table.to_records()), Value(store_->read(samples(), {}, {.order_by = "id"})));
  EXPECT_TRUE(table.value(1, 3).is_bool());   // 0/1 in a boolean column
  EXPECT_TRUE(table.value(1, 2).is_float());  // 2 in a float column
  EXPECT_EQ(table.text(0, 6), std::optional<std::string_view>("héllo\n"));
  EXPECT_EQ(table.text(1, 6), std::optional<std::string_view>(""));  // an empty text is a text
  EXPECT_EQ(table.text(1, 1), std::nullopt);                         // NULL
  EXPECT_EQ(table.text(0, 1), std::nullopt);                         // a number
  // Column lookup in a table is by exact spelling, although SQL itself would take "FLAG" and
  // "flag" for one name.
  EXPECT_EQ(table.column_index("flag"), std::optional<std::size_t>(3));
  EXPECT_EQ(table.column_index("FLAG"), std::nullopt);

  const RowTable picked = store_->read_table(samples(), {.conditions = {{"id", "b"}}}, {.columns = {"note", "id"}});
  EXPECT_EQ(picked.columns(), (std::vector<std::string>{"note", "id"}));
  EXPECT_EQ(vemo_core::repr(picked.to_records()), "[{'note': '', 'id': 'b'}]");
  // A filter that matches nothing gives an empty table, not an error.
  EXPECT_TRUE(store_->read_table(samples(), {.conditions = {{"id", "none"}}}).empty());
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] {
              store_->read_table(samples(), {}, {.columns = {"id", "x"}});
            }),
            "Unknown column 'x' for table 'samples'.");
}

// A store that knows only the dict form: the table form lays its rows out.
class DictOnlyStore : public BaseSQLDataStore {
 public:
  List rows;

 protected:
  // Ignores the filter and the options, so the choice and order of columns in the result must come
  // from the base class.
  List _read(const TableSchema&, const QueryFilter&, const QueryOptions&) override { return rows; }
  void _create(const TableSchema&, const std::vector<Dict>&) override {}
  std::int64_t _update(const TableSchema&, const QueryFilter&, const Dict&) override { return 0; }
  std::int64_t _remove(const TableSchema&, const QueryFilter&) override { return 0; }
};

TEST(BaseSQLDataStore, TheTableFormDefaultsToTheRowsOfTheDictForm) {
  DictOnlyStore store;
  // The second row has its keys in another order, lacks `flag` and holds a float and bytes where
  // the schema says otherwise. Cells are placed by name, the missing one becomes None, and the
  // values are not checked against the column types.
  store.rows =
      List{Dict{{"id", "a"}, {"flag", true}, {"count", 3}}, Dict{{"count", 4.5}, {"id", vemo_core::Bytes("b")}}};
  const RowTable table = store.read_table(samples(), {}, {.columns = {"id", "count", "flag"}});
  EXPECT_EQ(vemo_core::repr(table.to_records()),
            "[{'id': 'a', 'count': 3, 'flag': True}, {'id': b'b', 'count': 4.5, 'flag': None}]");
  // A cell holds single values only, so a nested list is refused with a `TypeError`.
  store.rows = List{Dict{{"id", List{}}}};
  EXPECT_EQ(
      vemo_testing::message_of<vemo_core::TypeError>([&] { store.read_table(samples(), {}, {.columns = {"id"}}); }),
      "A table cell cannot hold a list value.");
}

TEST_P(SQLiteDataStoreTest, AppliesDefaultsAtInsertAndKeepsThemOutOfTheTables) {
  Dict given = message("m2", "2024-01-01 00:00:00.000000");
  given.set("is_active", false);
  given.set("feedback", "good");
  given.set("metadata_", R"({"a": 1})");
  // A None that is given counts as a value: "m3" keeps NULL in `metadata_`, while "m1", which
  // leaves the column out, gets "{}".
  Dict explicit_none = message("m3", "2024-01-01 00:00:00.000000");
  explicit_none.set("metadata_", Value());
  List created =
      store_->create(messages(), std::vector<Dict>{message("m1", "2024-01-01 00:00:00.000000"), given, explicit_none});

  // The comparison is by position although no order is asked for; in this data, insertion order
  // and id order are the same.
  List rows = store_->read(messages(), {}, {.columns = {"id", "is_active", "feedback", "source", "metadata_"}});
  EXPECT_EQ(
      rows,
      Value(List{
          Dict{{"id", "m1"}, {"is_active", true}, {"feedback", Value()}, {"source", Value()}, {"metadata_", "{}"}},
          Dict{{"id", "m2"},
               {"is_active", false},
               {"feedback", "good"},
               {"source", Value()},
               {"metadata_", R"({"a": 1})"}},
          Dict{{"id", "m3"}, {"is_active", true}, {"feedback", Value()}, {"source", Value()}, {"metadata_", Value()}},
      }));
  // `create` hands back the rows as written, every column filled in.
  EXPECT_EQ(created[0]["metadata_"], Value("{}"));
  // `message` sets six columns and the table has ten, so the four defaults must appear in the
  // returned row too.
  EXPECT_EQ(created[0].as_dict().keys().size(), messages().columns().size());

  // Factory defaults are made for each row.
  std::string before = utc_now_text();
  // Neither row gives an id or a time, so both come from the factories. One shared value would
  // make the two ids equal.
  store_->create(samples(), std::vector<Dict>{Dict{{"note", "x"}}, Dict{{"note", "y"}}});
  List made = store_->read(samples());
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[0]["id"], made[1]["id"]);
  // A UUID text has 32 hex digits and 4 hyphens.
  EXPECT_EQ(made[0]["id"].len(), 36u);
  for (const Value& row : made) {
    EXPECT_TRUE(is_date_time_text(row["at"].as_str()));
    // Comparing texts compares times here because the form has a fixed width, with the largest
    // unit first.
    EXPECT_GE(row["at"].as_str(), before);
  }

  // The tables carry no DEFAULT clause and no index besides the primary keys' own.
  for (const Value& entry : store_->read(sqlite_master())) {
    if (entry["type"] == Value("table")) {
      // SQLite keeps the text of each CREATE TABLE in `sql`, so searching it inspects the
      // statement the store actually ran.
      EXPECT_EQ(entry["sql"].as_str().find("DEFAULT"), std::string::npos) << vemo_core::str(entry["sql"]);
    } else {
      EXPECT_EQ(entry["type"], Value("index"));
      // SQLite leaves `sql` NULL for an index it makes itself for a key, whereas a CREATE INDEX
      // statement would leave its text there.
      EXPECT_TRUE(entry["sql"].is_none()) << "an index beyond a primary key: " << vemo_core::str(entry["sql"]);
    }
  }
}

TEST_P(SQLiteDataStoreTest, FiltersMatchEqualityAndNullAndUpdatesTouchOnlyMatchingRows) {
  store_->create(
      conversations(),
      std::vector<Dict>{Dict{{"id", "c1"}, {"title", "one"}, {"updated_time", Value()}},
                        Dict{{"id", "c2"}, {"title", Value()}, {"updated_time", Value()}},
                        Dict{{"id", "c3"}, {"title", "one"}, {"updated_time", "2024-01-01 00:00:00.000000"}}});
  // Sorts by id, so the expectations below do not depend on the order in which the rows were
  // found.
  auto matching = [&](Dict conditions) {
    return ids(store_->read(conversations(), {.conditions = conditions}, {.order_by = "id"}));
  };
  using Ids = std::vector<std::string>;
  // A None condition has to become an IS NULL test: in SQL, `= NULL` is true for no row, and this
  // would come back empty.
  EXPECT_EQ(matching({{"updated_time", Value()}}), (Ids{"c1", "c2"}));
  EXPECT_EQ(matching({{"title", "one"}, {"updated_time", Value()}}), (Ids{"c1"}));
  EXPECT_EQ(matching({{"title", Value()}}), (Ids{"c2"}));
  // Without conditions, every row matches. The same holds for an update or a removal, so an empty
  // filter there reaches the whole table.
  EXPECT_EQ(matching({}), (Ids{"c1", "c2", "c3"}));

  std::string now = utc_now_text();
  // The result is the number of rows changed; a filter that matches nothing gives 0 and no error.
  EXPECT_EQ(store_->update(conversations(), {.conditions = {{"id", "c2"}}}, {{"updated_time", now}}), 1);
  EXPECT_EQ(store_->update(conversations(), {.conditions = {{"id", "nope"}}}, {{"updated_time", now}}), 0);
  List rows = store_->read(conversations(), {}, {.columns = {"id", "updated_time"}, .order_by = "id"});
  EXPECT_EQ(rows, Value(List{Dict{{"id", "c1"}, {"updated_time", Value()}}, Dict{{"id", "c2"}, {"updated_time", now}},
                             Dict{{"id", "c3"}, {"updated_time", "2024-01-01 00:00:00.000000"}}}));

  // Takes "c1" and "c3". The NULL title of "c2" does not equal "one", so that row stays.
  EXPECT_EQ(store_->remove(conversations(), {.conditions = {{"title", "one"}}}), 2);
  EXPECT_EQ(matching({}), (Ids{"c2"}));
}

TEST_P(SQLiteDataStoreTest, RejectsUnknownColumnsAndMisfitValuesBeforeAnySql) {
  // One row is put in beforehand so that the last check can show that no rejected call added,
  // changed the key of or removed a row.
  store_->create(messages(), message("m1", "2024-01-01 00:00:00.000000"));
  const std::string unknown = "Unknown column 'x' for table 'messages'.";
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;  // empty: a TypeError
  } cases[] = {
      {"filter",
       [&] {
         store_->read(messages(), {.conditions = {{"x", 1}}});
       },
       unknown},
      {"columns",
       [&] {
         store_->read(messages(), {}, {.columns = {"id", "x"}});
       },
       unknown},
      {"order_by", [&] { store_->read(messages(), {}, {.order_by = "x"}); }, unknown},
      {"case differs", [&] { store_->read(messages(), {}, {.order_by = "ID"}); },
       "Unknown column 'ID' for table 'messages'."},
      {"key not a text",
       [&] {
         // The key is the number 1, which the error text shows bare, where a text key would be in
         // quotes.
         store_->read(messages(), {.conditions = {{1, 1}}});
       },
       "Unknown column 1 for table 'messages'."},
      {"hostile name", [&] { store_->read(messages(), {}, {.columns = {"id\"; DROP TABLE messages; --"}}); },
       "Unknown column 'id\"; DROP TABLE messages; --' for table 'messages'."},
      {"create value",
       [&] {
         store_->create(messages(), Dict{{"id", "m2"}, {"x", 1}});
       },
       unknown},
      {"create, second row",
       [&] {
         // Only the second row is wrong, so all rows must be checked before the first one is
         // inserted.
         store_->create(messages(), std::vector<Dict>{message("m2", "2024-01-01 00:00:00.000000"), {{"x", 1}}});
       },
       unknown},
      {"update value",
       [&] {
         store_->update(messages(), {}, {{"x", 1}});
       },
       unknown},
      {"update filter",
       [&] {
         store_->update(messages(), {.conditions = {{"x", 1}}}, {{"content", "c"}});
       },
       unknown},
      {"remove filter",
       [&] {
         store_->remove(messages(), {.conditions = {{"x", 1}}});
       },
       unknown},
      {"no update values", [&] { store_->update(messages(), {}, {}); },
       "An update of table 'messages' needs at least one value to set."},
      {"negative limit", [&] { store_->read(messages(), {}, {.limit = -1}); },
       "The limit of a read must be zero or more, not -1."},
      {"malformed time", [&] { store_->create(messages(), message("m2", "2024-01-01T00:00:00Z")); },
       "Column 'created_time' of table 'messages' takes date-time texts 'YYYY-MM-DD HH:MM:SS.ffffff', not "
       "'2024-01-01T00:00:00Z'."},
      {"flag as int",
       [&] {
         // A boolean column takes only bool values, in filters as well as in rows; 1 is not
         // accepted for true.
         store_->read(messages(), {.conditions = {{"is_active", 1}}});
       },
       ""},
      {"text as int",
       [&] {
         store_->update(messages(), {}, {{"content", 5}});
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int64_t before = store_->statements_executed();
    try {
      c.call();
      // `ADD_FAILURE` records the failure without leaving the loop, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const vemo_core::ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    } catch (const vemo_core::TypeError& e) {
      // A `TypeError` is right only for the cases with an empty message; its text is printed on
      // failure but not compared.
      EXPECT_TRUE(c.message.empty()) << e.what();
    }
    // An unchanged counter shows that the call was turned down before any statement ran, not even
    // a BEGIN.
    EXPECT_EQ(store_->statements_executed(), before);
  }
  EXPECT_EQ(ids(store_->read(messages())), (std::vector<std::string>{"m1"}));
}

TEST_P(SQLiteDataStoreTest, HostileNamesAndValuesStayData) {
  // Holds the quotes and the bracket that would end a literal if the value were pasted into SQL
  // text. Finding the row by this id shows that it is handled as plain data.
  const std::string hostile = "x'); DROP TABLE messages; --\"";
  Dict row = message(hostile, "2024-01-01 00:00:00.000000");
  row.set("content", "'; DELETE FROM messages; SELECT '");
  store_->create(messages(), std::vector<Dict>{row, message("plain", "2024-01-01 00:00:00.000000")});
  List found = store_->read(messages(), {.conditions = {{"id", hostile}}});
  ASSERT_EQ(found.size(), 1u);
  Dict expected = row.copy();
  // These are the defaults for the columns that `message` leaves out, so the stored row should
  // equal the given one plus these four.
  for (const auto& [name, value] :
       Dict{{"is_active", true}, {"feedback", Value()}, {"source", Value()}, {"metadata_", "{}"}}) {
    expected.set(name, value);
  }
  EXPECT_EQ(found[0], Value(expected));
  // Both rows are still there, so neither the DROP in the id nor the DELETE in the content was
  // run.
  EXPECT_EQ(store_->read(messages()).size(), 2u);

  // Names that SQL would otherwise read as code are names of a table and its columns.
  TableSchema odd("we\"ird; DROP TABLE messages; --", {{.name = "k\"ey", .primary_key = true},
                                                       {.name = "sel ect", .type = ColumnType::Integer},
                                                       {.name = "rowid", .type = ColumnType::Integer}});
  // The "2" puts the file beside the first one, in the folder `TearDown` removes. ":memory:" can
  // be reused as it is, since each connection gets a database of its own.
  SQLiteDataStore other(path_ == ":memory:" ? path_ : path_ + "2", {odd});
  other.create(odd, std::vector<Dict>{Dict{{"k\"ey", "b"}, {"sel ect", 1}, {"rowid", 9}},
                                      Dict{{"k\"ey", "a"}, {"sel ect", 1}, {"rowid", 8}}});
  // Both rows tie on "sel ect", so the later insert, "a", comes first in descending order. The
  // declared "rowid" column holds 9 for "b" and 8 for "a"; breaking the tie on that column would
  // put "b" first.
  List rows = other.read(odd, {.conditions = {{"sel ect", 1}}}, {.order_by = "sel ect", .order_desc = true});
  EXPECT_EQ(rows, Value(List{Dict{{"k\"ey", "a"}, {"sel ect", 1}, {"rowid", 8}},
                             Dict{{"k\"ey", "b"}, {"sel ect", 1}, {"rowid", 9}}}));
  EXPECT_EQ(store_->read(messages()).size(), 2u);
}

TEST_P(SQLiteDataStoreTest, ManyRowsAreCreatedTogetherOrNotAtAll) {
  store_->create(messages(), message("m1", "2024-01-01 00:00:00.000000"));
  // The taken key "m1" comes last, so two good rows go in before the failure and have to be rolled
  // back.
  std::vector<Dict> batch{message("m2", "2024-01-01 00:00:00.000000"), message("m3", "2024-01-01 00:00:00.000000"),
                          message("m1", "2024-01-01 00:00:00.000000")};
  try {
    store_->create(messages(), batch);
    ADD_FAILURE() << "a taken key was accepted";
  } catch (const vemo_core::OSError& e) {
    EXPECT_STREQ(e.what(), "SQLite error: UNIQUE constraint failed: messages.id");
  }
  Dict no_key = message("m4", "2024-01-01 00:00:00.000000");
  // `id` has no default in this table, so the row arrives with a NULL key. SQLite by itself allows
  // NULL in a text primary key, so the refusal needs a NOT NULL on the column.
  no_key.erase("id");
  EXPECT_THROW(store_->create(messages(), std::vector<Dict>{message("m5", "2024-01-01 00:00:00.000000"), no_key}),
               vemo_core::OSError);
  // None passes the schema's value check for any column; it is the database's constraint that
  // stops it here.
  EXPECT_THROW(store_->create(samples(), Dict{{"note", Value()}}), vemo_core::OSError);
  EXPECT_EQ(ids(store_->read(messages())), (std::vector<std::string>{"m1"}));

  // The failed transactions are closed: the next batch goes in.
  store_->create(messages(), std::vector<Dict>(batch.begin(), batch.begin() + 2));
  // "m1" from the start plus "m2" and "m3" from the repeated batch.
  EXPECT_EQ(store_->read(messages()).size(), 3u);
}

TEST_P(SQLiteDataStoreTest, OrdersTiesByInsertion) {
  const std::string same = "2024-05-01 12:00:00.000000";
  // The ids run against insertion order, so breaking ties by key would give a different result
  // from breaking them by insertion.
  store_->create(messages(),
                 std::vector<Dict>{message("z", same), message("a", "2024-05-01 11:59:59.999999"), message("m", same)});
  store_->create(messages(), message("b", same));
  store_->create(messages(), message("y", "2024-05-01 12:00:00.000001"));
  using Ids = std::vector<std::string>;
  // Descending order turns the ties around as well: "z", "m", "b" went in in that order and come
  // back as "b", "m", "z".
  EXPECT_EQ(ids(store_->read(messages(), {}, {.order_by = "created_time", .order_desc = true})),
            (Ids{"y", "b", "m", "z", "a"}));
  EXPECT_EQ(ids(store_->read(messages(), {}, {.order_by = "created_time"})), (Ids{"a", "z", "m", "b", "y"}));
  // The limit applies after sorting, so it yields the two newest rows.
  EXPECT_EQ(ids(store_->read(messages(), {}, {.order_by = "created_time", .order_desc = true, .limit = 2})),
            (Ids{"y", "b"}));
  // Zero means no rows, not "no limit".
  EXPECT_TRUE(store_->read(messages(), {}, {.limit = 0}).empty());
}

TEST_P(SQLiteDataStoreTest, CountsStatementsAndReusesPreparedOnes) {
  store_->create(messages(), message("m1", "2024-01-01 00:00:00.000000"));
  std::int64_t executed = store_->statements_executed();
  store_->create(messages(), std::vector<Dict>{message("m2", "2024-01-01 00:00:00.000001"),
                                               message("m3", "2024-01-01 00:00:00.000002")});
  EXPECT_EQ(store_->statements_executed(), executed + 4);  // BEGIN, two INSERTs, COMMIT
  // An empty batch runs nothing, not even an empty transaction.
  EXPECT_TRUE(store_->create(messages(), std::vector<Dict>{}).empty());
  EXPECT_EQ(store_->statements_executed(), executed + 4);

  // A history read: one SELECT, prepared once however often it runs.
  QueryFilter filter{.conditions = {{"conversation_id", "c1"}, {"is_active", true}}};
  QueryOptions options{
      .columns = {"id", "role", "content", "parent_id", "metadata_"}, .order_by = "created_time", .order_desc = true};
  executed = store_->statements_executed();
  // The sort column is not among the selected ones; a read may order by a column it does not
  // return.
  EXPECT_EQ(ids(store_->read(messages(), filter, options)), (std::vector<std::string>{"m3", "m2", "m1"}));
  EXPECT_EQ(store_->statements_executed(), executed + 1);
  std::int64_t prepared = store_->statements_prepared();
  // Only the value changes, not the set of conditions, so the same prepared statement must serve.
  // A value written into the SQL text would force a new one and raise the prepared count.
  filter.conditions.set("conversation_id", "c2");
  EXPECT_TRUE(store_->read(messages(), filter, options).empty());
  EXPECT_EQ(store_->statements_executed(), executed + 2);
  EXPECT_EQ(store_->statements_prepared(), prepared);
}

TEST_P(SQLiteDataStoreTest, SharesOneConnectionAcrossThreads) {
  constexpr int THREADS = 4, ROWS = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROWS; ++i) {
        // The thread number in the id keeps keys from clashing. An exception leaving a thread
        // function ends the whole program, so a failing call here would not pass unnoticed.
        store_->create(messages(), message(std::to_string(t) + "-" + std::to_string(i), utc_now_text()));
        store_->read(messages(), {.conditions = {{"id", std::to_string(t) + "-0"}}});
      }
    });
  }
  // All threads must be done before the count, which expects 4 * 50 = 200 rows.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store_->read(messages()).size(), static_cast<std::size_t>(THREADS * ROWS));
}

TEST(SQLiteDataStore, ReportsAFileItCannotOpen) {
  // SQLite creates a missing file but not missing folders, and neither the random folder nor "no"
  // exists.
  auto missing = std::filesystem::temp_directory_path() / ("vemo_sql_" + vemo_core::uuid4()) / "no" / "store.db";
  try {
    SQLiteDataStore store(missing.string(), {messages()});
    ADD_FAILURE() << "opened";
  } catch (const vemo_core::OSError& e) {
    // `rfind` with position 0 tests for a prefix, leaving room for further detail after it.
    EXPECT_EQ(std::string(e.what()).rfind("SQLite error: unable to open database file", 0), 0u) << e.what();
  }
}

// The C interface would stop at the NUL and open (or create) "store" beside the named file.
TEST(SQLiteDataStore, RefusesAPathWithAnEmbeddedNul) {
  const auto dir = std::filesystem::temp_directory_path() / ("vemo_sql_" + vemo_core::uuid4());
  std::filesystem::create_directories(dir);
  // The length 4 is needed: without it, the constructor would stop at the leading NUL and append
  // nothing.
  const std::string path = (dir / "store").string() + std::string("\0.db", 4);
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { SQLiteDataStore store(path, {messages()}); }),
            "embedded null byte");
  // No file under the shortened name means the path was refused before SQLite opened anything.
  EXPECT_FALSE(std::filesystem::exists(dir / "store"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vemo_datastore
