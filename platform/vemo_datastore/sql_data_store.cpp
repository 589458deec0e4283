/*
 * Checks row operations against a table description, turns them into SQL and runs them on one
 * SQLite connection. The public calls of the base store validate names and convert values, then
 * hand the result to the protected virtual operations. Each of those in the SQLite store builds a
 * SQL text and a list of pointers to its parameters, takes the mutex, trims the statement cache
 * and runs the text through a cached prepared statement. Rows come back in a compact cell table,
 * and the dict form of a read is made from that table. The parameter pointers refer to the
 * caller's dicts or to locals, so these must stay alive until the run ends.
 */
#include "vemo_datastore/sql_data_store.hpp"

#include <sqlite3.h>

#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/files.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_datastore {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

namespace {

// Rebuilds the conditions under the table's own column names with values converted to the column
// types. The operations below can then quote the names and bind the values without checking them
// again.
QueryFilter checked_filter(const TableSchema& table, const QueryFilter& filters) {
  QueryFilter out;
  for (const auto& [name, value] : filters.conditions) {
    const Column& column = table.key_column(name);
    out.conditions.set(Value(column.name), table.checked_value(column, value));
  }
  return out;
}

// The filter of a read, checked with the rest of what the read names.
QueryFilter checked_read(const TableSchema& table, const QueryFilter& filters, const QueryOptions& options) {
  QueryFilter checked = checked_filter(table, filters);
  // Looked up only for the error an unknown name raises; the result is dropped. Deferral positions
  // are not checked here, and `_read_table` skips those out of range.
  for (const std::string& name : options.columns) table.column(name);
  if (options.order_by) table.column(*options.order_by);
  if (options.limit && *options.limit < 0) {
    throw vemo_core::ValueError("The limit of a read must be zero or more, not " + std::to_string(*options.limit) +
                                ".");
  }
  return checked;
}

// The columns a read selects, in their order: all of the table's when it names none.
std::vector<const Column*> selected_columns(const TableSchema& table, const QueryOptions& options) {
  // The pointers refer to columns inside `table`, so the result must not outlive it.
  std::vector<const Column*> columns;
  if (options.columns.empty()) {
    for (const Column& c : table.columns()) columns.push_back(&c);
  } else {
    for (const std::string& name : options.columns) columns.push_back(&table.column(name));
  }
  return columns;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// RowTable

RowTable::RowTable(std::vector<const Column*> columns) {
  // `names_` and `types_` run in parallel, and the number of names is the row width by which cells
  // are addressed. With no columns the table reports zero rows.
  names_.reserve(columns.size());
  types_.reserve(columns.size());
  for (const Column* c : columns) {
    names_.push_back(c->name);
    types_.push_back(c->type);
  }
}

// A linear search that returns the first match, so a column selected twice is found at its earlier
// position.
std::optional<std::size_t> RowTable::column_index(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return i;
  }
  return std::nullopt;
}

// The stored kind and the column type together decide the result: an integer cell holding 3 reads
// as true in a boolean column, 3.0 in a float column and 3 in the others. An absent cell reads
// like NULL; only `stored` tells them apart.
Value RowTable::value(std::size_t row, std::size_t column) const {
  const Cell& c = cell(row, column);
  switch (c.kind) {
    case CellKind::Null:
    case CellKind::Absent:
      return Value();
    case CellKind::Integer:
      if (types_[column] == ColumnType::Boolean) return Value(c.integer != 0);
      if (types_[column] == ColumnType::Float) return Value(static_cast<double>(c.integer));
      return Value(c.integer);
    case CellKind::Float:
      return Value(c.real);
    case CellKind::Text:
      // For texts and bytes `integer` is the offset into `bytes_`. An empty text stored last has
      // an offset equal to the buffer's size, which `substr` accepts.
      return Value(std::string_view(bytes_).substr(static_cast<std::size_t>(c.integer), c.length));
    case CellKind::Bytes:
      return Value(vemo_core::Bytes(std::string_view(bytes_).substr(static_cast<std::size_t>(c.integer), c.length)));
  }
  return Value();
}

// The view points into `bytes_`, so a later append of text or bytes may invalidate it. Read such
// views once the table is filled.
std::optional<std::string_view> RowTable::text(std::size_t row, std::size_t column) const {
  const Cell& c = cell(row, column);
  if (c.kind != CellKind::Text) return std::nullopt;
  return std::string_view(bytes_).substr(static_cast<std::size_t>(c.integer), c.length);
}

List RowTable::to_records() const {
  // The column names become values once and serve as keys for each row, rather than being rebuilt
  // per cell.
  std::vector<Value> keys(names_.begin(), names_.end());
  List rows;
  rows.items().reserve(size());
  for (std::size_t r = 0; r < size(); ++r) {
    Dict row = Dict::with_capacity(names_.size());
    for (std::size_t c = 0; c < names_.size(); ++c) row.set(keys[c], value(r, c));
    rows.append(std::move(row));
  }
  return rows;
}

void RowTable::append_null() { cells_.emplace_back(); }

void RowTable::append_absent() { cells_.emplace_back().kind = CellKind::Absent; }

void RowTable::append_integer(std::int64_t value) {
  Cell& c = cells_.emplace_back();
  c.kind = CellKind::Integer;
  c.integer = value;
}

void RowTable::append_float(double value) {
  Cell& c = cells_.emplace_back();
  c.kind = CellKind::Float;
  c.real = value;
}

void RowTable::append_text(std::string_view value) { append_span(CellKind::Text, value); }

void RowTable::append_bytes(std::string_view value) { append_span(CellKind::Bytes, value); }

// The offset must be taken before the bytes are appended. With "abc" already in the buffer, adding
// "de" gives offset 3 and length 2, and the buffer becomes "abcde".
void RowTable::append_span(CellKind kind, std::string_view value) {
  Cell& c = cells_.emplace_back();
  c.kind = kind;
  c.integer = static_cast<std::int64_t>(bytes_.size());
  c.length = value.size();
  bytes_.append(value);
}

// A bool is stored as integer 1 or 0 and turns back into a bool only if its column is boolean.
void RowTable::append(const Value& value) {
  switch (value.kind()) {
    case vemo_core::Kind::None:
      return append_null();
    case vemo_core::Kind::Bool:
      return append_integer(value.as_bool() ? 1 : 0);
    case vemo_core::Kind::Int:
      return append_integer(value.as_int());
    case vemo_core::Kind::Float:
      return append_float(value.as_float());
    case vemo_core::Kind::Str:
      return append_text(value.as_str());
    case vemo_core::Kind::Bytes:
      return append_bytes(value.as_bytes().data);
    default:
      throw vemo_core::TypeError("A table cell cannot hold a " + vemo_core::type_name(value) + " value.");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// BaseSQLDataStore

List BaseSQLDataStore::read(const TableSchema& table, const QueryFilter& filters, const QueryOptions& options) {
  return _read(table, checked_read(table, filters, options), options);
}

RowTable BaseSQLDataStore::read_table(const TableSchema& table, const QueryFilter& filters,
                                      const QueryOptions& options) {
  return _read_table(table, checked_read(table, filters, options), options);
}

// Fallback for stores that implement only `_read`; the deferral has no effect on what is laid out
// here. A store that keeps this version must not build its `_read` on `_read_table`, or the two
// would call each other without end.
RowTable BaseSQLDataStore::_read_table(const TableSchema& table, const QueryFilter& filters,
                                       const QueryOptions& options) {
  const std::vector<const Column*> columns = selected_columns(table, options);
  RowTable out(columns);
  std::vector<Value> names;
  for (const Column* c : columns) names.emplace_back(c->name);
  for (const Value& row : _read(table, filters, options)) {
    for (const Value& name : names) out.append(row.as_dict().get(name));
  }
  return out;
}

List BaseSQLDataStore::create(const TableSchema& table, const Dict& row) {
  // Naming the vector type selects the overload for several rows, so a single row gets the same
  // checks and defaults.
  return create(table, std::vector<Dict>{row});
}

List BaseSQLDataStore::create(const TableSchema& table, const std::vector<Dict>& rows) {
  // All rows are checked and completed before the first one is inserted, so a bad value in the
  // last row stops the call with the database untouched.
  std::vector<Dict> complete;
  complete.reserve(rows.size());
  for (const Dict& row : rows) {
    // The loop over columns below would silently pass over a name the table lacks, so the given
    // names are checked first.
    for (const auto& entry : row) table.key_column(entry.first);
    Dict full = Dict::with_capacity(table.columns().size());
    for (const Column& column : table.columns()) {
      Value name(column.name);
      // `find` tells a missing column from one given as None: only the missing one takes the
      // default, which is made anew for each row.
      const Value* given = row.find(name);
      full.set(std::move(name), table.checked_value(column, given ? *given : column.default_value.make()));
    }
    complete.push_back(std::move(full));
  }
  List created;
  if (complete.empty()) return created;
  _create(table, complete);
  // The rows are moved out only after `_create` has returned, since it reads them through
  // pointers.
  for (Dict& row : complete) created.append(std::move(row));
  return created;
}

std::int64_t BaseSQLDataStore::update(const TableSchema& table, const QueryFilter& filters, const Dict& update_values) {
  // Without a value the statement would have an empty SET list, which is not valid SQL.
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
  // An empty filter yields a DELETE with no WHERE clause, which removes all rows of the table.
  return _remove(table, checked_filter(table, filters));
}

// ---------------------------------------------------------------------------------------------------------------
// SQLiteDataStore

namespace {

// Past this many distinct SQL texts the cache starts afresh, so that generated queries cannot grow it without end.
constexpr std::size_t MAX_CACHED_STATEMENTS = 256;
constexpr int BUSY_TIMEOUT_MS = 5000;

// Doubling an inner quote keeps the name one identifier: a"b becomes "a""b". Keywords and names
// with spaces work for the same reason.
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
  // Tried in order: a table with a column named rowid gets `_rowid_`, while one that hides only
  // `oid` still gets `rowid`. The returned view refers to a string literal, so it stays valid.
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
    // SQLite accepts NULL in most primary key columns unless told otherwise, so key columns get
    // NOT NULL even when declared nullable.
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
  // A flag is needed because `params` cannot show whether a condition was written: it may already
  // hold SET values, and a None condition adds nothing to it.
  bool first = true;
  for (const auto& [name, value] : filters.conditions) {
    sql += first ? " WHERE " : " AND ";
    first = false;
    append_identifier(sql, name.as_str());
    // In SQL `= NULL` matches no row, so None becomes IS NULL and takes no parameter. Conditions
    // a: 1 and b: None give WHERE "a" = ? AND "b" IS NULL with one parameter.
    if (value.is_none()) {
      sql += " IS NULL";
    } else {
      sql += " = ?";
      params.push_back(&value);
    }
  }
}

}  // namespace

// The connection, its statement cache and the counters, all guarded by `mutex`. The members take
// no lock themselves; the store's operations hold it while they use them.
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
    // Statements are finalized before the connection closes, because `sqlite3_close_v2` keeps a
    // connection alive while it still has unfinalized statements. It accepts a null handle, as
    // left when opening failed for lack of memory.
    for (auto& entry : statements) sqlite3_finalize(entry.second);
    sqlite3_close_v2(db);
  }

