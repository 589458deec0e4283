// Coroutines: `Task<T>` is `asio::awaitable<T>`, plus the few facilities built on it (gathering tasks, running
// blocking calls on worker threads, and an event loop that synchronous interfaces use to drive coroutines).
//
// This header is included by every coroutine header, so it stays light: the Asio machinery (co_spawn,
// io_context, thread pools, timers) lives in async.cpp behind type-erased functions, and the templates here are
// thin wrappers that move a typed result into a `std::optional` around the erased call.
#pragma once

// Asio derives part of its configuration from macros of the standard library, so without a pin a unit that
// includes this header before any standard header would compile other bodies of Asio's inline functions than the
// rest of the program. The vemo_asio target (and the pkg-config file) gives the pin to every unit.
#if !defined(ASIO_HAS_STD_ALIGNED_ALLOC) && !defined(ASIO_DISABLE_STD_ALIGNED_ALLOC)
#error "Compile with the Asio configuration of vemo_ruva: link the vemo_ruva:: targets or use pkg-config --cflags"
#endif

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vemo_core {

template <class T = void>
using Task = asio::awaitable<T>;

namespace async_detail {

// Awaits `task` and keeps its result in `slot`, which the caller owns and keeps alive until this task ends.
template <class T>
Task<void> store_result(Task<T> task, std::optional<T>& slot) {
  T value = co_await std::move(task);
  slot.emplace(std::move(value));
}

}  // namespace async_detail

// Starts every task on the current executor and waits until all have ended. When some fail, the first failure to
// happen is rethrown, but only after the others have ended too, so no task outlives what its caller lent it. The
// other tasks are not cancelled. The executor must run on one thread.
Task<void> gather(std::vector<Task<>> tasks);

// As above, giving the results in the order of `tasks` whatever order they finish in.
template <class T>
requires(!std::is_void_v<T>) Task<std::vector<T>> gather(std::vector<Task<T>> tasks) {
  // optional<T> so that T need not be default-constructible.
  std::vector<std::optional<T>> slots(tasks.size());
  std::vector<Task<>> erased;
  erased.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i)
    erased.push_back(async_detail::store_result(std::move(tasks[i]), slots[i]));
  co_await gather(std::move(erased));
  std::vector<T> results;
  results.reserve(slots.size());
  for (auto& slot : slots) results.push_back(std::move(*slot));
  co_return results;
}

// Runs `job` on a thread of the pool for blocking calls of the caller's event loop and resumes on the caller's
// executor once it has returned, rethrowing its exception if it threw. The caller's executor keeps outstanding work
// meanwhile. Each loop has its own pool of at most min(32, hardware threads + 4) threads, started as jobs arrive
// and joined when the loop is destroyed; jobs beyond that wait in the pool's queue.
Task<void> run_blocking(std::function<void()> job);

// `run_blocking` for a callable with a result: `co_await to_thread([&] { return blocking_read(path); })`.
template <class F>
Task<std::decay_t<std::invoke_result_t<F&>>> to_thread(F f) {
  using R = std::decay_t<std::invoke_result_t<F&>>;
  if constexpr (std::is_void_v<R>) {
    std::function<void()> job = [&f] { f(); };
    co_await run_blocking(std::move(job));
  } else {
    std::optional<R> result;
    std::function<void()> job = [&f, &result] { result.emplace(f()); };
    co_await run_blocking(std::move(job));
    co_return std::move(*result);
  }
}

// Suspends the calling coroutine for `duration` without holding its thread.
Task<void> sleep(std::chrono::steady_clock::duration duration);

// An event loop: an io_context that runs on the thread that runs it, with the states idle, running and closed,
// and a per-thread notion of the current loop. Synchronous interfaces use it to drive coroutines: on the calling
// thread's idle loop, or on a fresh loop (in a one-off worker thread when the calling thread's loop is running).
//
// Misuse is refused with a RuntimeError before anything runs, so a refused coroutine has not started.
class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The calling thread's current loop: the one running on this thread, else the one set with `set_current`.
  // RuntimeError "EventLoop::current found no event loop on thread '<name>'" when there is none.
  static EventLoop& current();
  static EventLoop* current_or_null() noexcept;
  // Makes `loop` (which the caller owns; null to clear) the calling thread's current loop. Destroying a loop on
  // that thread clears it there.
  static void set_current(EventLoop* loop) noexcept;
  // Whether any event loop or other Asio io_context is running on the calling thread (a host's own io_context
  // counts). The threads of the pool for blocking calls do not count as running one while they run a job.
  static bool running_in_this_thread() noexcept;

  bool is_running() const noexcept;
  bool is_closed() const noexcept;
  // Idempotent. RuntimeError "EventLoop::close cannot be called while the event loop runs" while it runs.
  void close();
  asio::any_io_executor get_executor() const;

  // Runs the loop on the calling thread until `task` completes and gives its result or rethrows its error; the
  // loop is idle afterwards and can run again. Other tasks left on the loop stay queued for its next run.
  template <class T>
  T run_until_complete(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      run_erased(std::move(task));
    } else {
      std::optional<T> result;
      run_erased(async_detail::store_result(std::move(task), result));
      return std::move(*result);
    }
  }

  // Runs `task` on a fresh loop created on the calling thread and closed afterwards. RuntimeError
  // "EventLoop::run_fresh cannot be called while an event loop runs on this thread" when one does.
  template <class T>
  static T run_fresh(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      run_fresh_erased(std::move(task));
    } else {
      std::optional<T> result;
      run_fresh_erased(async_detail::store_result(std::move(task), result));
      return std::move(*result);
    }
  }

  // Runs `job` on a new thread, blocks until it ends (the thread is joined) and gives its result, or rethrows its
  // exception in the calling thread: `run_in_worker_thread([&] { return EventLoop::run_fresh(work()); })`.
  template <class F>
  static std::decay_t<std::invoke_result_t<F&>> run_in_worker_thread(F job) {
    using R = std::decay_t<std::invoke_result_t<F&>>;
    if constexpr (std::is_void_v<R>) {
      run_in_worker_thread_erased([&job] { job(); });
    } else {
      std::optional<R> result;
      run_in_worker_thread_erased([&job, &result] { result.emplace(job()); });
      return std::move(*result);
    }
  }

 private:
  void run_erased(Task<void> task);
  static void run_fresh_erased(Task<void> task);
  static void run_in_worker_thread_erased(const std::function<void()>& job);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vemo_core
