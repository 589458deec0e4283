/*
 * Pins down how bytes are encoded and how containers are treated with and without recursion.
 * Results are checked both by equality and by object identity, because an equal copy and the
 * caller's own object differ only in the latter. The later tests cover the limits of the walk:
 * shared containers, cycles and the nesting cap.
 */
#include "vemo_ruva/utils/data_utils.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "vemo_core/errors.hpp"

namespace vemo_ruva::utils {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Set;
using vemo_core::Tuple;
using vemo_core::Value;

TEST(EncodeBytes, BytesBecomeStandardBase64Text) {
  EXPECT_EQ(encode_bytes(Bytes("")), Value(""));
  // 0xfb splits into the six-bit groups 62 and 48, which are "+" and "w"; two "=" fill the block.
  // The URL-safe alphabet would give "-" here, so the input tells the two alphabets apart.
  const Value one = encode_bytes(Bytes("\xfb"));
  EXPECT_EQ(one, Value("+w=="));
  // Covers "/", the other character that differs between the alphabets, and single "=" padding for
  // two bytes.
  EXPECT_EQ(encode_bytes(Bytes("\xff\xfe"), true), Value("//4="));
}

TEST(EncodeBytes, OtherValuesComeBackUnchanged) {
  struct Item : vemo_core::Object {};
  const Value cases[] = {Value("text"),
                         Value(""),
                         Value(42),
                         Value(1.5),
                         Value(true),
                         Value(),
                         Value(Tuple{Bytes("a")}),
                         Value(Set{Bytes("a")}),
                         Value(std::make_shared<Item>())};
  for (const Value& value : cases) {
    for (const bool recursive : {false, true}) {
      const Value out = encode_bytes(value, recursive);
      EXPECT_EQ(out, value) << recursive;
      // Equality would also hold for a rebuilt tuple or set, so identity is what shows that these
      // were passed through.
      if (value.is_tuple() || value.is_set() || value.is_object()) {
        EXPECT_TRUE(vemo_core::same_object(out, value));
      }
    }
  }
}

TEST(EncodeBytes, WithoutRecursionContainersAreTheSameObjects) {
  const List list{Bytes("a"), Bytes("b")};
  const Value out = encode_bytes(list);
  EXPECT_TRUE(vemo_core::same_object(out, list));
  EXPECT_TRUE(list[0].is_bytes());
  const Dict dict{{"k", Bytes("a")}};
  EXPECT_TRUE(vemo_core::same_object(encode_bytes(dict), dict));
  EXPECT_TRUE(dict.at("k").is_bytes());
}

TEST(EncodeBytes, RecursionBuildsNewContainersAndLeavesTheCallersAlone) {
  const Tuple tuple{Bytes("t")};
  const Set set{Bytes("s")};
  // Mixes items that are converted, carried over and rebuilt, so a single call exercises each
  // branch of the encoder.
  const List list{Bytes("a"), "text", tuple, set, List{Bytes("b")}};
  const Value out = encode_bytes(list, true);
  EXPECT_FALSE(vemo_core::same_object(out, list));
  EXPECT_EQ(out, Value(List{"YQ==", "text", tuple, set, List{"Yg=="}}));
  EXPECT_TRUE(vemo_core::same_object(out.as_list()[2], tuple));  // carried over, not copied
  EXPECT_TRUE(vemo_core::same_object(out.as_list()[3], set));
  EXPECT_EQ(Value(list), Value(List{Bytes("a"), "text", tuple, set, List{Bytes("b")}}));  // caller's list unchanged
}

TEST(EncodeBytes, RecursionIntoDictsKeepsKeysAndOrder) {
  const List inner{Bytes("x"), Bytes("y")};
  // The keys are deliberately not in sorted order: a result that sorted them would put "a" before
  // "z" and fail the positional checks below.
  const Dict dict{{"z", inner}, {Bytes("key"), Bytes("v")}, {"a", Dict{{"n", Bytes("")}}}};
  const Value out = encode_bytes(dict, true);
  const Dict& encoded = out.as_dict();
  ASSERT_EQ(encoded.size(), 3u);
  EXPECT_EQ(encoded.entries()[0].first, Value("z"));
  EXPECT_EQ(encoded.entries()[1].first, Value(Bytes("key")));  // a bytes key stays bytes
  EXPECT_EQ(encoded.entries()[2].first, Value("a"));
  EXPECT_EQ(encoded.at("z"), Value(List{"eA==", "eQ=="}));
  EXPECT_FALSE(vemo_core::same_object(encoded.at("z"), inner));
  EXPECT_EQ(encoded.at(Bytes("key")), Value("dg=="));
  EXPECT_EQ(encoded.at("a"), Value(Dict{{"n", ""}}));
  // The nested list was rebuilt, so the caller's own still holds bytes.
  EXPECT_TRUE(inner[0].is_bytes());
}

// The first visit takes `shared` off the path before the second begins, so a repeat among siblings
// is not mistaken for a cycle.
TEST(EncodeBytes, SharedButAcyclicContainersAreEncodedEachTime) {
  const List shared{Bytes("a")};
  EXPECT_EQ(encode_bytes(List{shared, shared}, true), Value(List{List{"YQ=="}, List{"YQ=="}}));
}

TEST(EncodeBytes, ACycleRaisesInsteadOfOverflowingTheStack) {
  List list{Bytes("a")};
  // The list now holds itself, so the walk meets the same identity at its second level.
  list.append(list);
  Dict dict;
  // A longer loop: the path runs dict, list, then the same dict again, which shows that the whole
  // path is searched and not just the direct parent.
  dict.set("self", List{dict});
  EXPECT_THAT([&] { encode_bytes(list, true); },
              ThrowsMessage<vemo_core::ValueError>(StrEq("Circular reference detected")));
  EXPECT_THAT([&] { encode_bytes(dict, true); },
              ThrowsMessage<vemo_core::ValueError>(StrEq("Circular reference detected")));
  EXPECT_TRUE(vemo_core::same_object(encode_bytes(list), list));  // without recursion nothing is walked
  list.clear();  // break the cycles, or the shared storage would never be freed
  dict.clear();
}

TEST(EncodeBytes, NestingIsCappedAtOneThousandLevels) {
  // Wraps one bytes value in `depth` lists; a depth of 2 gives a list in a list.
  auto nested = [](int depth) {
    Value value = Bytes("a");
    for (int i = 0; i < depth; ++i) value = List{value};
    return value;
  };
  // The innermost of 1000 lists is entered with 999 ancestors and passes; in the next case the
  // last one finds 1000 and is refused. The bytes leaf takes no place on the path.
  EXPECT_NO_THROW(encode_bytes(nested(1000), true));
  EXPECT_THAT([&] { encode_bytes(nested(1001), true); },
              ThrowsMessage<vemo_core::RuntimeError>(StrEq("maximum recursion depth exceeded")));
}

}  // namespace
}  // namespace vemo_ruva::utils
