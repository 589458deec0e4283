/*
 * Exercises ttl parsing and the in-memory cache: copies going in and out, expiry, sweeping and
 * concurrent use. Parsing runs on tables of accepted and rejected values, and expiry on a clock
 * moved by hand, so no test has to wait for time to pass.
 */
#include "vemo_datastore/hybrid_cache.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vemo_core/errors.hpp"

namespace vemo_datastore {
namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

TEST(ParseTtl, ReadsSecondsAndDurationTexts) {
  struct Case {
    Value ttl;
    std::int64_t seconds;
  } cases[] = {
      {90, 90},           {"90s", 90},          {"5min", 300},      {"1h", 3600},
      {"1d", 86400},      {"1w", 604800},       {"1m", 2592000},    {"1y", 31536000},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ttl(c.ttl)->count(), c.seconds);
  EXPECT_FALSE(parse_ttl(Value()).has_value());
}

TEST(ParseTtl, RejectsEverythingElseNamingIt) {
  // The reasons differ: 0, -5 and "0s" are not positive; "", "h" and "-1h" start with no digit;
  // "1", "1 h", "1.5h", "1hour" and "1H" leave no known unit; the long count overflows 64 bits;
  // the rest are neither int nor text.
  const Value bad[] = {0, -5, "0s", "", "h", "1", "1 h", "1.5h", "1hour", "-1h", "1H", 1.5, true,
                       "99999999999999999999y", List{}};
  for (const auto& ttl : bad) {
    try {
      parse_ttl(ttl);
      ADD_FAILURE() << "accepted";
    } catch (const vemo_core::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid ttl: "), std::string::npos);
    }
  }
}

TEST(InMemoryHybridCache, StoresDeepCopiesAndMisses) {
  InMemoryHybridCache cache;
  EXPECT_TRUE(cache.retrieve("absent").is_none());
  List value{1, Dict{{"k", "v"}}};
  cache.store("key", value, Value());
  value.append(2);  // the caller's later change does not reach the entry
  Value first = cache.retrieve("key");
  EXPECT_EQ(first, Value(List{1, Dict{{"k", "v"}}}));
  first.as_list().clear();  // nor does a change to what was handed out
  EXPECT_EQ(cache.retrieve("key").len(), 2u);
  // A stored 0 must come back as 0, not be taken for a miss.
  cache.store("zero", 0, Value());
  EXPECT_EQ(cache.retrieve("zero"), Value(0));
  EXPECT_THROW(cache.store("bad", 1, "soon"), vemo_core::ValueError);
  EXPECT_TRUE(cache.retrieve("bad").is_none());
}

TEST(InMemoryHybridCache, ExpiredEntriesAreMissesAndReclaimed) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock reads `now` by reference, so advancing the variable ages the entries.
  InMemoryHybridCache cache([&] { return now; });
  cache.store("short", "a", 10);
  cache.store("long", "b", "1d");
  cache.store("forever", "c", Value());
  cache.store("centuries", "d", "1000y");
  // Exactly the ttl of "short": the expiry moment itself is a miss, and the retrieve erases the
  // entry.
  now += std::chrono::seconds(10);
  EXPECT_TRUE(cache.retrieve("short").is_none());
  EXPECT_EQ(cache.size(), 3u);
  now += std::chrono::hours(24 * 365 * 100);
  // The four earlier stores count, so the 252nd of these is the 256th store and sweeps.
  for (int i = 0; i < 300; ++i) cache.store("filler", i, Value());  // a sweep runs
  EXPECT_EQ(cache.size(), 3u);  // "long" reclaimed; "forever", "centuries", "filler" stay
  EXPECT_EQ(cache.retrieve("centuries"), Value("d"));
}

TEST(InMemoryHybridCache, IsSafeAcrossThreads) {
  InMemoryHybridCache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 500; ++i) {
        cache.store("k" + std::to_string(i % 50), List{t, i}, 60);
        cache.retrieve("k" + std::to_string((i + 7) % 50));
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread writes all 50 keys ten times, and overwrites add no entries.
  EXPECT_EQ(cache.size(), 50u);
}

}  // namespace
}  // namespace vemo_datastore
