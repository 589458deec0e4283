#include "vemo_datastore/sql_data_store.hpp"

#include <sqlite3.h>

#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_datastore {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

namespace {

QueryFilter checked_filter(const TableSchema& table, const QueryFilter& filters) {
  QueryFilter out;
  for (const auto& [name, value] : filters.conditions) {
    const Column& column = table.key_column(name);
    out.conditions.set(Value(column.name), table.checked_value(column, value));
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// BaseSQLDataStore

List BaseSQLDataStore::read(const TableSchema& table, const QueryFilter& filters, const QueryOptions& options) {
  QueryFilter checked = checked_filter(table, filters);
  for (const std::string& name : options.columns) table.column(name);
  if (options.order_by) table.column(*options.order_by);
  if (options.limit && *options.limit < 0) {
    throw vemo_core::ValueError("The limit of a read must be zero or more, not " + std::to_string(*options.limit) +
                                ".");
  }
  return _read(table, checked, options);
}

List BaseSQLDataStore::create(const TableSchema& table, const Dict& row) {
  return create(table, std::vector<Dict>{row});
}

List BaseSQLDataStore::create(const TableSchema& table, const std::vector<Dict>& rows) {
  std::vector<Dict> complete;
  complete.reserve(rows.size());
  for (const Dict& row : rows) {
    for (const auto& entry : row) table.key_column(entry.first);
    Dict full;
    for (const Column& column : table.columns()) {
      Value name(column.name);
      const Value* given = row.find(name);
      full.set(std::move(name), table.checked_value(column, given ? *given : column.default_value.make()));
    }
    complete.push_back(std::move(full));
  }
  List created;
  if (complete.empty()) return created;
  _create(table, complete);
  for (Dict& row : complete) created.append(std::move(row));
  return created;
}

std::int64_t BaseSQLDataStore::update(const TableSchema& table, const QueryFilter& filters, const Dict& update_values) {
  if (update_values.empty()) {
    throw vemo_core::ValueError("An update of table " + vemo_core::quote_text(table.name()) +
                                " needs at least one value to set.");
  }
  QueryFilter checked = checked_filter(table, filters);
  Dict values;
  for (const auto& [name, value] : update_values) {
    const Column& column = table.key_column(name);
    values.set(Value(column.name), table.checked_value(column, value));
  }
  return _update(table, checked, values);
}

std::int64_t BaseSQLDataStore::remove(const TableSchema& table, const QueryFilter& filters) {
  return _remove(table, checked_filter(table, filters));
}

// ---------------------------------------------------------------------------------------------------------------
// SQLiteDataStore

namespace {

// Past this many distinct SQL texts the cache starts afresh, so that generated queries cannot grow it without end.
constexpr std::size_t MAX_CACHED_STATEMENTS = 256;
constexpr int BUSY_TIMEOUT_MS = 5000;

void append_identifier(std::string& sql, std::string_view name) {
  sql += '"';
  for (char c : name) {
    if (c == '"') sql += '"';
    sql += c;
  }
  sql += '"';
}

std::string_view sql_type(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
    case ColumnType::Boolean:
      return "INTEGER";
    case ColumnType::Float:
      return "REAL";
    case ColumnType::Text:
    case ColumnType::DateTime:
    case ColumnType::Json:
      return "TEXT";
  }
  return "TEXT";
}

// The name under which SQLite shows the row's insertion number: a column of the table may hide one of its three
// names. Empty when all three are hidden; such a table orders ties as SQLite finds them. (A table whose primary key
// is one INTEGER column makes that column the row number, so its ties follow the key.)
std::string_view rowid_name(const TableSchema& table) {
  for (std::string_view candidate : {"rowid", "_rowid_", "oid"}) {
    bool hidden = false;
    for (const Column& c : table.columns()) hidden = hidden || same_sql_name(c.name, candidate);
    if (!hidden) return candidate;
  }
  return {};
}

std::string create_table_sql(const TableSchema& table) {
  std::string sql = "CREATE TABLE IF NOT EXISTS ";
  append_identifier(sql, table.name());
  sql += " (";
  std::vector<const Column*> key;
  for (const Column& c : table.columns()) {
    if (&c != &table.columns().front()) sql += ", ";
    append_identifier(sql, c.name);
    sql += ' ';
    sql += sql_type(c.type);
    if (c.primary_key || !c.nullable) sql += " NOT NULL";
    if (c.primary_key) key.push_back(&c);
  }
  if (!key.empty()) {
    sql += ", PRIMARY KEY (";
    for (const Column* c : key) {
      if (c != key.front()) sql += ", ";
      append_identifier(sql, c->name);
    }
    sql += ')';
  }
  sql += ')';
  return sql;
}

// Appends the WHERE clause of checked `filters`, whose values stay alive for as long as `params` is used.
void append_where(std::string& sql, const QueryFilter& filters, std::vector<const Value*>& params) {
  bool first = true;
  for (const auto& [name, value] : filters.conditions) {
    sql += first ? " WHERE " : " AND ";
    first = false;
    append_identifier(sql, name.as_str());
    if (value.is_none()) {
      sql += " IS NULL";
    } else {
      sql += " = ?";
      params.push_back(&value);
    }
  }
}

Value column_value(sqlite3_stmt* statement, int i, ColumnType type) {
  switch (sqlite3_column_type(statement, i)) {
    case SQLITE_NULL:
      return Value();
    case SQLITE_INTEGER: {
      sqlite3_int64 n = sqlite3_column_int64(statement, i);
      if (type == ColumnType::Boolean) return Value(n != 0);
      if (type == ColumnType::Float) return Value(static_cast<double>(n));
      return Value(static_cast<std::int64_t>(n));
    }
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(statement, i));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      return Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))));
    }
    default: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, i));
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, i));
      return Value(vemo_core::Bytes(std::string(data ? data : "", size)));
    }
  }
}

}  // namespace

