#include "vemo_core/async.hpp"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detail/thread_context.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

// What the calling thread knows of event loops.
struct ThreadLoops {
  EventLoop* set = nullptr;      // set with EventLoop::set_current
  EventLoop* running = nullptr;  // the loop this thread is running
};

ThreadLoops& this_thread_loops() {
  thread_local ThreadLoops loops;
  return loops;
}

// Threads are named as the host's runtime names them in messages: the main thread, else a number in order of
// first asking.
std::string this_thread_name() {
  if (::gettid() == ::getpid()) return "MainThread";
  static std::atomic<unsigned> last_number{0};
  thread_local const unsigned number = ++last_number;
  return "Thread-" + std::to_string(number);
}

struct GatherState {
  GatherState(const asio::any_io_executor& executor, std::size_t count)
      : all_ended(executor, asio::steady_timer::time_point::max()), remaining(count) {}

  void task_ended(std::exception_ptr error) {
    if (error && !first_error) first_error = std::move(error);
    if (--remaining == 0) all_ended.cancel();
  }

  // Used as an event: never expires, cancelled when the last task ends.
  asio::steady_timer all_ended;
  std::size_t remaining;
  std::exception_ptr first_error;
};

}  // namespace

Task<void> gather(std::vector<Task<>> tasks) {
  if (tasks.empty()) co_return;
  auto executor = co_await asio::this_coro::executor;
  // Shared with the completion handlers, which may still run after a cancelled waiter has gone.
  auto state = std::make_shared<GatherState>(executor, tasks.size());
  for (auto& task : tasks) {
    asio::co_spawn(executor, std::move(task), [state](std::exception_ptr error) { state->task_ended(error); });
  }
  // A cancelled waiter still waits for its tasks: they may reference its caller's frame.
  const bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  // Tasks that end without suspending have already ended here, before the first wait.
  while (state->remaining > 0) {
    asio::error_code ignored;
    co_await state->all_ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);
  if (state->first_error) std::rethrow_exception(state->first_error);
}

namespace {

// The pool for the blocking calls awaited from one execution context (an event loop): threads are started as
// jobs arrive and no thread is idle, up to `max_threads`, and joined when the context is destroyed. Destroying
// the context waits for the jobs that run (they post their results to it) and drops those still queued, whose
// awaiting coroutines are destroyed with the context.
class BlockingPool : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;  // an empty key, nothing to initialise

  explicit BlockingPool(asio::execution_context& context) : service(context) {}
  ~BlockingPool() override { stop_and_join(); }

  static std::size_t max_threads() noexcept {
    const std::size_t hardware = std::max(1U, std::thread::hardware_concurrency());
    return std::min<std::size_t>(32, hardware + 4);
  }

  // `job` must not throw.
  void submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) throw RuntimeError("The pool for blocking calls has shut down");
    queue_.push_back(std::move(job));
    if (idle_ == 0 && threads_.size() < max_threads()) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        if (threads_.empty()) {
          queue_.pop_back();
          std::throw_with_nested(RuntimeError("can't start new thread"));
        }
        // The threads already there take the job.
      }
    }
    job_queued_.notify_one();
  }

 private:
  void shutdown() override { stop_and_join(); }

  void stop_and_join() {
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
      threads.swap(threads_);
    }
    job_queued_.notify_all();
    for (auto& thread : threads) thread.join();
    // `dropped` goes last, outside the lock: destroying a job destroys the coroutine that awaits it.
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      job_queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable job_queued_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

asio::execution_context::id BlockingPool::id;

struct InitiateBlocking {
  template <class Handler>
  void operator()(Handler handler, const std::function<void()>* job) const {
    // Tracked work keeps the caller's loop from running out of work while the job runs elsewhere.
    auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto& pool = asio::use_service<BlockingPool>(asio::query(home, asio::execution::context));
    // std::function needs a copyable callable: the handler waits in a shared slot.
    auto parked = std::make_shared<std::optional<Handler>>(std::move(handler));
    pool.submit([job, parked, home = std::move(home)]() mutable {
      std::exception_ptr error;
      try {
        (*job)();
      } catch (...) {
        error = std::current_exception();
      }
      auto resume = std::move(**parked);
      parked->reset();
      auto executor = std::move(home);
      // The error moves along: this thread keeps no share of it once the caller may be reading it.
      asio::post(executor, [resume = std::move(resume), error = std::move(error)]() mutable {
        std::move(resume)(std::move(error));
      });
    });
  }
};

}  // namespace

