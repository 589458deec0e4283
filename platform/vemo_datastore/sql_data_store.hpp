// SQL data stores: synchronous reads and writes of rows of declared tables, and the SQLite store.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/value.hpp"
#include "vemo_datastore/table_schema.hpp"

namespace vemo_datastore {

// Equality conditions, all of which a row must meet: column name → value. A condition with None matches NULL. No
// conditions match every row.
struct QueryFilter {
  vemo_core::Dict conditions{};
};

// How a read shapes its rows. Without `order_by` rows come in the order the database finds them.
// A row of a read as it arrives, before its cells are stored: its texts, valid during the call only.
class ArrivingRow {
 public:
  // The cell's text; nullopt for a cell that holds no text (NULL, a number, bytes).
  virtual std::optional<std::string_view> text(std::size_t column) const = 0;

 protected:
  ~ArrivingRow() = default;
};

// Cells a `read_table` may leave unstored: those of `columns` (positions among the selected columns) in each row
// that `keep` refuses when the row arrives. A caller that reads a few rows out of many by what their other cells
// hold (a walk along parent links) saves copying the rest. Stores that cannot decide row by row store every cell.
struct CellDeferral {
  std::vector<std::size_t> columns;
  std::function<bool(const ArrivingRow&)> keep;
};

struct QueryOptions {
  std::vector<std::string> columns{};     // the columns to read, in this order; empty: all, in table order
  std::optional<std::string> order_by{};  // rows of equal value keep their insertion order (reversed when descending)
  bool order_desc = false;
  std::optional<std::int64_t> limit{};  // at most this many rows; zero or more
  std::optional<CellDeferral> deferral{};  // `read_table` only
};

// The rows of a read as one table: the selected columns once, then the cells of every row in column order. A cell
// keeps its bytes in the table's one buffer and becomes a value only when asked for, so a read of many rows costs no
// allocation per row or cell; `to_records` gives the rows as `read` gives them.
class RowTable {
 public:
  RowTable() = default;
  // An empty table of `columns`, whose types decide how their cells read back.
  explicit RowTable(std::vector<const Column*> columns);

  // Rows so far.
  std::size_t size() const noexcept { return names_.empty() ? 0 : cells_.size() / names_.size(); }
  bool empty() const noexcept { return cells_.empty(); }
  const std::vector<std::string>& columns() const noexcept { return names_; }
  // The position of the column named exactly `name`, or nullopt.
  std::optional<std::size_t> column_index(std::string_view name) const noexcept;

  // The cell as `read` gives it: None, a text, bytes, or a number read by the column's type (0/1 as a bool in a
  // boolean column, an integer as a float in a float column).
  vemo_core::Value value(std::size_t row, std::size_t column) const;
  // The cell's text, without a copy; nullopt for a cell that holds no text (NULL, a number, bytes).
  std::optional<std::string_view> text(std::size_t row, std::size_t column) const;
  // False for a cell a `CellDeferral` left unstored (it reads as None).
  bool stored(std::size_t row, std::size_t column) const { return cell(row, column).kind != CellKind::Absent; }
  // Every row as a dict from column name to value, in column order.
  vemo_core::List to_records() const;

  // For stores: the next cell, row after row, each row's cells in column order.
  void append_null();
  void append_absent();  // a cell left unstored
  void append_integer(std::int64_t value);
  void append_float(double value);
  void append_text(std::string_view value);
  void append_bytes(std::string_view value);
  // A value of a kind the cells hold (None, bool, int, float, str, bytes); `TypeError` for another kind.
  void append(const vemo_core::Value& value);

 private:
  enum class CellKind : unsigned char { Null, Integer, Float, Text, Bytes, Absent };
  struct Cell {
    CellKind kind = CellKind::Null;
    std::size_t length = 0;  // of a text or bytes
    union {
      std::int64_t integer = 0;  // an integer, or the offset of a text or bytes in `bytes_`
      double real;
    };
  };
  const Cell& cell(std::size_t row, std::size_t column) const { return cells_[row * names_.size() + column]; }
  void append_span(CellKind kind, std::string_view value);

  std::vector<std::string> names_;
  std::vector<ColumnType> types_;
  std::vector<Cell> cells_;
  std::string bytes_;
};

// A store of rows in SQL tables. Every operation is synchronous and runs on the calling thread.
//
// The public operations check what they are given against the table description before anything reaches the
// database: a column name the table does not have is a `ValueError` "Unknown column 'x' for table 'messages'.", a
// value of the wrong kind a `TypeError` (see `TableSchema::checked_value`). A store implements the protected
// operations, which receive only the table's own column names and values converted to their column types.
class BaseSQLDataStore {
 public:
  virtual ~BaseSQLDataStore() = default;