struct SQLiteDataStore::State {
  sqlite3* db = nullptr;
  mutable std::mutex mutex;
  std::unordered_map<std::string, sqlite3_stmt*> statements;
  std::int64_t executed = 0;
  std::int64_t prepared = 0;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    for (auto& entry : statements) sqlite3_finalize(entry.second);
    sqlite3_close_v2(db);
  }

  [[noreturn]] void fail() const { throw vemo_core::OSError("SQLite error: " + std::string(sqlite3_errmsg(db))); }

  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
      fail();
    }
    ++prepared;
    return statement;
  }

  sqlite3_stmt* cached(const std::string& sql) {
    auto found = statements.find(sql);
    if (found != statements.end()) return found->second;
    sqlite3_stmt* statement = prepare(sql);
    statements.emplace(sql, statement);
    return statement;
  }

  // Called at the start of an operation, when no statement of the cache is running.
  void trim_cache() {
    if (statements.size() < MAX_CACHED_STATEMENTS) return;
    for (auto& entry : statements) sqlite3_finalize(entry.second);
    statements.clear();
  }

  // One run of a cached statement with its parameters bound; `step` walks its rows. The statement is reset and its
  // parameters released however the run ends. Texts are bound without copying: `params` must outlive the run.
  class Run {
   public:
    Run(State& state, const std::string& sql, const std::vector<const Value*>& params = {})
        : state_(state), statement_(state.cached(sql)) {
      for (std::size_t i = 0; i < params.size(); ++i) bind(static_cast<int>(i + 1), *params[i]);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }

    // Whether a row is ready; false when the statement is done.
    bool step() {
      if (!started_) {
        started_ = true;
        ++state_.executed;
      }
      int rc = sqlite3_step(statement_);
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      state_.fail();
    }
    void finish() {
      while (step()) {
      }
    }
    sqlite3_stmt* statement() const noexcept { return statement_; }

   private:
    void bind(int index, const Value& value) {
      int rc = SQLITE_OK;
      switch (value.kind()) {
        case vemo_core::Kind::None:
          rc = sqlite3_bind_null(statement_, index);
          break;
        case vemo_core::Kind::Bool:
          rc = sqlite3_bind_int64(statement_, index, value.as_bool() ? 1 : 0);
          break;
        case vemo_core::Kind::Int:
          rc = sqlite3_bind_int64(statement_, index, value.as_int());
          break;
        case vemo_core::Kind::Float:
          rc = sqlite3_bind_double(statement_, index, value.as_float());
          break;
        case vemo_core::Kind::Str: {
          const std::string& text = value.as_str();
          rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
          break;
        }
        default:
          // Checked values are scalars; anything else is a store implementation fault.
          throw vemo_core::TypeError("SQLite cannot store a " + vemo_core::type_name(value) + " value.");
      }
      if (rc != SQLITE_OK) state_.fail();
    }

    State& state_;
    sqlite3_stmt* statement_;
    bool started_ = false;
  };

  // Runs a statement that is not worth keeping (table creation, settings) to its end.
  void run_once(const std::string& sql) {
    sqlite3_stmt* statement = prepare(sql);
    ++executed;
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) {
      std::string message = sqlite3_errmsg(db);
      sqlite3_finalize(statement);
      throw vemo_core::OSError("SQLite error: " + message);
    }
    sqlite3_finalize(statement);
  }
};

SQLiteDataStore::SQLiteDataStore(const std::string& path, const std::vector<TableSchema>& tables)
    : state_(std::make_unique<State>()) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;  // the store's mutex serialises
  if (sqlite3_open_v2(path.c_str(), &state_->db, flags, nullptr) != SQLITE_OK) {
    if (!state_->db) throw vemo_core::OSError("SQLite error: out of memory");
    throw vemo_core::OSError("SQLite error: " + std::string(sqlite3_errmsg(state_->db)) + " (" +
                             vemo_core::quote_text(path) + ")");
  }
  sqlite3_busy_timeout(state_->db, BUSY_TIMEOUT_MS);
  // An in-memory database answers "memory" and stays as it is.
  state_->run_once("PRAGMA journal_mode=WAL");
  state_->run_once("PRAGMA synchronous=NORMAL");
  for (const TableSchema& table : tables) state_->run_once(create_table_sql(table));
}

