/*
 * Checks the order each repack strategy produces and whether the result is the caller's list or a
 * new one. Numbered texts show where items land, while identity checks tell a shared list from an
 * equal copy. Repeated elements confirm that items are moved by position and stay the same
 * objects.
 */
#include "vemo_ruva/context_manipulator/repacker/strategy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_ruva::context_manipulator::repacker {
namespace {

using vemo_core::List;
using vemo_core::Value;

// The base method is pure virtual although it has a body, so the class cannot be instantiated.
static_assert(std::is_abstract_v<BaseRepackStrategy>);

List letters(int n) {
  List list;
  for (int i = 1; i <= n; ++i) list.append("c" + std::to_string(i));
  return list;
}

std::vector<std::string> texts(const List& list) {
  std::vector<std::string> out;
  for (const Value& v : list) out.push_back(v.as_str());
  return out;
}

TEST(SidesRepackStrategy, PutsTheFirstItemsAtBothEndsAndTheLastInTheMiddle) {
  struct Case {
    int n;
    std::vector<std::string> expected;
  };
  // For four items the walk runs from the back: c4 to the front, c3 to the back, c2 to the front,
  // c1 to the back, giving c2, c4, c3, c1. The first item therefore ends up last for an even count
  // and first for an odd one.
  const Case cases[] = {
      {0, {}},
      {1, {"c1"}},
      {2, {"c2", "c1"}},
      {3, {"c1", "c3", "c2"}},
      {4, {"c2", "c4", "c3", "c1"}},
      {5, {"c1", "c3", "c5", "c4", "c2"}},
      {6, {"c2", "c4", "c6", "c5", "c3", "c1"}},
  };
  const SidesRepackStrategy sides;
  for (const Case& c : cases) {
    const List given = letters(c.n);
    const List result = sides.repack(given);
    EXPECT_EQ(texts(result), c.expected) << c.n;
    EXPECT_FALSE(result.is(given));
    EXPECT_EQ(texts(given), texts(letters(c.n))) << "the given list is unchanged";
  }
}

TEST(RepackStrategies, OnlyForwardHandsBackTheGivenList) {
  const ForwardRepackStrategy forward;
  const ReverseRepackStrategy reverse;
  const SidesRepackStrategy sides;
  // With 0 or 1 items each order looks the same, so only the identity checks tell the strategies
  // apart.
  for (int n : {0, 1, 3}) {
    List given = letters(n);
    List forwarded = forward.repack(given);
    EXPECT_TRUE(forwarded.is(given));
    List reversed = reverse.repack(given);
    EXPECT_FALSE(reversed.is(given));
    EXPECT_FALSE(sides.repack(given).is(given));
    std::vector<std::string> backwards = texts(given);
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(texts(reversed), backwards);

    reversed.append("x");  // independent of the caller's list
    EXPECT_EQ(given.size(), static_cast<std::size_t>(n));
    forwarded.append("x");  // one list with the caller's
    EXPECT_EQ(given.size(), static_cast<std::size_t>(n + 1));
  }
}

TEST(RepackStrategies, MoveEqualAndRepeatedElementsLikeAnyOthers) {
  // One list object stands at positions 1 and 3, so the identity checks below would expose a
  // strategy that copied elements.
  const List shared{"x"};
  const List given{shared, "a", shared, "a"};
  const List result = SidesRepackStrategy().repack(given);  // c2, c4, c3, c1
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0], Value("a"));
  EXPECT_EQ(result[1], Value("a"));
  EXPECT_TRUE(vemo_core::same_object(result[2], shared));
  EXPECT_TRUE(vemo_core::same_object(result[3], shared));
}

class CallsUp : public BaseRepackStrategy {
 public:
  // The qualified call skips virtual dispatch and reaches the base body, which cannot be run on a
  // base object of its own.
  List repack(List chunks) const override { return BaseRepackStrategy::repack(chunks); }
};

TEST(BaseRepackStrategy, TheAbstractBodyRaisesNotImplemented) {
  EXPECT_EQ(vemo_testing::message_of<vemo_core::NotImplementedError>([] { CallsUp().repack(List()); }), "");
}

}  // namespace
}  // namespace vemo_ruva::context_manipulator::repacker
