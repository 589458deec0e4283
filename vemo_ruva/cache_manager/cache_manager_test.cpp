/*
 * Tests the cache component from two sides. The fixture tests drive it over a recording cache that
 * logs each call and then passes it to an in-memory cache, so a test can check both the key and
 * ttl handed down and the value that comes back. The `CanonicalKey` tests need no cache: they call
 * the static key functions and compare the result with fixed digests or with the hash of a
 * canonical text written out by hand. Those expectations pin a storage format, so a changed digest
 * means existing entries are no longer found.
 */
#include "vemo_ruva/cache_manager/cache_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_ruva::cache_manager {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Tuple;
using vemo_core::Value;

// The embedded cache, with every call it receives written down.
class RecordingCache : public vemo_datastore::BaseHybridCache {
 public:
  // For a retrieve, `value` and `ttl` stay None.
  struct Call {
    std::string op, key;
    Value value, ttl;
  };
  std::vector<Call> calls;

  Value retrieve(const std::string& key) override {
    // Logged before forwarding, so a call is on record even if the inner cache throws.
    calls.push_back({"retrieve", key, {}, {}});
    return inner_.retrieve(key);
  }
  void store(const std::string& key, const Value& value, const Value& ttl) override {
    calls.push_back({"store", key, value, ttl});
    inner_.store(key, value, ttl);
  }

 private:
  vemo_datastore::InMemoryHybridCache inner_;
};

// An object whose display forms cannot be produced.
class Unprintable : public vemo_core::Object {
 public:
  std::string type_name() const override { return "T"; }
  // Throwing here makes the display form of a whole tuple fail, which sends `write_tuple_text`
  // into its element-by-element fallback.
  std::string repr() const override { throw vemo_core::RuntimeError("no display form"); }
};

struct CacheManagerTest : ::testing::Test {
  // Must stay declared before `manager`: members are initialised in declaration order, and the
  // manager is built from this pointer.
  std::shared_ptr<RecordingCache> cache = std::make_shared<RecordingCache>();
  CacheManager manager{cache};

  Value run(Kwargs inputs) { return vemo_testing::run(manager.run(std::move(inputs))); }
  // Turns only a `ValueError` into text; another exception type escapes and fails the test. The
  // closing marker equals none of the expected messages, so a missing throw shows up as a
  // mismatch.
  std::string run_error(Kwargs inputs) {
    try {
      run(std::move(inputs));
    } catch (const vemo_core::ValueError& e) {
      return e.what();
    }
    return "<no error>";
  }
};

// Compared in full with `what()`, so a rewording in `_run` has to be repeated here.
constexpr const char* KEY_MESSAGE = "The input kwargs for cache manager must include a `key` key.";
constexpr const char* OPERATION_MESSAGE =
    "The input kwargs for cache manager must include an `operation` key with either `retrieve` or `store` as the "
    "value.";

// The key is checked before the operation, so empty inputs report the key. The plain text "store"
// is refused because `_run` wants the enumeration member. A key that is present but None passes
// the presence check and fails later, in `_stringify_key`.
TEST_F(CacheManagerTest, RunChecksItsNamedInputsInOrder) {
  struct Case {
    Kwargs inputs;
    std::string message;
  } cases[] = {
      {Kwargs{}, KEY_MESSAGE},
      {Kwargs{{"operation", CacheOperationType::STORE}}, KEY_MESSAGE},
      {Kwargs{{"key", "k"}}, OPERATION_MESSAGE},
      {Kwargs{{"key", "k"}, {"operation", "store"}}, OPERATION_MESSAGE},
      {Kwargs{{"key", "k"}, {"operation", "retrieve"}}, OPERATION_MESSAGE},
      {Kwargs{{"key", Value()}, {"operation", CacheOperationType::RETRIEVE}},
       "The key must be a string, dictionary, or tuple. Got <class 'NoneType'>."},
  };
  for (auto& c : cases) EXPECT_EQ(run_error(c.inputs), c.message);
  EXPECT_TRUE(cache->calls.empty());
}

