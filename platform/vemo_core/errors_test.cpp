#include "vemo_core/errors.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <system_error>

namespace vemo_core {
namespace {

std::string cause_text(const std::exception& e) { return describe(cause_of(e)); }

TEST(RethrowWithCause, KeepsTheKindAndAttachesTheCause) {
  const auto first = std::make_exception_ptr(RuntimeError("first"));
  try {
    rethrow_with_cause(std::make_exception_ptr(JSONDecodeError("second")), first);
  } catch (const JSONDecodeError& e) {
    EXPECT_STREQ(e.what(), "second");
    EXPECT_EQ(cause_text(e), "RuntimeError: first");
  }
  try {
    rethrow_with_cause(std::make_exception_ptr(KeyError(std::string("'k'"))), first);
  } catch (const KeyError& e) {
    EXPECT_EQ(cause_text(e), "RuntimeError: first");
  }
}

TEST(RethrowWithCause, LeavesOtherErrorsUnchanged) {
  const auto first = std::make_exception_ptr(RuntimeError("first"));
  try {
    rethrow_with_cause(std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error))), first);
  } catch (const std::system_error& e) {
    EXPECT_EQ(cause_of(e), nullptr);
  }
}

}  // namespace
}  // namespace vemo_core
