// A cache component over a hybrid cache, with structured keys turned into stable key texts.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vemo_core/component.hpp"
#include "vemo_datastore/hybrid_cache.hpp"

namespace vemo_ruva::cache_manager {

enum class CacheOperationType { RETRIEVE, STORE };
const vemo_core::TextEnumInfo& text_enum_info(CacheOperationType);

// Stores values in a hybrid cache and reads them back under text, mapping or tuple keys.
//
// A text key is used unchanged. A mapping or tuple key becomes the SHA-256 hex digest of its canonical text: a
// mapping as one-line JSON with sorted keys and ASCII escapes, a tuple as its quoted display form. The canonical
// form is a storage format shared with every other program that uses the same cache, so it is kept exactly even
// where two different keys can meet (a mapping holding bytes and the mapping holding the text of its fallback form
// give one key text).
class CacheManager : public vemo_core::Component {
 public:
  // The host owns the cache and may share it.
  explicit CacheManager(std::shared_ptr<vemo_datastore::BaseHybridCache> data_store);

  std::shared_ptr<vemo_datastore::BaseHybridCache> data_store;

  // The cached value (None on a miss) and whether it was found: any value but None counts as found.
  vemo_core::Task<std::pair<vemo_core::Value, bool>> retrieve(vemo_core::Value key);
  // Stores `value` under `key` with `ttl` handed to the cache unchanged. A None value is never stored: the call
  // returns before the key is even converted.
  vemo_core::Task<void> store(vemo_core::Value key, vemo_core::Value value, vemo_core::Value ttl = {});

  // The key text of `key`: a text unchanged, a mapping or tuple hashed; any other kind raises `ValueError`
  // "The key must be a string, dictionary, or tuple. Got <class 'int'>.".
  static std::string _stringify_key(const vemo_core::Value& key);
  static std::string _stringify_dict(const vemo_core::Dict& key);
  static std::string _stringify_tuple(const vemo_core::Tuple& stringified_key);
  // SHA-256 of the UTF-8 text as 64 lower-case hex digits; a text that is not valid UTF-8 raises `UnicodeError`.
  static std::string _hash_key(std::string_view key);

 protected:
  // Named inputs: `key` and `operation` (a `CacheOperationType` member) required, `value` and `ttl` for a store.
  // A retrieve answers the tuple (value, found); a store answers None.
  vemo_core::Task<vemo_core::Value> _run(vemo_core::Kwargs inputs) override;
};

}  // namespace vemo_ruva::cache_manager