  // SQLite's message describes the latest call on the connection, so this must run before any
  // other call on it.
  [[noreturn]] void fail() const { throw vemo_core::OSError("SQLite error: " + std::string(sqlite3_errmsg(db))); }

  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long. A failed
    // preparation leaves `statement` null, so there is nothing to finalize, and it is not counted.
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
      fail();
    }
    ++prepared;
    return statement;
  }

  // The cache owns the returned statement, so callers must not finalize it. Equal SQL texts share
  // one statement, hence two runs of the same text must not overlap.
  sqlite3_stmt* cached(const std::string& sql) {
    auto found = statements.find(sql);
    if (found != statements.end()) return found->second;
    sqlite3_stmt* statement = prepare(sql);
    statements.emplace(sql, statement);
    return statement;
  }

  // Called at the start of an operation, when no statement of the cache is running.
  void trim_cache() {
    // Checked only between operations, so the cache can pass the limit a little: with 255 entries,
    // a batch create may add BEGIN, INSERT and COMMIT and leave 258. The next operation then
    // empties it.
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
      // SQLite numbers parameters from 1, so `params[0]` goes to index 1. The order of `params`
      // must follow that of the question marks in the SQL.
      for (std::size_t i = 0; i < params.size(); ++i) bind(static_cast<int>(i + 1), *params[i]);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() {
      // The reset makes the statement ready for its next use and ends a read that stopped early.
      // Its result repeats the error of the last step, which `step` has already thrown. Clearing
      // the bindings drops the pointers to the caller's texts.
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }

    // Whether a row is ready; false when the statement is done.
    bool step() {
      // Counts the run once, at its first step, however many rows it yields.
      if (!started_) {
        started_ = true;
        ++state_.executed;
      }
      int rc = sqlite3_step(statement_);
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      state_.fail();
    }
    // Steps until the statement is done, for statements whose rows, if they give any, are not
    // needed.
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
          // SQLITE_STATIC tells SQLite not to copy the text, so it reads the caller's string
          // directly during the run.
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
      // The message is copied before finalizing, since later calls on the connection may overwrite
      // it.
      std::string message = sqlite3_errmsg(db);
      sqlite3_finalize(statement);
      throw vemo_core::OSError("SQLite error: " + message);
    }
    sqlite3_finalize(statement);
  }
};

