// Scripted answers for the test doubles of this folder: a value to give or an error to raise, each after an
// optional delay, handed out in order.
#pragma once

#include <chrono>
#include <exception>
#include <utility>

#include "vemo_core/async.hpp"
#include "vemo_core/value.hpp"

namespace vemo_inference::testing {

struct Scripted {
  vemo_core::Value value{};
  std::exception_ptr error{};
  std::chrono::milliseconds delay{0};

  static Scripted reply(vemo_core::Value value, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    Scripted s;
    s.value = std::move(value);
    s.delay = delay;
    return s;
  }
  template <class E>
  static Scripted raise(E error, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    Scripted s;
    s.error = std::make_exception_ptr(std::move(error));
    s.delay = delay;
    return s;
  }
};

// Waits for the delay (on the caller's event loop), then gives the value or raises the error.
vemo_core::Task<vemo_core::Value> play(Scripted scripted);

}  // namespace vemo_inference::testing
