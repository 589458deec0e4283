// Hybrid caches: a synchronous key-value cache with optional expiry, and its embedded in-memory default.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vemo_core/value.hpp"

namespace vemo_datastore {

// A cache that components read and write synchronously, on the calling thread.
class BaseHybridCache {
 public:
  virtual ~BaseHybridCache() = default;

  // The value stored under `key`, or None when there is none (or it has expired).
  virtual vemo_core::Value retrieve(const std::string& key) = 0;
  // Stores `value` under `key`. `ttl` is None (no expiry), a whole number of seconds, or a duration text: a whole
  // number and one unit of s, min, h, d, w, m (month: 30 days) or y (365 days), as in "90s", "5min", "1d", "1y".
  virtual void store(const std::string& key, const vemo_core::Value& value, const vemo_core::Value& ttl) = 0;
};

// The time-to-live that `ttl` describes, or nothing for no expiry. A `ValueError` naming the value for anything
// else: a ttl of zero or less, a float, a flag, a malformed or unknown-unit duration text.
std::optional<std::chrono::seconds> parse_ttl(const vemo_core::Value& ttl);

// An embedded cache in process memory. Thread-safe. Values are stored and handed back as deep copies, so a later
// change to the caller's containers (or to a retrieved value) does not change the entry. Expired entries are misses
// and are reclaimed: on access, and by a sweep every few hundred stores.
class InMemoryHybridCache : public BaseHybridCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  InMemoryHybridCache();
  // `clock` replaces the steady clock (for tests that need time to pass).
  explicit InMemoryHybridCache(Clock clock);
  ~InMemoryHybridCache() override;

  vemo_core::Value retrieve(const std::string& key) override;
  void store(const std::string& key, const vemo_core::Value& value, const vemo_core::Value& ttl) override;

  // The number of entries held, expired ones not yet reclaimed included.
  std::size_t size() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vemo_datastore
