/*
 * Checks that a deprecated class warns once, however often and from however many threads it is
 * constructed. The memory of given notices belongs to the whole process, so each test resets it
 * before constructing anything; otherwise an earlier test could have used up the notice.
 */
#include "vemo_core/deprecated.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vemo_testing/warning_capture.hpp"

namespace vemo_core {
namespace old_family {

constexpr const char* DETAILS = "Please import `vemo_pipeline.router` instead.";

class OldRouter {
 public:
  // The marker runs in the constructor body, after `routes` is set, and leaves the stored value
  // alone.
  explicit OldRouter(int routes) : routes(routes) { deprecated<OldRouter>("0.8", "0.9", DETAILS); }
  int routes;
};

class OldIndex {
 public:
  OldIndex() { deprecated<OldIndex>("0.8", "0.9", DETAILS); }
};

}  // namespace old_family

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using vemo_testing::WarningCapture;

TEST(Deprecated, GivesOneNoticePerClassAndChangesNothingElse) {
  WarningCapture warnings;
  reset_deprecation_notices();

  old_family::OldRouter first(3);
  old_family::OldRouter second(4);
  old_family::OldIndex index;
  EXPECT_EQ(first.routes, 3);
  EXPECT_EQ(second.routes, 4);
  // Three constructions give two notices, in the order in which the classes were first
  // constructed: `second` finds OldRouter already recorded.
  EXPECT_THAT(warnings.messages("DeprecationWarning"),
              ElementsAre("OldRouter is deprecated as of 0.8 and will be removed in 0.9. Please import "
                          "`vemo_pipeline.router` instead.",
                          "OldIndex is deprecated as of 0.8 and will be removed in 0.9. Please import "
                          "`vemo_pipeline.router` instead."));

  // Both steps are needed for a count of 1: without the clear it would be 3, without the reset 0.
  warnings.clear();
  reset_deprecation_notices();
  old_family::OldRouter again(5);
  EXPECT_EQ(warnings.warnings().size(), 1u);
}

TEST(Deprecated, TheTextFormKeysTheNoticeByName) {
  WarningCapture warnings;
  reset_deprecation_notices();
  deprecated("LegacyCache", "0.8", "0.9", "");
  // The details are no part of the key, so this call gives nothing although they differ.
  deprecated("LegacyCache", "0.8", "0.9", "Other details.");
  EXPECT_THAT(warnings.messages("DeprecationWarning"),
              ElementsAre("LegacyCache is deprecated as of 0.8 and will be removed in 0.9."));
}

TEST(Deprecated, GivesOneNoticeWhenThreadsConstructAtOnce) {
  WarningCapture warnings;
  reset_deprecation_notices();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      // Eight threads make 400 constructions in all, competing for a single notice.
      for (int i = 0; i < 50; ++i) old_family::OldRouter router(i);
    });
  }
  // Joining first makes sure that all constructions have finished before the warnings are counted.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(warnings.warnings().size(), 1u);
}

}  // namespace
}  // namespace vemo_core
