/*
 * Keeps named values in a vector that is scanned linearly, so iteration follows first insertion
 * and a lookup costs time proportional to the number of entries. Entries are added through set,
 * which looks the name up first, so a name occurs at most once; the constructor, from_dict and
 * merge_kwargs inherit that rule by calling it. Results of find and at point into the vector, so
 * adding a name or removing one can invalidate them.
 */
#include "vemo_core/kwargs.hpp"

#include <algorithm>

#include "vemo_core/errors.hpp"

namespace vemo_core {

Kwargs::Kwargs(std::initializer_list<Entry> entries) {
  // A repeated name keeps its first place and takes its last value: {a:1, b:2, a:3} ends as a=3,
  // b=2.
  for (const auto& [name, value] : entries) set(name, value);
}

bool Kwargs::contains(std::string_view name) const noexcept { return find(name) != nullptr; }

const Value* Kwargs::find(std::string_view name) const noexcept {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
  return it == entries_.end() ? nullptr : &it->second;
}

Value* Kwargs::find(std::string_view name) noexcept {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
  return it == entries_.end() ? nullptr : &it->second;
}

const Value& Kwargs::at(std::string_view name) const {
  if (const Value* v = find(name)) return *v;
  throw KeyError(Value(name));
}

Value Kwargs::get(std::string_view name, Value fallback) const {
  const Value* v = find(name);
  return v ? *v : std::move(fallback);
}

void Kwargs::set(std::string name, Value value) {
  if (Value* existing = find(name)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(name), std::move(value));
}

bool Kwargs::erase(std::string_view name) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

Value Kwargs::pop(std::string_view name, Value fallback) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == name; });
  if (it == entries_.end()) return fallback;
  // Moved out before the erase, which shifts later entries into this slot.
  Value v = std::move(it->second);
  entries_.erase(it);
  return v;
}

Dict Kwargs::to_dict() const {
  Dict out;
  for (const auto& [name, value] : entries_) out.set(Value(name), value);
  return out;
}

Kwargs Kwargs::from_dict(const Dict& dict) {
  Kwargs out;
  for (const auto& [key, value] : dict) {
    if (!key.is_str()) throw TypeError("keywords must be strings");
    out.set(key.as_str(), value);
  }
  return out;
}

Kwargs merge_kwargs(const Kwargs& base, const Kwargs& further, std::string_view callee) {
  Kwargs out = base;
  for (const auto& [name, value] : further) {
    // With base {a} and further {b, a}, b is added to the local copy before a throws, so neither
    // input changes.
    if (out.contains(name)) {
      throw TypeError(std::string(callee) + "() got multiple values for keyword argument '" + name + "'");
    }
    out.set(name, value);
  }
  return out;
}

}  // namespace vemo_core