SQLiteDataStore::SQLiteDataStore(const std::string& path, const std::vector<TableSchema>& tables)
    : state_(std::make_unique<State>()) {
  // `c_str()` would end at the first NUL, and SQLite would open a file under a shortened name.
  vemo_core::refuse_embedded_nul(path);
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;  // the store's mutex serialises
  // SQLite usually sets the handle even when opening fails, and it carries the message. `state_`
  // already owns it, so a throw from here on still closes it.
  if (sqlite3_open_v2(path.c_str(), &state_->db, flags, nullptr) != SQLITE_OK) {
    if (!state_->db) throw vemo_core::OSError("SQLite error: out of memory");
    throw vemo_core::OSError("SQLite error: " + std::string(sqlite3_errmsg(state_->db)) + " (" +
                             vemo_core::quote_text(path) + ")");
  }
  // Set before the first statements, so that these too can wait for another connection's lock.
  sqlite3_busy_timeout(state_->db, BUSY_TIMEOUT_MS);
  // An in-memory database answers "memory" and stays as it is.
  state_->run_once("PRAGMA journal_mode=WAL");
  state_->run_once("PRAGMA synchronous=NORMAL");
  for (const TableSchema& table : tables) state_->run_once(create_table_sql(table));
}

// Defined here because `unique_ptr` needs the complete `State` to delete it, and the header only
// declares that type.
SQLiteDataStore::~SQLiteDataStore() = default;