TEST_F(CacheManagerTest, StoresAndFindsWhatWasStored) {
  EXPECT_TRUE(run({{"key", "k"}, {"operation", CacheOperationType::STORE}}).is_none());  // no value: no call
  EXPECT_TRUE(cache->calls.empty());
  vemo_testing::run(manager.store(Value(5), Value()));  // a None value returns before the key is read
  EXPECT_TRUE(cache->calls.empty());

  // Zero, empty text, false and an empty list must all count as found, since `retrieve` tests for
  // None and not for emptiness.
  for (const Value& stored : {Value(0), Value(""), Value(false), Value(List{})}) {
    run({{"key", "k"}, {"operation", CacheOperationType::STORE}, {"value", stored}});
    EXPECT_EQ(run({{"key", "k"}, {"operation", CacheOperationType::RETRIEVE}}), Value(Tuple{stored, true}));
  }
  // Each round logs a store and then a retrieve, so four rounds leave eight calls and the last
  // store is at index 6.
  const auto& last_store = cache->calls[cache->calls.size() - 2];
  EXPECT_EQ(last_store.op, "store");
  EXPECT_TRUE(last_store.ttl.is_none());  // a store without ttl hands None to the cache
  EXPECT_EQ(run({{"key", "other"}, {"operation", CacheOperationType::RETRIEVE}}), Value(Tuple{Value(), false}));

  run({{"key", Dict{{"a", 1}, {"b", List{1, 2}}}},
       {"operation", CacheOperationType::STORE},
       {"value", "v"},
       {"ttl", "1h"}});
  EXPECT_EQ(cache->calls.back().ttl, Value("1h"));
  // The entries are given in the opposite order to the store. Sorted keys make both `{"a": 1, "b":
  // [1, 2]}`, hence one digest and a hit.
  auto [value, found] = vemo_testing::run(manager.retrieve(Dict{{"b", List{1, 2}}, {"a", 1}}));
  EXPECT_TRUE(found);
  EXPECT_EQ(value, Value("v"));
}

TEST_F(CacheManagerTest, RejectsKeysOfOtherKindsBeforeTheCache) {
  struct Case {
    Value key;
    const char* type;
  } cases[] = {
      {Value(1), "<class 'int'>"},
      {Value(1.5), "<class 'float'>"},
      {Value(true), "<class 'bool'>"},
      {Value(List{}), "<class 'list'>"},
      {Value(vemo_core::Set{}), "<class 'set'>"},
      {Value(Bytes("k")), "<class 'bytes'>"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { vemo_testing::run(manager.retrieve(c.key)); },
                ThrowsMessage<vemo_core::ValueError>(
                    StrEq(std::string("The key must be a string, dictionary, or tuple. Got ") + c.type + ".")));
  }
  EXPECT_TRUE(cache->calls.empty());
  // a member of a text enumeration is a text: passed on as it is
  vemo_testing::run(manager.retrieve(CacheOperationType::STORE));
  // `back()` is a retrieve here; "store" is the key text taken from the member, not the operation.
  EXPECT_EQ(cache->calls.back().key, "store");
}

// Digests checked against an independent implementation (json.dumps(k, sort_keys=True) / str(k) + SHA-256).
TEST(CanonicalKey, MatchesIndependentDigests) {
  // The mapping cases also pin key order and escapes: keys are sorted before they become text, so
  // 2, 1.5 and true are written as true, 1.5, 2. A mapping escapes non-ASCII characters, while a
  // tuple keeps printable ones as they are.
  struct Case {
    const char* name;
    Value key;
    const char* digest;
  } cases[] = {
      {"mapping", Dict{{"b", 1}, {"a", List{1, 2.5, Value(), true}}, {"c", Dict{{"y", "\xc3\xa9"}, {"x", "\n"}}}},
       "02bc2afa51fd67bc07c35cf281ba9ed8d7043aba2aed1303eb991d089af0e943"},
      {"mixed keys", Dict{{2, "a"}, {1.5, "b"}, {true, "c"}},
       "02747069f1fb51c1890f374a64ab9dccc3f23e0426d9f8faaacf8d571bb95f2a"},
      {"empty mapping", Dict{}, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},
      {"empty tuple", Tuple{}, "2e38e77b22c314a449e91fafed92a43826ac6aa403ae6a8acb6cf58239fbaf5d"},
      {"tuple", Tuple{"user", 42, 1.0, Value(), true, Tuple{"x"}},
       "c9b47542c8a2dfe9844d532146afb30466578abd55f2c5d14d3dbfad70156ce6"},
      {"tuple of floats and a mapping", Tuple{1e16, 0.0001, 0.00001, Dict{{"b", 1}, {"a", List{2}}}},
       "c0900a48281471118a20a59ecf086ac7e5c8ee2f498f863185bf6b6a8f855804"},
      {"bytes fallback", Dict{{"id", 7}, {"blob", Bytes("ab")}},
       "b34d26e04057927a6ed554c53c2119c25db77b3ef13ac7214c922e3f1e21f8c3"},
      {"non-ASCII kept in a tuple", Tuple{"\xc3\xa9\xe2\x80\x8b", "\xf0\x9f\x98\x80"},
       "1d61cc8b010b88db0322d853a86b509b1c3dac3bb399874262df7623340cd44a"},
  };
  for (const auto& c : cases) EXPECT_EQ(CacheManager::_stringify_key(c.key), c.digest) << c.name;
}