  // The rows that match `filters`, each a Dict from column name to value in the order of the selected columns.
  vemo_core::List read(const TableSchema& table, const QueryFilter& filters = {}, const QueryOptions& options = {});
  // The same rows as a table, with the same checks: for reads of many rows, which then cost no mapping per row.
  RowTable read_table(const TableSchema& table, const QueryFilter& filters = {}, const QueryOptions& options = {});
  // Inserts rows given as column name → value. A column a row leaves out gets its default (a factory default is
  // called for each row); a column given, even as None, keeps the given value. Several rows are inserted together
  // or not at all. Returns the rows as inserted, every column filled in, in table order.
  vemo_core::List create(const TableSchema& table, const vemo_core::Dict& row);
  vemo_core::List create(const TableSchema& table, const std::vector<vemo_core::Dict>& rows);
  // Sets `update_values` (at least one) on the rows that match `filters`; returns how many rows matched.
  std::int64_t update(const TableSchema& table, const QueryFilter& filters, const vemo_core::Dict& update_values);
  // Deletes the rows that match `filters`; returns how many there were.
  std::int64_t remove(const TableSchema& table, const QueryFilter& filters);

 protected:
  virtual vemo_core::List _read(const TableSchema& table, const QueryFilter& filters, const QueryOptions& options) = 0;
  // By default the rows of `_read` laid out as a table; a store that can fill the table directly overrides it.
  virtual RowTable _read_table(const TableSchema& table, const QueryFilter& filters, const QueryOptions& options);
  // Each row holds every column of the table, in table order.
  virtual void _create(const TableSchema& table, const std::vector<vemo_core::Dict>& rows) = 0;
  virtual std::int64_t _update(const TableSchema& table, const QueryFilter& filters,
                               const vemo_core::Dict& update_values) = 0;
  virtual std::int64_t _remove(const TableSchema& table, const QueryFilter& filters) = 0;
};

// A store on one SQLite database, a file or a private in-memory database.
//
// Column types map to SQLite's: text, date-time and JSON columns to TEXT, integers to INTEGER, floats to REAL,
// booleans to INTEGER 0/1 (read back as bools). Date-times are kept as the UTC texts "YYYY-MM-DD HH:MM:SS.ffffff"
// and read back as those texts. Defaults live in the table descriptions, not in the tables: the created tables have
// no DEFAULT clause, no index beyond the primary key and no foreign key.
//
// Every value reaches SQLite as a bound parameter and every name as a quoted identifier. Prepared statements are
// kept per SQL text, so a repeated read costs one SELECT and no new preparation. A database file is put in WAL mode
// (readers in other connections do not wait for a writer) with synchronous=NORMAL: a power cut may lose the last
// transactions, never the file. A locked database is waited for up to five seconds.
//
// Thread-safe: the store has one connection and runs one operation at a time on it, under a mutex.
//
// SQLite's failures, constraint violations among them (a primary key taken twice, NULL in a NOT NULL column), are
// `OSError` "SQLite error: <SQLite's message>"; a failed multi-row create leaves the table as it was.
class SQLiteDataStore : public BaseSQLDataStore {
 public:
  // Opens the database at `path` (":memory:" for an in-memory one), creating the file when missing, and creates
  // those of `tables` that it does not hold yet. An existing table is left as it is. A path holding a NUL byte is
  // a `ValueError` "embedded null byte", before anything is opened.
  SQLiteDataStore(const std::string& path, const std::vector<TableSchema>& tables);
  ~SQLiteDataStore() override;
  SQLiteDataStore(const SQLiteDataStore&) = delete;
  SQLiteDataStore& operator=(const SQLiteDataStore&) = delete;

  // SQL statements run on the connection so far (table creation and transaction control included): a read (either
  // form) is one, a create of n > 1 rows n + 2.
  std::int64_t statements_executed() const;
  // Statements prepared so far; a statement whose SQL text was prepared before is taken from the cache.
  std::int64_t statements_prepared() const;

 protected:
  vemo_core::List _read(const TableSchema& table, const QueryFilter& filters, const QueryOptions& options) override;
  RowTable _read_table(const TableSchema& table, const QueryFilter& filters, const QueryOptions& options) override;
  void _create(const TableSchema& table, const std::vector<vemo_core::Dict>& rows) override;
  std::int64_t _update(const TableSchema& table, const QueryFilter& filters,
                       const vemo_core::Dict& update_values) override;
  std::int64_t _remove(const TableSchema& table, const QueryFilter& filters) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vemo_datastore
