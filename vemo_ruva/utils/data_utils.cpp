/*
 * Turns bytes into base64 text, either at the top level alone or throughout nested lists and
 * dicts. `encode_bytes` answers directly whatever needs no walk and hands the rest to a fresh
 * `RecursiveEncoder`, which rebuilds containers depth first. The encoder's state is the path of
 * container identities from the root to the current one: each container is pushed on entry and
 * popped on exit, also when an exception unwinds.
 */
#include "vemo_ruva/utils/data_utils.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_ruva::utils {
namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

constexpr std::size_t MAX_DEPTH = 1000;

// Walks a tree of lists and dicts, remembering the containers on the current path: a cycle would otherwise recurse
// until the stack overflows.
class RecursiveEncoder {
 public:
  Value encode(const Value& value) {
    if (value.is_bytes()) return vemo_core::base64_encode(value.as_bytes().data);
    if (value.is_list()) {
      const List& in = value.as_list();
      // Has to outlive the loop below, so that the children see this container among their
      // ancestors.
      const PathEntry entry(path_, in.identity());
      List out;
      out.items().reserve(in.size());
      for (const Value& item : in) out.append(encode(item));
      return out;
    }
    if (value.is_dict()) {
      const Dict& in = value.as_dict();
      const PathEntry entry(path_, in.identity());
      Dict out;
      for (const auto& [key, item] : in) out.set(key, encode(item));
      return out;
    }
    return value;
  }

 private:
  class PathEntry {
   public:
    // Throws before the push, since a constructor that throws gets no destructor call and the path
    // must stay balanced.
    PathEntry(std::vector<const void*>& path, const void* container) : path_(path) {
      if (std::find(path.begin(), path.end(), container) != path.end()) {
        throw vemo_core::ValueError("Circular reference detected");
      }
      // With 1000 ancestors on the path, this container would be level 1001.
      if (path.size() >= MAX_DEPTH) throw vemo_core::RuntimeError("maximum recursion depth exceeded");
      path.push_back(container);
    }
    ~PathEntry() { path_.pop_back(); }
    PathEntry(const PathEntry&) = delete;
    PathEntry& operator=(const PathEntry&) = delete;

   private:
    std::vector<const void*>& path_;
  };

  std::vector<const void*> path_;
};

}  // namespace

Value encode_bytes(const Value& value, bool recursive) {
  if (value.is_bytes()) return vemo_core::base64_encode(value.as_bytes().data);
  if (!recursive || !(value.is_list() || value.is_dict())) return value;
  return RecursiveEncoder().encode(value);
}

}  // namespace vemo_ruva::utils