TEST(CanonicalKey, CanonicalTextsFollowTheFormat) {
  // `_stringify_key` returns only a digest, so the readable text is hashed for the comparison.
  auto hash = [](const char* text) { return CacheManager::_hash_key(text); };
  // In the nested fallback case one bytes item makes the whole list unwritable as JSON, so the
  // entire value becomes "list:[1, b'x']", not just the item.
  struct Case {
    const char* name;
    Value key;
    const char* canonical;
  } cases[] = {
      {"tuple inside mapping is a list", Dict{{"k", Tuple{1, 2}}}, "{\"k\": [1, 2]}"},
      {"list inside mapping", Dict{{"k", List{1, 2}}}, "{\"k\": [1, 2]}"},
      {"nested fallbacks", Dict{{"a", List{1, Bytes("x")}}, {"b", Dict{{"c", Bytes("y")}}}},
       "{\"a\": \"list:[1, b'x']\", \"b\": \"dict:{'c': b'y'}\"}"},
      {"tuple-keyed mapping inside", Dict{{"a", Dict{{Tuple{"x"}, 1}}}}, "{\"a\": \"dict:{('x',): 1}\"}"},
      {"quotes and escapes", Tuple{"it's", "tab\there", "\xc3\xa9\xe2\x80\x8b"},
       "(\"it's\", 'tab\\there', '\xc3\xa9\\u200b')"},
      {"bytes in a tuple", Tuple{Bytes("a'b"), Bytes(std::string("\x00\xff", 2))}, "(b\"a'b\", b'\\x00\\xff')"},
      {"one-element tuple", Tuple{Value(Tuple{})}, "((),)"},
      {"unprintable element", Tuple{"a", 7, std::make_shared<Unprintable>()}, "a:7:T:unprintable"},
      {"enumeration member is its text", Dict{{"op", CacheOperationType::STORE}}, "{\"op\": \"store\"}"},
      {"int, float and bool differ", Tuple{1, 1.0, true}, "(1, 1.0, True)"},
  };
  for (const auto& c : cases) EXPECT_EQ(CacheManager::_stringify_key(c.key), hash(c.canonical)) << c.name;

  EXPECT_EQ(CacheManager::_stringify_key(Value("")), "");
  const std::string digest = CacheManager::_stringify_key(Dict{});
  EXPECT_EQ(CacheManager::_stringify_key(Value(digest)), digest);  // a text key is never hashed
  // Inside a tuple a mapping is written in its display form, which keeps insertion order, so equal
  // mappings built in different orders give different keys.
  EXPECT_NE(CacheManager::_stringify_key(Tuple{Dict{{"a", 1}, {"b", 2}}}),
            CacheManager::_stringify_key(Tuple{Dict{{"b", 2}, {"a", 1}}}));
}

TEST(CanonicalKey, UnorderableKeysReachTheCaller) {
  // Sorting "a" against 1 fails in the first write, and again in the second because the fallback
  // replaces values but keeps keys.
  EXPECT_THROW(CacheManager::_stringify_key(Dict{{"a", 1}, {1, 2}}), vemo_core::TypeError);
  // The fallback tests each value without sorting, so this inner mapping counts as writable, stays
  // in place and fails in the sorted second write. Adding bytes, as below, makes the list
  // unwritable, so it is replaced by text and nothing is left to sort.
  EXPECT_THROW(CacheManager::_stringify_key(Dict{{"v", List{Dict{{"a", 1}, {1, 2}}}}}), vemo_core::TypeError);
  EXPECT_THROW(CacheManager::_stringify_key(Dict{{Tuple{1}, 1}}), vemo_core::TypeError);
  // an unorderable mapping next to bytes inside one value is repaired by the fallback text
  EXPECT_NO_THROW(CacheManager::_stringify_key(Dict{{"v", List{Dict{{"a", 1}, {1, 2}}, Bytes("x")}}}));
  // The byte 0xff never occurs in UTF-8, so the check in `_hash_key` throws before hashing.
  EXPECT_THROW(CacheManager::_hash_key("\xff"), vemo_core::UnicodeError);
  // the tuple fallback copies a text element as it is, so a text that is not UTF-8 reaches the encoder
  EXPECT_THROW(CacheManager::_stringify_key(Tuple{"\xff", std::make_shared<Unprintable>()}), vemo_core::UnicodeError);
  EXPECT_NO_THROW(CacheManager::_stringify_key(Tuple{"\xff"}));  // its quoted form escapes the byte
}

}  // namespace
}  // namespace vemo_ruva::cache_manager
