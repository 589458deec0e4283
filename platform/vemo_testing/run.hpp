// Test helpers shared by every test executable.
#pragma once

#include <utility>

#include "vemo_core/async.hpp"

namespace vemo_testing {

// Runs `task` to completion on a fresh event loop of this thread and returns its result (or rethrows its error).
// The task sees that loop as the running current loop, as it would under a host.
template <class T>
T run(vemo_core::Task<T> task) {
  return vemo_core::EventLoop::run_fresh(std::move(task));
}

}  // namespace vemo_testing
