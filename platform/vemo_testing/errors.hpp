// Test helper: the message of the error a call raises.
#pragma once

#include <string>

namespace vemo_testing {

// Calls `f` and returns the `what()` of the `E` it raises, or "<no error>" when it returns normally. An error of
// another kind propagates, so the test fails loudly.
template <class E, class F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace vemo_testing
