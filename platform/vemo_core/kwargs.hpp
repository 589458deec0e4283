// Named inputs: an insertion-ordered mapping from name to Value that tells an absent name from a name present
// with None.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemo_core/value.hpp"

namespace vemo_core {

class Kwargs {
 public:
  using Entry = std::pair<std::string, Value>;

  Kwargs() = default;
  Kwargs(std::initializer_list<Entry> entries);

  bool contains(std::string_view name) const noexcept;
  // The value given for `name`, or null when the name is absent.
  const Value* find(std::string_view name) const noexcept;
  Value* find(std::string_view name) noexcept;
  // The value given for `name`; a `KeyError` naming it when absent.
  const Value& at(std::string_view name) const;
  // The value given for `name`, or `fallback` (None by default) when absent.
  Value get(std::string_view name, Value fallback = Value()) const;
  // Sets `name`, keeping its place when present.
  void set(std::string name, Value value);
  bool erase(std::string_view name);
  // Removes and returns `name`'s value, or `fallback` when absent.
  Value pop(std::string_view name, Value fallback = Value());

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

  // A dict with the same entries, in order.
  Dict to_dict() const;
  // The entries of `dict`, whose keys must be texts (`TypeError` "keywords must be strings" otherwise).
  static Kwargs from_dict(const Dict& dict);

 private:
  std::vector<Entry> entries_;
};

// `base` with the entries of `further` added, in order; a name given in both raises the `TypeError`
// "{callee}() got multiple values for keyword argument '{name}'".
Kwargs merge_kwargs(const Kwargs& base, const Kwargs& further, std::string_view callee);

}  // namespace vemo_core
