// Coroutines: `Task<T>` is `asio::awaitable<T>`.
#pragma once

#include <asio/awaitable.hpp>

namespace vemo_core {

template <class T = void>
using Task = asio::awaitable<T>;

}  // namespace vemo_core
