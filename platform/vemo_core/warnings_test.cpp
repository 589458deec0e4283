/*
 * Checks both places a warning can end up: the stderr writer used while no handler is installed,
 * and a WarningCapture that takes warnings over for its scope. Stderr is captured around each
 * step, so an empty capture shows that nothing got past the handler.
 */
#include "vemo_core/warnings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vemo_testing/warning_capture.hpp"

namespace vemo_core {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using vemo_testing::WarningCapture;

TEST(Warn, WritesTheCategoryAndMessageToStderr) {
  testing::internal::CaptureStderr();
  warn("Using 'x' instead of the recommended 'longllmlingua' method.");
  warn("Old is going away.", "DeprecationWarning");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UserWarning: Using 'x' instead of the recommended 'longllmlingua' method.\n"
            "DeprecationWarning: Old is going away.\n");
}

TEST(WarningCapture, CollectsWarningsInPlaceOfStderrAndNests) {
  testing::internal::CaptureStderr();
  {
    // The block ends both captures before the last warn, which must reach stderr again.
    WarningCapture outer;
    warn("first");
    {
      WarningCapture inner;
      warn("second", "DeprecationWarning");
      EXPECT_TRUE(inner.contains("DeprecationWarning", "second"));
      EXPECT_FALSE(inner.contains("UserWarning", "second"));
    }
    // Inner has ended, so this reaches outer again; "second" went to inner alone, which leaves
    // outer with two.
    warn("third");
    ASSERT_EQ(outer.warnings().size(), 2u);
    EXPECT_EQ(outer.warnings()[0].category, "UserWarning");
    EXPECT_THAT(outer.messages("UserWarning"), ElementsAre("first", "third"));
    EXPECT_THAT(outer.messages("DeprecationWarning"), IsEmpty());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  warn("after the captures");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "UserWarning: after the captures\n");
}

}  // namespace
}  // namespace vemo_core
