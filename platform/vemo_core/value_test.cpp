#include "vemo_core/value.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>

#include "vemo_testing/errors.hpp"

#include "vemo_core/errors.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_core {
namespace {

enum class Colour { RED, GREEN };
constexpr std::string_view COLOUR_NAMES[] = {"RED", "GREEN"};
constexpr std::string_view COLOUR_VALUES[] = {"red", "green"};
const TextEnumInfo& text_enum_info(Colour) {
  static const TextEnumInfo info{"Colour", COLOUR_NAMES, COLOUR_VALUES};
  return info;
}

using vemo_testing::message_of;

TEST(Value, NumbersOfEqualValueAreOneKey) {
  Dict d;
  d.set(1, "int");
  d.set(1.0, "float");
  d.set(true, "bool");
  d.set("1", "text");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.at(1).as_str(), "bool");
  EXPECT_EQ(d.entries()[0].first.kind(), Kind::Int);  // the first key object stays
  EXPECT_EQ(d.at("1").as_str(), "text");
}

// Each case runs in a mapping that already holds `filler` other keys, so that both the small form (a scan of the
// keys) and the large one (a hash table) meet it, and the change of form in between.
TEST(Value, DictKeyEqualityAndOrderAreTheSameSmallAndLarge) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Value> keys;  // set in this order, each to its position
    std::vector<std::pair<Value, int>> expected;  // the mapping's own entries afterwards, in order
  } cases[] = {
      {"1, 1.0 and true are one key; the first key object stays", {1, 1.0, true}, {{1, 2}}},
      {"0, -0.0 and false", {-0.0, 0, false}, {{-0.0, 2}}},
      {"a float beyond 2**53 and the int it equals", {9.2e18, std::int64_t{9200000000000000000}}, {{9.2e18, 1}}},
      {"texts are not numbers", {"1", 1, "1"}, {{"1", 2}, {1, 1}}},
      {"text and bytes differ", {"a", Bytes("a"), "a"}, {{"a", 2}, {Bytes("a"), 1}}},
      {"NaN equals nothing, itself included", {nan, nan}, {{nan, 0}, {nan, 1}}},
      {"tuples by their elements", {Tuple{1, "x"}, Tuple{1.0, "x"}, Tuple{"x", 1}}, {{Tuple{1, "x"}, 1}, {Tuple{"x", 1}, 2}}},
  };
  for (std::size_t filler : {0u, 3u, 7u, 8u, 9u, 40u, 300u}) {
    for (const auto& c : cases) {
      Dict d;
      for (std::size_t i = 0; i < filler; ++i) d.set("filler " + std::to_string(i), -1);
      for (std::size_t i = 0; i < c.keys.size(); ++i) d.set(c.keys[i], static_cast<int>(i));
      ASSERT_EQ(d.size(), filler + c.expected.size()) << c.name << " after " << filler;
      for (std::size_t i = 0; i < c.expected.size(); ++i) {
        const Dict::Entry& entry = d.entries()[filler + i];
        EXPECT_EQ(entry.first.kind(), c.expected[i].first.kind()) << c.name << " after " << filler;
        EXPECT_EQ(repr(entry.first), repr(c.expected[i].first)) << c.name << " after " << filler;
        EXPECT_EQ(entry.second, Value(c.expected[i].second)) << c.name << " after " << filler;
        if (!(entry.first == entry.first)) continue;  // NaN cannot be looked up
        EXPECT_EQ(d.at(entry.first), Value(c.expected[i].second)) << c.name << " after " << filler;
      }
      EXPECT_EQ(message_of<TypeError>([&] { d.set(List{}, 1); }), "unhashable type: 'list'");
      EXPECT_EQ(message_of<TypeError>([&] { d.find(Tuple{1, Dict{}}); }), "unhashable type: 'dict'");
      // Erasing down through the change of form keeps the order and every lookup.
      Set set;
      for (const auto& [k, v] : d) set.add(k);
      while (!d.empty()) {
        const Value first = d.entries().front().first;
        ASSERT_TRUE(first == first ? d.erase(first) : (d.clear(), true));
        if (first == first) {
          EXPECT_TRUE(set.erase(first));
        }
        if (d.size() > 20 && d.size() % 100 != 0) continue;
        for (const auto& [k, v] : d) {
          if (k == k) {
            EXPECT_TRUE(d.contains(k) && set.contains(k)) << repr(k);
          }
        }
      }
    }
  }
}

