/*
 * Tests how errors gain a cause and how they are shown as text. Both kinds of test throw a stored
 * exception_ptr and inspect what arrives in a catch block, since only there is the concrete type
 * visible again.
 */
#include "vemo_core/errors.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "vemo_core/value.hpp"

namespace vemo_core {
namespace {

// Flattens the attached cause to "Kind: message", or to an empty text when there is none, so one
// comparison checks both its kind and its message.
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
    // The std::string argument selects the constructor for finished texts. Catching KeyError shows
    // that the error was not reduced to its base, LookupError.
    rethrow_with_cause(std::make_exception_ptr(KeyError(std::string("'k'"))), first);
  } catch (const KeyError& e) {
    EXPECT_EQ(cause_text(e), "RuntimeError: first");
  }
}

TEST(RethrowWithCause, LeavesOtherErrorsUnchanged) {
  const auto first = std::make_exception_ptr(RuntimeError("first"));
  try {
    // std::system_error is none of the listed kinds, so it passes through the final catch (...)
    // and `first` is not attached.
    rethrow_with_cause(std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error))), first);
  } catch (const std::system_error& e) {
    EXPECT_EQ(cause_of(e), nullptr);
  }
}

TEST(ErrorRepr, ShowsTheKindAndTheMessageQuotedOnce) {
  struct Case {
    std::exception_ptr error;
    std::string expected;
  };
  // Holding each error as an exception_ptr lets different types share one vector without losing
  // their dynamic type, which error_repr needs to find the kind. The apostrophe in "it's gone"
  // makes the quoted form switch to double quotes.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(OSError("service down")), "OSError('service down')"},
      {std::make_exception_ptr(ValueError("it's gone")), "ValueError(\"it's gone\")"},
      {std::make_exception_ptr(std::runtime_error("plain")), "Exception('plain')"},
      // A KeyError's message is its key's quoted form already.
      {std::make_exception_ptr(KeyError(Value("k"))), "KeyError('k')"},
      {std::make_exception_ptr(KeyError(Value("it's"))), "KeyError(\"it's\")"},
      {std::make_exception_ptr(KeyError(Value(3))), "KeyError(3)"},
  };
  for (const Case& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(error_repr(e), c.expected);
    }
  }
}

}  // namespace
}  // namespace vemo_core
