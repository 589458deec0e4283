// SQL data stores: synchronous reads and writes of rows of declared tables, and the SQLite store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
struct QueryOptions {
  std::vector<std::string> columns{};     // the columns to read, in this order; empty: all, in table order
  std::optional<std::string> order_by{};  // rows of equal value keep their insertion order (reversed when descending)
  bool order_desc = false;
  std::optional<std::int64_t> limit{};  // at most this many rows; zero or more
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
  // those of `tables` that it does not hold yet. An existing table is left as it is.
  SQLiteDataStore(const std::string& path, const std::vector<TableSchema>& tables);
  ~SQLiteDataStore() override;
  SQLiteDataStore(const SQLiteDataStore&) = delete;
  SQLiteDataStore& operator=(const SQLiteDataStore&) = delete;

  // SQL statements run on the connection so far (table creation and transaction control included): a read is one,
  // a create of n > 1 rows n + 2.
  std::int64_t statements_executed() const;
  // Statements prepared so far; a statement whose SQL text was prepared before is taken from the cache.
  std::int64_t statements_prepared() const;

 protected:
  vemo_core::List _read(const TableSchema& table, const QueryFilter& filters, const QueryOptions& options) override;
  void _create(const TableSchema& table, const std::vector<vemo_core::Dict>& rows) override;
  std::int64_t _update(const TableSchema& table, const QueryFilter& filters,
                       const vemo_core::Dict& update_values) override;
  std::int64_t _remove(const TableSchema& table, const QueryFilter& filters) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vemo_datastore