SQLiteDataStore::~SQLiteDataStore() = default;

std::int64_t SQLiteDataStore::statements_executed() const {
  std::lock_guard lock(state_->mutex);
  return state_->executed;
}

std::int64_t SQLiteDataStore::statements_prepared() const {
  std::lock_guard lock(state_->mutex);
  return state_->prepared;
}

List SQLiteDataStore::_read(const TableSchema& table, const QueryFilter& filters, const QueryOptions& options) {
  std::vector<const Column*> columns;
  if (options.columns.empty()) {
    for (const Column& c : table.columns()) columns.push_back(&c);
  } else {
    for (const std::string& name : options.columns) columns.push_back(&table.column(name));
  }
  std::string sql = "SELECT ";
  for (const Column* c : columns) {
    if (c != columns.front()) sql += ", ";
    append_identifier(sql, c->name);
  }
  sql += " FROM ";
  append_identifier(sql, table.name());
  std::vector<const Value*> params;
  append_where(sql, filters, params);
  if (options.order_by) {
    std::string_view direction = options.order_desc ? " DESC" : " ASC";
    sql += " ORDER BY ";
    append_identifier(sql, table.column(*options.order_by).name);
    sql += direction;
    if (std::string_view rowid = rowid_name(table); !rowid.empty()) {
      sql += ", ";
      sql += rowid;
      sql += direction;
    }
  }
  Value limit;
  if (options.limit) {
    limit = Value(*options.limit);
    sql += " LIMIT ?";
    params.push_back(&limit);
  }

  std::vector<Value> names;
  names.reserve(columns.size());
  for (const Column* c : columns) names.emplace_back(c->name);
  List rows;
  std::lock_guard lock(state_->mutex);
  state_->trim_cache();
  State::Run run(*state_, sql, params);
  while (run.step()) {
    Dict row;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      row.set(names[i], column_value(run.statement(), static_cast<int>(i), columns[i]->type));
    }
    rows.append(std::move(row));
  }
  return rows;
}

void SQLiteDataStore::_create(const TableSchema& table, const std::vector<Dict>& rows) {
  std::string sql = "INSERT INTO ";
  append_identifier(sql, table.name());
  sql += " (";
  std::string placeholders;
  std::vector<Value> names;
  for (const Column& c : table.columns()) {
    if (!names.empty()) {
      sql += ", ";
      placeholders += ", ";
    }
    append_identifier(sql, c.name);
    placeholders += '?';
    names.emplace_back(c.name);
  }
  sql += ") VALUES (" + placeholders + ")";

  const Value none;
  std::lock_guard lock(state_->mutex);
  state_->trim_cache();
  // One row is a transaction of its own; several share one, so that a failing row undoes the others.
  bool batch = rows.size() > 1;
  if (batch) State::Run(*state_, "BEGIN IMMEDIATE").finish();
  try {
    std::vector<const Value*> params(names.size());
    for (const Dict& row : rows) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        const Value* value = row.find(names[i]);
        params[i] = value ? value : &none;
      }
      State::Run(*state_, sql, params).finish();
    }
    if (batch) State::Run(*state_, "COMMIT").finish();
  } catch (...) {
    // SQLite ends the transaction itself after some failures (a full disk, for one).
    if (batch && !sqlite3_get_autocommit(state_->db)) {
      try {
        State::Run(*state_, "ROLLBACK").finish();
      } catch (const vemo_core::OSError&) {
        // The original failure is the one worth reporting.
      }
    }
    throw;
  }
}

std::int64_t SQLiteDataStore::_update(const TableSchema& table, const QueryFilter& filters, const Dict& update_values) {
  std::string sql = "UPDATE ";
  append_identifier(sql, table.name());
  sql += " SET ";
  std::vector<const Value*> params;
  for (const auto& [name, value] : update_values) {
    if (!params.empty()) sql += ", ";
    append_identifier(sql, name.as_str());
    sql += " = ?";
    params.push_back(&value);
  }
  append_where(sql, filters, params);
  std::lock_guard lock(state_->mutex);
  state_->trim_cache();
  State::Run(*state_, sql, params).finish();
  return sqlite3_changes64(state_->db);
}

std::int64_t SQLiteDataStore::_remove(const TableSchema& table, const QueryFilter& filters) {
  std::string sql = "DELETE FROM ";
  append_identifier(sql, table.name());
  std::vector<const Value*> params;
  append_where(sql, filters, params);
  std::lock_guard lock(state_->mutex);
  state_->trim_cache();
  State::Run(*state_, sql, params).finish();
  return sqlite3_changes64(state_->db);
}

}  // namespace vemo_datastore
