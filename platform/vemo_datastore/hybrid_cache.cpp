/*
 * Reads time-to-live values and keeps an in-memory map whose entries may expire. A store turns the
 * ttl into a lifetime, deep-copies the value and files it with an absolute expiry time; a retrieve
 * compares that time with the clock, drops an expired entry and deep-copies a live one. One mutex
 * guards the map and the sweep counter, while parsing, clock reads and deep copies run outside it.
 */
#include "vemo_datastore/hybrid_cache.hpp"

#include <charconv>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_datastore {

namespace {

[[noreturn]] void invalid_ttl(const vemo_core::Value& ttl) {
  throw vemo_core::ValueError("Invalid ttl: " + vemo_core::repr(ttl) +
                              ". Use None, a positive whole number of seconds or a duration text such as '30s', "
                              "'5min', '1h', '1d', '1w', '1m' or '1y'.");
}

// Lifetimes beyond this are kept without expiry: the steady clock cannot represent a time that far ahead.
constexpr std::int64_t NEVER_EXPIRES_BEYOND = std::int64_t{200} * 365 * 86400;

// Matches exactly and by case, so "m" is a month and "min" a minute; an empty unit gives nothing,
// which makes the bare text "90" invalid.
std::optional<std::int64_t> unit_seconds(std::string_view unit) {
  if (unit == "s") return 1;
  if (unit == "min") return 60;
  if (unit == "h") return 3600;
  if (unit == "d") return 86400;
  if (unit == "w") return 7 * 86400;
  if (unit == "m") return 30 * 86400;
  if (unit == "y") return 365 * 86400;
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::seconds> parse_ttl(const vemo_core::Value& ttl) {
  if (ttl.is_none()) return std::nullopt;
  std::int64_t seconds = 0;
  if (ttl.is_int()) {
    seconds = ttl.as_int();
  } else if (ttl.is_str()) {
    const std::string& text = ttl.as_str();
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    auto unit = unit_seconds(std::string_view(text).substr(digits));
    std::int64_t count = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + digits, count);
    // The unit is tested before the division that uses it. The limit keeps the product below from
    // overflowing: for "y" the largest count is 292471208677.
    if (digits == 0 || !unit || ec != std::errc() || end != text.data() + digits ||
        count > std::numeric_limits<std::int64_t>::max() / *unit) {
      invalid_ttl(ttl);
    }
    seconds = count * *unit;
  } else {
    invalid_ttl(ttl);
  }
  // Catches 0 and negative integers as well as texts such as "0s".
  if (seconds <= 0) invalid_ttl(ttl);
  return std::chrono::seconds(seconds);
}

struct InMemoryHybridCache::State {
  struct Entry {
    vemo_core::Value value;
    std::optional<std::chrono::steady_clock::time_point> expires;
  };

  Clock clock;
  mutable std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::size_t stores_since_sweep = 0;

  static constexpr std::size_t SWEEP_EVERY = 256;

  // An entry stored at t with a ttl of 10 is already expired at t + 10.
  bool expired(const Entry& e, std::chrono::steady_clock::time_point now) const {
    return e.expires && *e.expires <= now;
  }
  // Walks the whole map, so the caller must hold the mutex.
  void sweep(std::chrono::steady_clock::time_point now) {
    std::erase_if(entries, [&](const auto& item) { return expired(item.second, now); });
    stores_since_sweep = 0;
  }
};

InMemoryHybridCache::InMemoryHybridCache() : InMemoryHybridCache([] { return std::chrono::steady_clock::now(); }) {}

InMemoryHybridCache::InMemoryHybridCache(Clock clock) : state_(std::make_unique<State>()) {
  state_->clock = std::move(clock);
}

// Defined here, where State is complete, as unique_ptr needs to delete it.
InMemoryHybridCache::~InMemoryHybridCache() = default;

vemo_core::Value InMemoryHybridCache::retrieve(const std::string& key) {
  const auto now = state_->clock();
  vemo_core::Value found;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(key);
    if (it == state_->entries.end()) return {};
    if (state_->expired(it->second, now)) {
      state_->entries.erase(it);
      return {};
    }
    found = it->second.value;
  }
  // The stored copy is never handed out, so copying outside the lock is safe: entries are replaced, not changed.
  return vemo_core::deep_copy(found);
}

void InMemoryHybridCache::store(const std::string& key, const vemo_core::Value& value,
                                const vemo_core::Value& ttl) {
  // Parsed first, so an invalid ttl throws before the map is touched and an earlier entry under
  // the key stays.
  const auto lifetime = parse_ttl(ttl);
  State::Entry entry{vemo_core::deep_copy(value), std::nullopt};
  const auto now = state_->clock();
  // "1000y" is 31536000000 seconds, above the 6307200000 limit, so it gets no expiry.
  if (lifetime && lifetime->count() <= NEVER_EXPIRES_BEYOND) entry.expires = now + *lifetime;
  std::lock_guard lock(state_->mutex);
  state_->entries.insert_or_assign(key, std::move(entry));
  // Overwrites count too; every 256th store pays for a full scan.
  if (++state_->stores_since_sweep >= State::SWEEP_EVERY) state_->sweep(now);
}

std::size_t InMemoryHybridCache::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

}  // namespace vemo_datastore