Task<void> run_blocking(std::function<void()> job) {
  // The job lives in this frame, which stays alive while the pool runs it.
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(InitiateBlocking{},
                                                                                         asio::use_awaitable, &job);
}

Task<void> sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// ---------------------------------------------------------------------------------------------------------------
// EventLoop

namespace {
enum class LoopState { IDLE, RUNNING, CLOSED };
}  // namespace

struct EventLoop::Impl {
  asio::io_context io{1};
  std::atomic<LoopState> state{LoopState::IDLE};
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() {
  ThreadLoops& loops = this_thread_loops();
  if (loops.set == this) loops.set = nullptr;
}

EventLoop& EventLoop::current() {
  if (EventLoop* loop = current_or_null()) return *loop;
  throw RuntimeError("EventLoop::current found no event loop on thread '" + this_thread_name() + "'");
}

EventLoop* EventLoop::current_or_null() noexcept {
  const ThreadLoops& loops = this_thread_loops();
  return loops.running != nullptr ? loops.running : loops.set;
}

void EventLoop::set_current(EventLoop* loop) noexcept { this_thread_loops().set = loop; }

bool EventLoop::running_in_this_thread() noexcept {
  // Asio's record of the schedulers running on this thread also sees an io_context the host runs itself.
  return this_thread_loops().running != nullptr || asio::detail::thread_context::top_of_thread_call_stack() != nullptr;
}

bool EventLoop::is_running() const noexcept { return impl_->state.load() == LoopState::RUNNING; }

bool EventLoop::is_closed() const noexcept { return impl_->state.load() == LoopState::CLOSED; }

void EventLoop::close() {
  LoopState expected = LoopState::IDLE;
  if (impl_->state.compare_exchange_strong(expected, LoopState::CLOSED) || expected == LoopState::CLOSED) return;
  throw RuntimeError("EventLoop::close cannot be called while the event loop runs");
}

asio::any_io_executor EventLoop::get_executor() const { return impl_->io.get_executor(); }

namespace {

[[noreturn]] void refuse_run(LoopState state) {
  if (state == LoopState::CLOSED) throw RuntimeError("The event loop is closed");
  throw RuntimeError("The event loop is already running");
}

// Filled by the completion handler, which may outlive the run when the loop stops before the task ends.
struct Outcome {
  bool done = false;
  std::exception_ptr error;
};

}  // namespace

void EventLoop::run_erased(Task<void> task) {
  Impl& impl = *impl_;
  if (LoopState state = impl.state.load(); state != LoopState::IDLE) refuse_run(state);
  if (running_in_this_thread()) {
    throw RuntimeError("EventLoop::run_until_complete cannot be called while another event loop runs on this thread");
  }
  LoopState expected = LoopState::IDLE;
  if (!impl.state.compare_exchange_strong(expected, LoopState::RUNNING)) refuse_run(expected);

  ThreadLoops& loops = this_thread_loops();
  loops.running = this;
  struct Leave {
    Impl& impl;
    ThreadLoops& loops;
    ~Leave() {
      loops.running = nullptr;
      impl.state.store(LoopState::IDLE);
    }
  } leave{impl, loops};

  auto outcome = std::make_shared<Outcome>();
  impl.io.restart();
  asio::co_spawn(impl.io, std::move(task), [outcome, &io = impl.io](std::exception_ptr error) {
    outcome->done = true;
    outcome->error = std::move(error);
    // Stops at once: other tasks keep their place in the queue for the next run.
    io.stop();
  });
  impl.io.run();
  if (!outcome->done) throw RuntimeError("The event loop stopped before its task completed");
  if (outcome->error) std::rethrow_exception(outcome->error);
}

void EventLoop::run_fresh_erased(Task<void> task) {
  if (running_in_this_thread()) {
    throw RuntimeError("EventLoop::run_fresh cannot be called while an event loop runs on this thread");
  }
  EventLoop loop;
  loop.run_erased(std::move(task));
  loop.close();
}

void EventLoop::run_in_worker_thread_erased(const std::function<void()>& job) {
  std::exception_ptr error;
  try {
    std::thread worker([&job, &error] {
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
    });
    worker.join();
  } catch (const std::system_error&) {
    std::throw_with_nested(RuntimeError("EventLoop::run_in_worker_thread could not start a thread"));
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace vemo_core
