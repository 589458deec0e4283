#include "vemo_core/errors.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "vemo_core/value.hpp"

namespace vemo_core {
namespace {

TEST(ErrorRepr, ShowsTheKindAndTheMessageQuotedOnce) {
  struct Case {
    std::exception_ptr error;
    std::string expected;
  };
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