TEST(Value, SetKeepsInsertionOrderSmallAndLarge) {
  for (int n : {5, 9, 300}) {
    Set s;
    for (int i = n - 1; i >= 0; --i) EXPECT_TRUE(s.add(i));
    for (int i = 0; i < n; ++i) EXPECT_FALSE(s.add(static_cast<double>(i)));
    ASSERT_EQ(s.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(s.items().front(), Value(n - 1));
    EXPECT_EQ(s.items().back(), Value(0));
    EXPECT_TRUE(s.items().back().is_int());
  }
}

// A mapping or set held by one handle moves to a larger block as it grows; one that other handles share keeps its
// place and moves its items instead. Either way every handle sees the same items, and a key taken from the mapping
// itself survives the growth its insertion causes.
TEST(Value, DictAndSetGrowAlikeSharedOrNot) {
  const auto text = [](int i) { return "a text long enough to live on the heap " + std::to_string(i); };
  for (bool shared : {false, true}) {
    Dict d{{"k", text(0)}};
    Set s{Value(text(0))};
    std::optional<Dict> other_dict;
    std::optional<Set> other_set;
    if (shared) {
      other_dict = d;
      other_set = s;
    }
    const void* identity = d.identity();
    for (int i = 1; i < 300; ++i) {
      d[d.entries().back().second] = text(i);  // the key refers into the mapping
      EXPECT_TRUE(s.add(text(i)));
    }
    ASSERT_EQ(d.size(), 300u);
    ASSERT_EQ(s.size(), 300u);
    for (std::size_t i = 1; i < d.size(); ++i) {
      ASSERT_EQ(d.entries()[i].first, d.entries()[i - 1].second) << i;
      ASSERT_EQ(s.items()[i], Value(text(static_cast<int>(i))));
      ASSERT_TRUE(s.contains(text(static_cast<int>(i))));
    }
    EXPECT_EQ(d.at(text(298)), Value(text(299)));
    if (shared) {
      EXPECT_EQ(d.identity(), identity);
      EXPECT_TRUE(other_dict->is(d));
      EXPECT_TRUE(other_set->is(s));
      EXPECT_EQ(other_dict->size(), 300u);
      EXPECT_EQ(other_set->items().back(), Value(text(299)));
    }
    Dict copy = d.copy();
    copy.set("extra", 1);
    copy.erase("k");
    EXPECT_EQ(d.size(), 300u);
    EXPECT_EQ(copy.size(), 300u);
    EXPECT_EQ(copy.entries()[0].first, Value(text(0)));
    EXPECT_TRUE(d.contains("k"));
    Set set_copy = s.copy();
    set_copy.clear();
    EXPECT_EQ(s.size(), 300u);
  }
  // A mapping made with room for a few entries takes more as any other does.
  Dict sized = Dict::with_capacity(3);
  EXPECT_TRUE(sized.empty());
  for (int i = 0; i < 10; ++i) sized.set(i, text(i));
  EXPECT_EQ(sized.keys(), Value(List{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(sized.at(9), Value(text(9)));
  // A key that cannot be hashed fails the literal, and what it made is let go (the sanitizer build checks).
  EXPECT_EQ(message_of<TypeError>([&] { Dict{{"a", text(1)}, {List{}, 2}}; }), "unhashable type: 'list'");
  EXPECT_EQ(message_of<TypeError>([&] { Set{Value(text(1)), Value(Dict{})}; }), "unhashable type: 'dict'");
}

// Handles of one mapping are copied and dropped on several threads at once.
TEST(Value, OneDictIsHeldFromSeveralThreads) {
  const Value shared = Dict{{"a", List{1, 2}}, {"b", "text"}};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        const Value copy = shared;
        if (copy.as_dict().size() != 2) std::abort();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared.as_dict().size(), 2u);
}

TEST(Value, DictKeepsInsertionOrderAcrossErase) {
  Dict d{{"b", 1}, {"a", 2}, {"c", 3}};
  d.erase("a");
  d.set("a", 4);
  EXPECT_EQ(d.keys(), Value(List{"b", "c", "a"}));
  EXPECT_EQ(d.at("c"), Value(3));
}

TEST(Value, ContainersAreShared) {
  List list{1, 2};
  Value held = list;
  held.as_list().append(3);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_TRUE(same_object(held, list));
  EXPECT_FALSE(same_object(held, list.copy()));
  EXPECT_EQ(held, Value(list.copy()));
}

TEST(Value, TruthAndTypeNames) {
  struct Case {
    Value value;
    bool truth;
    const char* type;
  } cases[] = {
      {Value(), false, "NoneType"}, {false, false, "bool"},     {0, false, "int"},
      {0.0, false, "float"},        {"", false, "str"},         {Bytes(), false, "bytes"},
      {List{}, false, "list"},      {Tuple{}, false, "tuple"},  {Set{}, false, "set"},
      {Dict{}, false, "dict"},      {" ", true, "str"},         {List{Value()}, true, "list"},
      {Colour::RED, true, "Colour"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truthy(c.value), c.truth) << c.type;
    EXPECT_EQ(type_name(c.value), c.type);
  }
  EXPECT_EQ(type_display(List{}), "<class 'list'>");
}

TEST(Value, OperationsRaiseTheKnownMessages) {
  EXPECT_EQ(message_of<KeyError>([] { Dict{}.at("x"); }), "'x'");
  EXPECT_EQ(message_of<TypeError>([] { Value(List{1})[Value("a")]; }),
            "list indices must be integers or slices, not str");
  EXPECT_EQ(message_of<IndexError>([] { Value(List{1})[Value(1)]; }), "list index out of range");
  EXPECT_EQ(Value(List{1, 2})[Value(-1)], Value(2));
  EXPECT_EQ(message_of<AttributeError>([] { Value(List{}).attr("get"); }),
            "'list' object has no attribute 'get'");
  EXPECT_EQ(message_of<TypeError>([] { Value().len(); }), "object of type 'NoneType' has no len()");
  EXPECT_EQ(message_of<TypeError>([] { Value(List{}).hash(); }), "unhashable type: 'list'");
  EXPECT_EQ(message_of<TypeError>([] { less(Value("a"), Value(1)); }),
            "'<' not supported between instances of 'str' and 'int'");
  EXPECT_EQ(message_of<ValueError>([] { enum_from_text<Colour>("blue"); }), "'blue' is not a valid Colour");
}

TEST(Value, OrderingAndEquality) {
  EXPECT_TRUE(less(Value(true), Value(1.5)));
  EXPECT_TRUE(less(Value("a"), Value("ab")));
  EXPECT_TRUE(less(Value("z"), Value("\xc3\xa9")));  // by code point
  EXPECT_TRUE(less(Value(Tuple{1, 2}), Value(Tuple{1, 3})));
  EXPECT_EQ(Value(9007199254740993), Value(9007199254740993));
  EXPECT_NE(Value(9007199254740993), Value(9007199254740992.0));  // exact int/float comparison
  EXPECT_NE(Value(List{1}), Value(Tuple{1}));
  EXPECT_EQ(Value(Dict{{"a", 1}, {"b", 2}}), Value(Dict{{"b", 2}, {"a", 1}}));
  EXPECT_EQ(Value("3").len(), 1u);
  EXPECT_EQ(Value("\xc3\xa9t\xc3\xa9").len(), 3u);
}

TEST(Value, TextEnumerationMembersAreTexts) {
  Value member = Colour::GREEN;
  EXPECT_TRUE(member.is_str());
  EXPECT_TRUE(member.is_enum<Colour>());
  EXPECT_FALSE(Value("green").is_enum<Colour>());
  EXPECT_EQ(member, Value("green"));
  EXPECT_EQ(member.hash(), Value("green").hash());
  EXPECT_EQ(member.as_enum<Colour>(), Colour::GREEN);
}

TEST(Kwargs, TellsAbsentFromNone) {
  Kwargs kwargs{{"a", Value()}, {"b", 1}};
  EXPECT_TRUE(kwargs.contains("a"));
  EXPECT_FALSE(kwargs.contains("c"));
  EXPECT_TRUE(kwargs.get("c", "x") == Value("x"));
  EXPECT_EQ(message_of<TypeError>([&] { merge_kwargs(kwargs, Kwargs{{"b", 2}}, "f"); }),
            "f() got multiple values for keyword argument 'b'");
}

}  // namespace
}  // namespace vemo_core

namespace vemo_core {
namespace {

TEST(Value, DeepCopySharesNoContainer) {
  List inner{1};
  Dict original{{"a", inner}, {"b", inner}, {"t", Tuple{inner}}};
  Value copy = deep_copy(original);
  EXPECT_EQ(copy, Value(original));
  inner.append(2);
  EXPECT_EQ(copy.as_dict().at("a"), Value(List{1}));
  // a part shared twice stays shared once inside the copy
  EXPECT_TRUE(same_object(copy.as_dict().at("a"), copy.as_dict().at("b")));

  List cyclic{1};
  cyclic.append(cyclic);
  Value cyclic_copy = deep_copy(cyclic);
  EXPECT_TRUE(same_object(cyclic_copy.as_list()[1], cyclic_copy));
  cyclic.clear();
  cyclic_copy.as_list().clear();
}

}  // namespace
}  // namespace vemo_core
