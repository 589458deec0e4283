// Test helpers shared by every test executable.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <utility>

#include "vemo_core/async.hpp"

namespace vemo_testing {

// Runs `task` to completion on a fresh io_context of this thread and returns its result (or rethrows its error).
template <class T>
T run(vemo_core::Task<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

}  // namespace vemo_testing
