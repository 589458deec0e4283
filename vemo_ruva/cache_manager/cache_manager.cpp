#include "vemo_ruva/cache_manager/cache_manager.hpp"

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/sha256.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_ruva::cache_manager {

using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::Task;
using vemo_core::Tuple;
using vemo_core::Value;

namespace {
constexpr std::string_view OPERATION_NAMES[] = {"RETRIEVE", "STORE"};
constexpr std::string_view OPERATION_VALUES[] = {"retrieve", "store"};

// A mapping's canonical text is ASCII JSON, valid UTF-8 by construction, so it skips the check of `_hash_key`.
// A tuple's is not: an object's display form, or a text element copied raw into the fallback, may hold bytes
// that are not UTF-8, and such a key must fail rather than hash bytes no other program could reproduce.
std::string hash_canonical(std::string_view canonical) { return vemo_core::sha256_hex(canonical); }

const vemo_core::JsonWriteOptions& sorted_ascii() {
  static const vemo_core::JsonWriteOptions options = [] {
    vemo_core::JsonWriteOptions o;
    o.sort_keys = true;
    o.ensure_ascii = true;
    return o;
  }();
  return options;
}

// The canonical text of a key is written into a buffer of the thread, kept from one key to the next, and hashed
// from there: a key then costs no allocation but that of its digest. A key text made while another is being made
// (an object's display form that makes a key) gets a buffer of its own.
class KeyText {
 public:
  KeyText() : buffer_(slot().busy ? own_ : slot().text) {
    if (&buffer_ == &slot().text) slot().busy = true;
    buffer_.clear();
  }
  ~KeyText() {
    if (&buffer_ != &slot().text) return;
    slot().busy = false;
    if (buffer_.capacity() > KEPT_BYTES) std::string().swap(buffer_);
  }
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;
  std::string& operator*() { return buffer_; }

 private:
  static constexpr std::size_t KEPT_BYTES = 1 << 16;
  struct Slot {
    std::string text;
    bool busy = false;
  };
  static Slot& slot() {
    thread_local Slot s;
    return s;
  }
  std::string own_;
  std::string& buffer_;
};

// Writes the canonical text of a tuple key into `canonical`: its display form, or else its elements' texts joined
// by ':'.
void write_tuple_text(std::string& canonical, const Value& key) {
  try {
    vemo_core::append_repr(canonical, key);
  } catch (const std::exception&) {
    canonical.clear();
    bool first = true;
    for (const Value& element : key.as_tuple()) {
      if (!first) canonical += ':';
      first = false;
      std::string piece;
      try {
        piece = vemo_core::str(element);
      } catch (const std::exception&) {
        piece = vemo_core::type_name(element) + ":unprintable";
      }
      canonical += piece;
    }
  }
}
}  // namespace

const vemo_core::TextEnumInfo& text_enum_info(CacheOperationType) {
  static const vemo_core::TextEnumInfo info{"CacheOperationType", OPERATION_NAMES, OPERATION_VALUES};
  return info;
}

CacheManager::CacheManager(std::shared_ptr<vemo_datastore::BaseHybridCache> data_store_)
    : data_store(std::move(data_store_)) {}

Task<Value> CacheManager::_run(Kwargs inputs) {
  const Value* key = inputs.find("key");
  if (!key) throw vemo_core::ValueError("The input kwargs for cache manager must include a `key` key.");
  const Value* operation = inputs.find("operation");
  if (!operation || !operation->is_enum<CacheOperationType>()) {
    throw vemo_core::ValueError(
        "The input kwargs for cache manager must include an `operation` key with either `retrieve` or `store` as "
        "the value.");
  }
  if (operation->as_enum<CacheOperationType>() == CacheOperationType::RETRIEVE) {
    auto [value, found] = co_await retrieve(*key);
    co_return Tuple{std::move(value), found};
  }
  co_await store(*key, inputs.get("value"), inputs.get("ttl"));
  co_return Value();
}

Task<std::pair<Value, bool>> CacheManager::retrieve(Value key) {
  const std::string key_text = _stringify_key(key);
  Value value = data_store->retrieve(key_text);
  const bool found = !value.is_none();
  co_return std::pair<Value, bool>(std::move(value), found);
}

Task<void> CacheManager::store(Value key, Value value, Value ttl) {
  if (value.is_none()) co_return;
  const std::string key_text = _stringify_key(key);
  data_store->store(key_text, value, ttl);
}

std::string CacheManager::_stringify_key(const Value& key) {
  if (key.is_dict()) return _stringify_dict(key.as_dict());
  if (key.is_tuple()) {
    // From the key itself: a `Tuple` made into a `Value` again would cost a reference count.
    KeyText canonical;
    write_tuple_text(*canonical, key);
    return _hash_key(*canonical);
  }
  if (key.is_str()) return key.as_str();
  throw vemo_core::ValueError("The key must be a string, dictionary, or tuple. Got " + vemo_core::type_display(key) +
                              ".");
}

std::string CacheManager::_stringify_dict(const Dict& key) {
  const auto& options = sorted_ascii();
  KeyText canonical;
  try {
    vemo_core::append_json(*canonical, key, options);
  } catch (const std::exception&) {
    // Replace each value that JSON cannot write by "type:display text"; the keys stay, so a key problem still fails
    // in the second write below.
    vemo_core::JsonWriteOptions unsorted = options;
    unsorted.sort_keys = false;
    Dict serializable;
    for (const auto& [entry_key, value] : key) {
      bool writable = true;
      try {
        vemo_core::to_json(value, unsorted);
      } catch (const std::exception&) {
        writable = false;
      }
      serializable.set(entry_key, writable ? value : Value(vemo_core::type_name(value) + ":" + vemo_core::str(value)));
    }
    (*canonical).clear();
    vemo_core::append_json(*canonical, serializable, options);
  }
  return hash_canonical(*canonical);
}

std::string CacheManager::_stringify_tuple(const Tuple& stringified_key) {
  KeyText canonical;
  write_tuple_text(*canonical, stringified_key);
  return _hash_key(*canonical);
}

std::string CacheManager::_hash_key(std::string_view key) {
  if (!vemo_core::is_valid_utf8(key)) {
    throw vemo_core::UnicodeError("'utf-8' codec can't encode the key: it is not valid UTF-8 text");
  }
  return vemo_core::sha256_hex(key);
}

}  // namespace vemo_ruva::cache_manager
