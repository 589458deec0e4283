#include "vemo_core/value.hpp"

#include <gtest/gtest.h>

#include "vemo_testing/errors.hpp"

#include "vemo_core/errors.hpp"
#include "vemo_core/kwargs.hpp"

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
