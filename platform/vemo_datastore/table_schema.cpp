/*
 * Checks table descriptions as they are built, checks column names and values against them, and
 * writes and recognizes the text form of UTC times. A schema validates its names once, in the
 * constructor; later lookups all pass through `find`, and `column` shares the error text of
 * `key_column`. `checked_value` then fits a value to its column, relying on `is_date_time_text`
 * for times, which accepts the form `utc_time_text` writes. Every kind of default is held as one
 * callable that `make` runs on demand.
 */
#include "vemo_datastore/table_schema.hpp"

#include <cstdio>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/uuid.hpp"

namespace vemo_datastore {

namespace {

// Changes A to Z only and ignores the locale, so other bytes, including those of UTF-8 letters,
// pass through as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view accepted_values(ColumnType type) {
  switch (type) {
    case ColumnType::Text:
      return "str values";
    case ColumnType::Integer:
      return "int values";
    case ColumnType::Float:
      return "float values";
    case ColumnType::Boolean:
      return "bool values";
    case ColumnType::DateTime:
      return "date-time texts 'YYYY-MM-DD HH:MM:SS.ffffff'";
    case ColumnType::Json:
      return "JSON texts";
  }
  return "values";
}

// The number held by `count` decimal digits at `text[pos]`, or -1 when one of them is not a digit.
int digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  // There is no bounds check: the caller must make sure that `pos + count` lies within the text.
  // With at most six digits the result fits an int; "07" gives 0 and then 0 * 10 + 7 = 7.
  int n = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

bool same_sql_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

ColumnDefault ColumnDefault::constant(vemo_core::Value value) {
  // Wrapping the constant as a factory leaves `make` one case to handle. It also means that a
  // constant None is not `empty()`, though both give None.
  return factory([value = std::move(value)] { return value; });
}

ColumnDefault ColumnDefault::factory(std::function<vemo_core::Value()> make) {
  ColumnDefault d;
  d.make_ = std::move(make);
  return d;
}

ColumnDefault ColumnDefault::utc_now() {
  return factory([] { return vemo_core::Value(utc_now_text()); });
}

ColumnDefault ColumnDefault::uuid4() {
  return factory([] { return vemo_core::Value(vemo_core::uuid4()); });
}

// Calling an empty `std::function` would throw, so an unset default is caught here and gives None.
vemo_core::Value ColumnDefault::make() const { return make_ ? make_() : vemo_core::Value(); }

TableSchema::TableSchema(std::string name, std::vector<Column> columns)
    : name_(std::move(name)), columns_(std::move(columns)) {
  if (name_.empty()) throw vemo_core::ValueError("A table needs a name.");
  if (columns_.empty()) throw vemo_core::ValueError("Table " + vemo_core::quote_text(name_) + " has no columns.");
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name.empty()) {
      throw vemo_core::ValueError("Table " + vemo_core::quote_text(name_) + " has a column without a name.");
    }
    // Each column is compared with those before it, ignoring ASCII case, so "ID" after "id" is
    // refused here although `find` would tell them apart.
    for (std::size_t j = 0; j < i; ++j) {
      if (same_sql_name(columns_[i].name, columns_[j].name)) {
        throw vemo_core::ValueError("Table " + vemo_core::quote_text(name_) + " has two columns named " +
                                    vemo_core::quote_text(columns_[i].name) + ".");
      }
    }
  }
}

const Column* TableSchema::find(std::string_view name) const noexcept {
  for (const Column& c : columns_) {
    // The pointer leads into `columns_`, so it is valid only while this schema lives and is not
    // assigned to.
    if (c.name == name) return &c;
  }
  return nullptr;
}

const Column& TableSchema::key_column(const vemo_core::Value& name) const {
  // A key that is not a text skips the lookup and ends in the same error as an unknown name.
  const Column* c = name.is_str() ? find(name.as_str()) : nullptr;
  if (!c) {
    throw vemo_core::ValueError("Unknown column " + vemo_core::repr(name) + " for table " +
                                vemo_core::quote_text(name_) + ".");
  }
  return *c;
}

const Column& TableSchema::column(std::string_view name) const { return key_column(vemo_core::Value(name)); }

vemo_core::Value TableSchema::checked_value(const Column& column, const vemo_core::Value& value) const {
  if (value.is_none()) return value;
  bool fits = false;
  switch (column.type) {
    case ColumnType::Text:
    case ColumnType::Json:
    case ColumnType::DateTime:
      fits = value.is_str();
      break;
    case ColumnType::Integer:
      fits = value.is_int();
      break;
    case ColumnType::Float:
      // An int is converted, not refused: 2 becomes 2.0. Beyond 2^53 the conversion may round.
      if (value.is_int()) return vemo_core::Value(static_cast<double>(value.as_int()));
      fits = value.is_float();
      break;
    case ColumnType::Boolean:
      fits = value.is_bool();
      break;
  }
  std::string where = "Column " + vemo_core::quote_text(column.name) + " of table " + vemo_core::quote_text(name_);
  if (!fits) {
    throw vemo_core::TypeError(where + " takes " + std::string(accepted_values(column.type)) + ", not " +
                               vemo_core::type_name(value) + ".");
  }
  // Runs after the `fits` check, so `as_str` is only called on a text.
  if (column.type == ColumnType::DateTime && !is_date_time_text(value.as_str())) {
    throw vemo_core::ValueError(where + " takes " + std::string(accepted_values(column.type)) + ", not " +
                                vemo_core::repr(value) + ".");
  }
  return value;
}

std::string utc_now_text() { return utc_time_text(std::chrono::system_clock::now()); }

std::string utc_time_text(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // `floor` goes to the earlier microsecond even before 1970, where a plain cast would go towards
  // zero. The remainder of the day is therefore never negative: one microsecond before the epoch
  // gives day -1 and 23:59:59.999999.
  auto micros = floor<microseconds>(time);
  auto day = floor<days>(micros);
  year_month_day date{day};
  hh_mm_ss clock{micros - day};
  char out[80];  // room for any int the formats could print, so the compiler sees no truncation
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d.%06lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
  return out;
}

bool is_date_time_text(std::string_view text) noexcept {
  // YYYY-MM-DD HH:MM:SS.ffffff
  if (text.size() != 26 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':' ||
      text[19] != '.') {
    return false;
  }
  // The length check above keeps all of these reads within the text.
  int y = digits_at(text, 0, 4), mo = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
  int h = digits_at(text, 11, 2), mi = digits_at(text, 14, 2), s = digits_at(text, 17, 2);
  // Negative results are turned away before the casts to unsigned below. A second of 60 is
  // refused, so leap seconds have no text in this form.
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 ||
      digits_at(text, 20, 6) < 0) {
    return false;
  }
  // `ok()` knows month lengths and leap years: 2024-02-29 passes, while 2023-02-29 and month 13 do
  // not.
  return std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                     std::chrono::day(static_cast<unsigned>(d))}
      .ok();
}

}  // namespace vemo_datastore
