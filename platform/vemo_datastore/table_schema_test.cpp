/*
 * Checks the two jobs of table descriptions: writing and recognising fixed-width UTC date-time
 * texts, and enforcing rules when a TableSchema is built or converts a value for a column. The
 * tests share no state and need no database. Where cases sit in an array, one loop runs them all,
 * so covering a further input usually takes one more row.
 */
#include "vemo_datastore/table_schema.hpp"

#include <gtest/gtest.h>

#include <string>

#include "vemo_core/errors.hpp"

namespace vemo_datastore {
namespace {

using vemo_core::Value;

TEST(UtcTimeText, IsFixedWidthSoTextOrderIsTimeOrder) {
  using namespace std::chrono;
  // The second case ends in 999 ns, which must be dropped rather than carried into the next day.
  // The third lies half a second before the epoch, where rounding toward zero would give second 00
  // of 1970 instead of 59.5 of 1969.
  struct Case {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01 00:00:00.000000"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999999us + 999ns, "2024-02-29 23:59:59.999999"},
      {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms, "1969-12-31 23:59:59.500000"},
  };
  for (const Case& c : cases) EXPECT_EQ(utc_time_text(c.time), c.text);

  std::string now = utc_now_text();
  EXPECT_TRUE(is_date_time_text(now)) << now;
  // Every field keeps its width across a carry, so the earlier time is the smaller text.
  EXPECT_LT(utc_time_text(sys_days{2024y / 1 / 1} - 1us), utc_time_text(sys_days{2024y / 1 / 1}));
  // Without zero padding "9" would sort after "10".
  EXPECT_LT(utc_time_text(sys_days{2024y / 1 / 1} + 9s), utc_time_text(sys_days{2024y / 1 / 1} + 10s));
}

TEST(UtcTimeText, RecognisesOnlyRealTimesInTheStoredForm) {
  const char* good[] = {"2024-02-29 00:00:00.000000", "0001-01-01 00:00:00.000000", "9999-12-31 23:59:59.999999"};
  // Each text breaks one thing: 2023 has no 29 February, second 60 is refused even though leap
  // seconds exist, and a fraction must have exactly six digits.
  const char* bad[] = {"2023-02-29 00:00:00.000000", "2024-13-01 00:00:00.000000",
                       "2024-01-01 24:00:00.000000", "2024-01-01 00:60:00.000000",
                       "2024-01-01 00:00:60.000000", "2024-01-01T00:00:00.000000",
                       "2024-01-01 00:00:00",        "2024-01-01 00:00:00.0000000",
                       "2024-01-01 00:00:00.00000a", "",
                       "2024-00-01 00:00:00.000000"};
  for (const char* text : good) EXPECT_TRUE(is_date_time_text(text)) << text;
  for (const char* text : bad) EXPECT_FALSE(is_date_time_text(text)) << text;
}

TEST(TableSchema, RefusesNamesSqlCannotTellApart) {
  EXPECT_THROW(TableSchema("t", {}), vemo_core::ValueError);
  EXPECT_THROW(TableSchema("", {{.name = "a"}}), vemo_core::ValueError);
  EXPECT_THROW(TableSchema("t", {{.name = ""}}), vemo_core::ValueError);
  try {
    // The message quotes the second spelling, the one that collided, not the first.
    TableSchema("t", {{.name = "Title"}, {.name = "tITLE"}});
    ADD_FAILURE() << "accepted";
  } catch (const vemo_core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Table 't' has two columns named 'tITLE'.");
  }
}

TEST(TableSchema, ChecksValuesAgainstColumnTypes) {
  TableSchema table("t", {{.name = "s"},
                          {.name = "i", .type = ColumnType::Integer},
                          {.name = "f", .type = ColumnType::Float},
                          {.name = "b", .type = ColumnType::Boolean},
                          {.name = "d", .type = ColumnType::DateTime},
                          {.name = "j", .type = ColumnType::Json}});
  struct Case {
    const char* column;
    Value given;
    Value stored;  // None with `error` set: refused
    // Null means the value must be accepted and come back as `stored`.
    const char* error = nullptr;
  } cases[] = {
      {"s", "text", "text"},
      {"s", Value(), Value()},
      {"s", 1, Value(), "Column 's' of table 't' takes str values, not int."},
      {"i", 7, 7},
      {"i", true, Value(), "Column 'i' of table 't' takes int values, not bool."},
      {"i", 7.0, Value(), "Column 'i' of table 't' takes int values, not float."},
      {"f", 2, 2.0},
      {"f", 0.5, 0.5},
      {"b", false, false},
      {"b", 0, Value(), "Column 'b' of table 't' takes bool values, not int."},
      {"d", "2024-01-01 00:00:00.000000", "2024-01-01 00:00:00.000000"},
      {"d", "2024-01-01", Value(),
       "Column 'd' of table 't' takes date-time texts 'YYYY-MM-DD HH:MM:SS.ffffff', not '2024-01-01'."},
      {"j", "[1]", "[1]"},
      {"j", vemo_core::List{1}, Value(), "Column 'j' of table 't' takes JSON texts, not list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    if (!c.error) {
      Value stored = table.checked_value(table.column(c.column), c.given);
      EXPECT_EQ(stored, c.stored);
      // The kind is compared too, so the int 2 given to the float column has to come back as a
      // float, whatever == makes of 2 and 2.0.
      EXPECT_EQ(stored.kind(), c.stored.kind());
      continue;
    }
    try {
      table.checked_value(table.column(c.column), c.given);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      // Catching the common base lets one loop take both TypeError and ValueError; only the
      // message is compared here, not the exception's type.
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace vemo_datastore
