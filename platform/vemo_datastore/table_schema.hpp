// Declarative descriptions of SQL tables: what a store creates, checks column names against and fills in at insert.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/value.hpp"

namespace vemo_datastore {

// The kinds of value a column holds. Date-times are UTC texts "YYYY-MM-DD HH:MM:SS.ffffff" (see `utc_now_text`):
// the fixed width makes text order time order, so the library compares and passes times as texts. JSON columns hold
// the JSON text as given; the store neither parses nor rewrites it.
enum class ColumnType { Text, Integer, Float, Boolean, DateTime, Json };

// The value a store puts into a column that a new row leaves unset. An empty default puts NULL there.
class ColumnDefault {
 public:
  ColumnDefault() = default;
  // The same value for every row.
  static ColumnDefault constant(vemo_core::Value value);
  // A value made afresh for each row.
  static ColumnDefault factory(std::function<vemo_core::Value()> make);
  // The current UTC time (`utc_now_text`), read for each row.
  static ColumnDefault utc_now();
  // A new random version-4 UUID text for each row.
  static ColumnDefault uuid4();

  bool empty() const noexcept { return !make_; }
  // The value for one new row: None for an empty default.
  vemo_core::Value make() const;

 private:
  std::function<vemo_core::Value()> make_;
};

struct Column {
  std::string name;
  ColumnType type = ColumnType::Text;
  bool primary_key = false;
  bool nullable = true;  // a primary-key column is never null, whatever this says
  ColumnDefault default_value{};
};

// A table: its name and its columns in declaration order. Built once (typically a function-local static of the
// package that owns the table) and handed to the store for every operation on that table.
class TableSchema {
 public:
  // A `ValueError` for an empty table or column name, a table without columns, or two columns whose names differ
  // at most in ASCII case (SQL folds the case of names, so such columns would be one).
  TableSchema(std::string name, std::vector<Column> columns);

  const std::string& name() const noexcept { return name_; }
  const std::vector<Column>& columns() const noexcept { return columns_; }
  // The column spelled exactly `name`, or null.
  const Column* find(std::string_view name) const noexcept;
  // The column named `name`; a `ValueError` "Unknown column 'x' for table 'messages'." for a name the table does not
  // have.
  const Column& column(std::string_view name) const;
  // The column that a key of a row, a filter or an update names; the same `ValueError` for a key that is not a text.
  const Column& key_column(const vemo_core::Value& key) const;

  // `value` as it is stored in `column`: None stays None (nullability is the database's constraint); a float column
  // also takes an int (as a float). A `TypeError` "Column 'is_active' of table 'messages' takes bool values, not
  // str." for a value of another kind, a `ValueError` for a date-time text of another form.
  vemo_core::Value checked_value(const Column& column, const vemo_core::Value& value) const;

 private:
  std::string name_;
  std::vector<Column> columns_;
};

// Whether SQL takes `a` and `b` for one name: they differ at most in the case of ASCII letters.
bool same_sql_name(std::string_view a, std::string_view b) noexcept;

// The current UTC time as "YYYY-MM-DD HH:MM:SS.ffffff", the form every date-time column holds.
std::string utc_now_text();
// `time` (UTC) in that form, to the microsecond (rounded down).
std::string utc_time_text(std::chrono::system_clock::time_point time);
// Whether `text` is a date-time in that form, naming a real calendar day and time of day.
bool is_date_time_text(std::string_view text) noexcept;

}  // namespace vemo_datastore