std::int64_t SQLiteDataStore::statements_executed() const {
  // The counter is a plain integer changed under this mutex, so reading it takes the lock too.
  std::lock_guard lock(state_->mutex);
  return state_->executed;
}

std::int64_t SQLiteDataStore::statements_prepared() const {
  std::lock_guard lock(state_->mutex);
  return state_->prepared;
}

List SQLiteDataStore::_read(const TableSchema& table, const QueryFilter& filters, const QueryOptions& options) {
  QueryOptions every_cell = options;
  // A dict could not show that a cell was left out, as it would appear as None. The deferral is
  // therefore dropped and each cell stored.
  every_cell.deferral.reset();
  return _read_table(table, filters, every_cell).to_records();
}

RowTable SQLiteDataStore::_read_table(const TableSchema& table, const QueryFilter& filters,
                                      const QueryOptions& options) {
  const std::vector<const Column*> columns = selected_columns(table, options);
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
    // The row number follows the same direction as the column, so a descending read is the exact
    // reverse: rows 1 and 2 with equal values come as 1, 2 ascending and 2, 1 descending.
    if (std::string_view rowid = rowid_name(table); !rowid.empty()) {
      sql += ", ";
      sql += rowid;
      sql += direction;
    }
  }
  // Declared outside the `if` because `params` keeps a pointer to it until the run below is over.
  Value limit;
  if (options.limit) {
    limit = Value(*options.limit);
    sql += " LIMIT ?";
    params.push_back(&limit);
  }

  RowTable rows(columns);
  const int count = static_cast<int>(columns.size());
  // One flag per selected column. Positions past the selection are ignored and repeated ones do no
  // harm.
  std::vector<char> deferred(columns.size(), 0);
  if (options.deferral) {
    for (std::size_t c : options.deferral->columns) {
      if (c < deferred.size()) deferred[c] = 1;
    }
  }
  // The statement's current row, for the deferral's decision.
  class Arriving final : public ArrivingRow {
   public:
    explicit Arriving(sqlite3_stmt* statement) : statement_(statement) {}
    std::optional<std::string_view> text(std::size_t column) const override {
      const int i = static_cast<int>(column);
      // The type is asked first because reading a cell as text may convert it, after which
      // SQLite's type answer is no longer defined. The view holds until the next step.
      if (sqlite3_column_type(statement_, i) != SQLITE_TEXT) return std::nullopt;
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, i));
      return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, i)));
    }

   private:
    sqlite3_stmt* statement_;
  };
  // Taken before `run` is created, so `run` is destroyed first and resets the statement while the
  // mutex is still held. The `keep` callback also runs under this lock and must not call the same
  // store, as the mutex is not recursive.
  std::lock_guard lock(state_->mutex);
  state_->trim_cache();
  State::Run run(*state_, sql, params);
  sqlite3_stmt* statement = run.statement();
  const Arriving arriving(statement);
  while (run.step()) {
    // `keep` is asked once per row, before any cell is copied. If it refuses a row and the
    // deferral lists column 2, that cell becomes absent and the other cells are stored as usual.
    const bool keep_all = !options.deferral || options.deferral->keep(arriving);
    for (int i = 0; i < count; ++i) {
      if (!keep_all && deferred[static_cast<std::size_t>(i)]) {
        rows.append_absent();
        continue;
      }
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_NULL:
          rows.append_null();
          break;
        case SQLITE_INTEGER:
          rows.append_integer(sqlite3_column_int64(statement, i));
          break;
        case SQLITE_FLOAT:
          rows.append_float(sqlite3_column_double(statement, i));
          break;
        case SQLITE_TEXT: {
          // The text is fetched before its length, so that the byte count belongs to the UTF-8
          // form. `append_text` copies it, since the pointer expires at the next step.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
          rows.append_text(std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))));
          break;
        }
        default: {
          // Only blobs are left here. SQLite returns a null pointer for a blob of length zero,
          // which is stored as empty bytes.
          const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, i));
          const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, i));
          rows.append_bytes(data ? std::string_view(data, size) : std::string_view());
        }
      }
    }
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

  // Stands in for a column a row does not hold, so that it is bound as NULL.
  const Value none;
  std::lock_guard lock(state_->mutex);
  state_->trim_cache();
  // One row is a transaction of its own; several share one, so that a failing row undoes the others.
  bool batch = rows.size() > 1;
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
  // between rows. It stands outside the `try` because a failed BEGIN leaves no transaction to
  // undo.
  if (batch) State::Run(*state_, "BEGIN IMMEDIATE").finish();
  try {
    std::vector<const Value*> params(names.size());
    for (const Dict& row : rows) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        const Value* value = row.find(names[i]);
        params[i] = value ? value : &none;
      }
      // The temporary run ends with this statement, which resets the INSERT before the next row
      // binds to it and before COMMIT.
      State::Run(*state_, sql, params).finish();
    }
    // Inside the `try`, because a COMMIT that fails, for instance on a busy database, can leave
    // the transaction open and in need of a rollback.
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
    // Rethrows the failure that led here, even if the rollback failed as well.
    throw;
  }
}

std::int64_t SQLiteDataStore::_update(const TableSchema& table, const QueryFilter& filters, const Dict& update_values) {
  std::string sql = "UPDATE ";
  append_identifier(sql, table.name());
  sql += " SET ";
  std::vector<const Value*> params;
  for (const auto& [name, value] : update_values) {
    // Each assignment adds a parameter, None included (it sets NULL), so an empty `params` marks
    // the first one. The filter's values are added after these, matching the order in the SQL: SET
    // "a" = ? WHERE "b" = ? takes a's value, then b's.
    if (!params.empty()) sql += ", ";
    append_identifier(sql, name.as_str());
    sql += " = ?";
    params.push_back(&value);
  }
  append_where(sql, filters, params);
  std::lock_guard lock(state_->mutex);
  state_->trim_cache();
  State::Run(*state_, sql, params).finish();
  // Read while the lock is still held, because the count belongs to the connection and another
  // thread's write would replace it. SQLite counts matched rows, including those whose values stay
  // the same.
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
  // Like the count of an update, this must be read before the lock is released.
  return sqlite3_changes64(state_->db);
}

}  // namespace vemo_datastore
