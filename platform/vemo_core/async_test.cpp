/*
 * Checks gather, to_thread and EventLoop by running small coroutines and then reading what they
 * recorded. Many of them write to a test's locals through references, which holds because the run
 * has ended, or the loop is destroyed, before those locals go. Delays of a few milliseconds set
 * the order in which tasks end. The refusal tests check that the refused coroutine has not started
 * as well as the message. The last part builds a synchronous bridge from the public calls and
 * tries it with no current loop and with an idle, a closed and a running one.
 */
#include "vemo_core/async.hpp"

#include <gtest/gtest.h>

#include "vemo_testing/errors.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

using namespace std::chrono_literals;
using vemo_testing::run;

using vemo_testing::message_of;

// No default constructor: gather must not need one.
struct Labelled {
  explicit Labelled(std::string text) : text(std::move(text)) {}
  std::string text;
};

Task<Labelled> finish_after(std::chrono::milliseconds delay, std::string label, std::vector<std::string>& finished) {
  co_await sleep(delay);
  // Copies the label, because the next line moves it away. No lock is needed: the tasks share the
  // loop's one thread.
  finished.push_back(label);
  co_return Labelled(std::move(label));
}

// The delays of 40, 0 and 20 ms make the tasks finish as b, c, a. Each task stores its result in
// the slot of its own index, so the results still read a, b, c.
TEST(Gather, GivesResultsInInputOrderWhateverOrderTasksFinishIn) {
  std::vector<std::string> finished;
  std::vector<Task<Labelled>> tasks;
  tasks.push_back(finish_after(40ms, "a", finished));
  tasks.push_back(finish_after(0ms, "b", finished));
  tasks.push_back(finish_after(20ms, "c", finished));
  std::vector<Labelled> results = run(gather(std::move(tasks)));
  EXPECT_EQ(finished, (std::vector<std::string>{"b", "c", "a"}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].text, "a");
  EXPECT_EQ(results[1].text, "b");
  EXPECT_EQ(results[2].text, "c");
}

struct Step {
  std::chrono::milliseconds delay;  // zero: ends without suspending
  std::string failure;              // empty: succeeds
};

Task<void> take_step(Step step, int& ended) {
  if (step.delay > 0ms) co_await sleep(step.delay);
  // Counted before the throw, so a failing step counts as ended too.
  ++ended;
  if (!step.failure.empty()) throw ValueError(step.failure);
}

TEST(Gather, RaisesTheFirstFailureOnlyOnceEveryTaskHasEnded) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* error;  // null: no error
  };
  // In the first case "first" fails at 5 ms and is kept, "second" at 20 ms is ignored, and gather
  // rethrows only after the 60 ms step. In the third, the last task cancels gather's timer before
  // anything waits on it; gather checks its count of remaining tasks before it waits, and so does
  // not hang.
  const Case cases[] = {
      {"the first to fail is not the first in input order",
       {{40ms, ""}, {20ms, "second"}, {5ms, "first"}, {60ms, ""}},
       "first"},
      {"a failure before any task suspends", {{0ms, "at once"}, {30ms, "later"}, {20ms, ""}}, "at once"},
      {"all end before the waiter waits", {{0ms, ""}, {0ms, ""}}, nullptr},
      {"all succeed", {{10ms, ""}, {0ms, ""}, {5ms, ""}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ended = 0;
    std::vector<Task<>> tasks;
    for (const Step& step : c.steps) tasks.push_back(take_step(step, ended));
    const std::string error = message_of<ValueError>([&] { run(gather(std::move(tasks))); });
    EXPECT_EQ(error, c.error != nullptr ? c.error : "<no error>");
    // Had gather rethrown at the first failure, the loop would have stopped there and the first
    // case would count 1 instead of 4.
    EXPECT_EQ(ended, static_cast<int>(c.steps.size()));
  }
}

// The typed overload makes no slots and awaits the void one, which returns at once for an empty
// list.
TEST(Gather, EmptyListGivesEmptyResult) {
  EXPECT_TRUE(run(gather(std::vector<Task<int>>{})).empty());
  run(gather(std::vector<Task<>>{}));
}

struct ThreadReport {
  std::thread::id caller, worker, resumed;
  // Starts as true, so the later check for false passes only if the job has written it.
  bool worker_runs_a_loop = true;
  int from_worker_loop = 0;
  int result = 0;
};

Task<int> answer() { co_return 42; }

Task<ThreadReport> report_threads() {
  ThreadReport report;
  report.caller = std::this_thread::get_id();
  // The job writes to the report from the worker without a lock: this coroutine stays suspended
  // until the job has ended, so the two threads do not touch it at the same time.
  auto job = [&report] {
    report.worker = std::this_thread::get_id();
    // A blocking call on a worker may drive a coroutine of its own.
    report.worker_runs_a_loop = EventLoop::running_in_this_thread();
    report.from_worker_loop = EventLoop::run_fresh(answer());
    return 7;
  };
  report.result = co_await to_thread(std::move(job));
  report.resumed = std::this_thread::get_id();
  co_return report;
}

TEST(ToThread, RunsOnAWorkerAndResumesOnTheCallersThread) {
  const ThreadReport report = run(report_threads());
  EXPECT_EQ(report.result, 7);
  EXPECT_NE(report.worker, report.caller);
  // The pool posts the completion to the caller's executor instead of resuming the coroutine on
  // the worker.
  EXPECT_EQ(report.resumed, report.caller);
  EXPECT_FALSE(report.worker_runs_a_loop);
  EXPECT_EQ(report.from_worker_loop, 42);
}

// The callable returns nothing, so this takes the branch of to_thread without a result slot. The
// exception is caught on the worker, carried to the loop and rethrown at the co_await.
Task<std::string> failing_blocking_call(std::thread::id& resumed) {
  std::string message;
  auto job = [] { throw ValueError("disk on fire"); };
  try {
    co_await to_thread(std::move(job));
  } catch (const ValueError& e) {
    message = e.what();
  }
  resumed = std::this_thread::get_id();
  co_return message;
}

TEST(ToThread, CarriesTheCallablesException) {
  std::thread::id resumed;
  EXPECT_EQ(run(failing_blocking_call(resumed)), "disk on fire");
  EXPECT_EQ(resumed, std::this_thread::get_id());
}

// Blocking jobs that each wait until `expected` of them run at once (or a few seconds pass), noting the peak.
struct Rendezvous {
  explicit Rendezvous(int expected) : expected(expected) {}
  void arrive() {
    std::unique_lock lock(mutex);
    peak = std::max(peak, ++inside);
    changed.notify_all();
    // Waits on the peak, which never falls, and not on the number inside: a thread that wakes
    // after others have left still sees the condition met. The time limit turns a pool that is too
    // small into a failed check instead of a hang.
    changed.wait_for(lock, 5s, [this] { return peak >= expected; });
    --inside;
  }
  const int expected;
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int peak = 0;
};

Task<void> blocking_fan_out(Rendezvous& rendezvous, int jobs) {
  std::vector<Task<>> tasks;
  for (int i = 0; i < jobs; ++i) {
    auto job = [&rendezvous] { rendezvous.arrive(); };
    tasks.push_back(to_thread(std::move(job)));
  }
  // The jobs hold a reference to the rendezvous; gather returns only when all of them have ended.
  co_await gather(std::move(tasks));
}

// Linux lists one entry per thread of the process in this directory.
std::size_t threads_of_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(ToThread, EachLoopHasItsOwnPoolJoinedWithTheLoop) {
  // Repeats the pool's own formula, so the two must change together. hardware_concurrency may
  // return 0 when the number is unknown, hence the lower bound of 1.
  const int hardware = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  const int size = std::min(32, hardware + 4);
  // A sanitizer runtime may start a helper thread of its own with the process's first thread: start one first.
  std::thread([] {}).join();
  const std::size_t threads_before = threads_of_this_process();
  // One job more than the pool has threads: the last waits for a free thread, so the peak is the pool's size.
  Rendezvous rendezvous(size);
  // With 8 hardware threads the size is 12 and 13 jobs are sent. The twelfth to arrive raises the
  // peak to 12 and frees the others; the thirteenth then gets a thread, finds the peak reached and
  // returns without waiting.
  run(blocking_fan_out(rendezvous, size + 1));
  EXPECT_EQ(rendezvous.peak, size);
  EXPECT_EQ(threads_of_this_process(), threads_before);  // run() destroyed its loop, which joined the pool
}

Task<void> sleep_on_a_worker(std::atomic<bool>& started, std::atomic<bool>& finished) {
  auto job = [&started, &finished] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  };
  co_await to_thread(std::move(job));
}

// Sleeps on the loop between looks instead of blocking its thread, so the loop can run the spawned
// task whose job sets the flag.
Task<void> wait_for(std::atomic<bool>& flag) {
  while (!flag) co_await sleep(1ms);
}

TEST(ToThread, DestroyingALoopWaitsForTheJobsThatRun) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  {
    EventLoop loop;
    asio::co_spawn(loop.get_executor(), sleep_on_a_worker(started, finished), asio::detached);
    // Waits until a worker has the job: one still in the queue would be dropped with the loop, and
    // `finished` would stay false.
    loop.run_until_complete(wait_for(started));
    // Closing only changes the loop's state. The destructor at the end of the block joins the
    // pool, while both flags are still alive.
    loop.close();
  }
  EXPECT_TRUE(finished);
}

struct LoopView {
  bool running = false;
  bool current_is_loop = false;
  bool running_in_thread = false;
};

Task<LoopView> look_at(EventLoop& loop) {
  // Suspends first, so the view is taken when the loop resumes the coroutine after a real wait and
  // not in its first step.
  co_await sleep(1ms);
  co_return LoopView{loop.is_running(), &EventLoop::current() == &loop, EventLoop::running_in_this_thread()};
}

// An awaitable runs nothing until it is awaited or spawned, so `ran` stays false when a loop
// refuses the task before that.
Task<void> mark(bool& ran) {
  ran = true;
  co_return;
}

TEST(EventLoop, RunsUntilCompleteAgainAndAgainUntilClosed) {
  EventLoop loop;
  EXPECT_FALSE(loop.is_running());
  EXPECT_FALSE(loop.is_closed());
  // The end of a task stops the io_context, so the second round works only because each run
  // restarts it first.
  for (int round = 0; round < 2; ++round) {
    const LoopView view = loop.run_until_complete(look_at(loop));
    EXPECT_TRUE(view.running);
    EXPECT_TRUE(view.current_is_loop);
    EXPECT_TRUE(view.running_in_thread);
    EXPECT_FALSE(loop.is_running());
    EXPECT_FALSE(loop.is_closed());
  }
  EXPECT_EQ(EventLoop::current_or_null(), nullptr);
  EXPECT_FALSE(EventLoop::running_in_this_thread());

  int ended = 0;
  EXPECT_EQ(message_of<ValueError>([&] { loop.run_until_complete(take_step({0ms, "bad"}, ended)); }), "bad");
  // A destructor puts the state back to idle, so an error thrown by the task leaves the loop ready
  // for another run.
  EXPECT_FALSE(loop.is_running());

  loop.close();
  // The second call finds the loop already closed and returns without an error.
  loop.close();
  EXPECT_TRUE(loop.is_closed());
  bool ran = false;
  EXPECT_EQ(message_of<RuntimeError>([&] { loop.run_until_complete(mark(ran)); }), "The event loop is closed");
  EXPECT_FALSE(ran);
}

TEST(EventLoop, RefusesWhileALoopRuns) {
  struct Case {
    const char* name;
    // The task is passed by value: an attempt that only closes the loop destroys it unstarted.
    std::function<void(EventLoop& running, EventLoop& idle, Task<> task)> attempt;
    const char* message;
  };
  // A run checks the loop's own state before it looks at the thread. The running loop is therefore
  // reported as already running, while the idle one passes the first check and is refused because
  // this thread is busy.
  const Case cases[] = {
      {"the running loop again",
       [](EventLoop& running, EventLoop&, Task<> t) { running.run_until_complete(std::move(t)); },
       "The event loop is already running"},
      {"the running loop from another thread",
       [](EventLoop& running, EventLoop&, Task<> t) {
         // The refusal thrown on the worker is rethrown on this thread after the join, where
         // message_of can catch it.
         EventLoop::run_in_worker_thread([&] { running.run_until_complete(std::move(t)); });
       },
       "The event loop is already running"},
      {"another loop", [](EventLoop&, EventLoop& idle, Task<> t) { idle.run_until_complete(std::move(t)); },
       "EventLoop::run_until_complete cannot be called while another event loop runs on this thread"},
      {"a fresh loop", [](EventLoop&, EventLoop&, Task<> t) { EventLoop::run_fresh(std::move(t)); },
       "EventLoop::run_fresh cannot be called while an event loop runs on this thread"},
      {"closing the running loop", [](EventLoop& running, EventLoop&, Task<>) { running.close(); },
       "EventLoop::close cannot be called while the event loop runs"},
      {"closing it from another thread",
       [](EventLoop& running, EventLoop&, Task<>) { EventLoop::run_in_worker_thread([&] { running.close(); }); },
       "EventLoop::close cannot be called while the event loop runs"},
  };
  EventLoop running;
  EventLoop idle;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ran = false;
    std::string message;
    // The coroutine reaches its captures through the closure object, so the closure has to live
    // until the run ends, as this local does.
    auto attempt = [&]() -> Task<void> {
      message = message_of<RuntimeError>([&] { c.attempt(running, idle, mark(ran)); });
      co_return;
    };
    running.run_until_complete(attempt());
    EXPECT_EQ(message, c.message);
    EXPECT_FALSE(ran);
    // A refusal leaves both loops as they were, which lets the next case use them again.
    EXPECT_FALSE(running.is_closed());
    EXPECT_FALSE(idle.is_running());
  }
}

TEST(EventLoop, CurrentIsTheRunningLoopElseTheOneSet) {
  // The name depends on the process's first thread running this test.
  EXPECT_EQ(message_of<RuntimeError>([] { EventLoop::current(); }),
            "EventLoop::current found no event loop on thread 'MainThread'");
  // The number in the name counts the threads that have asked for one so far and so depends on
  // earlier tests; only the text around it is checked.
  const std::string in_worker =
      EventLoop::run_in_worker_thread([] { return message_of<RuntimeError>([] { EventLoop::current(); }); });
  EXPECT_TRUE(in_worker.starts_with("EventLoop::current found no event loop on thread 'Thread-")) << in_worker;
  EXPECT_TRUE(in_worker.ends_with("'")) << in_worker;

  {
    EventLoop set;
    EventLoop::set_current(&set);
    EXPECT_EQ(&EventLoop::current(), &set);
    EventLoop other;
    // The running loop hides the one that was set, which is current again when the run ends.
    EXPECT_TRUE(other.run_until_complete(look_at(other)).current_is_loop);
    EXPECT_EQ(&EventLoop::current(), &set);
    // Each thread has its own.
    EXPECT_EQ(EventLoop::run_in_worker_thread([] { return EventLoop::current_or_null(); }), nullptr);
  }
  // Destroying the current loop leaves none behind.
  EXPECT_EQ(EventLoop::current_or_null(), nullptr);
}

struct HostView {
  bool running_in_thread = false;
  EventLoop* current = nullptr;
  std::string refusal;
  bool ran = false;
};

Task<void> inside_host(HostView& view) {
  co_await sleep(1ms);
  view.running_in_thread = EventLoop::running_in_this_thread();
  view.current = EventLoop::current_or_null();
  view.refusal = message_of<RuntimeError>([&] { EventLoop::run_fresh(mark(view.ran)); });
}

TEST(EventLoop, AHostsOwnIoContextCountsAsARunningLoop) {
  HostView view;
  asio::io_context host;
  // The coroutine writes to `view`, declared before the host so that it outlives it. The host's
  // run returns once this coroutine, its only work, has ended.
  asio::co_spawn(host, inside_host(view), asio::detached);
  host.run();
  EXPECT_TRUE(view.running_in_thread);
  // The host's io_context is seen through Asio's own record of running schedulers, but no
  // EventLoop belongs to it, so there is no current loop to give.
  EXPECT_EQ(view.current, nullptr);
  EXPECT_EQ(view.refusal, "EventLoop::run_fresh cannot be called while an event loop runs on this thread");
  EXPECT_FALSE(view.ran);
  EXPECT_FALSE(EventLoop::running_in_this_thread());
}

// Covers both forms: a result handed over in an optional, and a void job whose exception is kept
// until the thread is joined.
TEST(EventLoop, RunInWorkerThreadGivesTheResultOrRethrowsHere) {
  const std::thread::id here = std::this_thread::get_id();
  EXPECT_NE(EventLoop::run_in_worker_thread([] { return std::this_thread::get_id(); }), here);
  EXPECT_EQ(
      message_of<ValueError>([] { EventLoop::run_in_worker_thread([] { throw ValueError("from the worker"); }); }),
      "from the worker");
}

// The synchronous bridge built on this facility: the current loop when idle, a fresh loop in a worker thread when
// it runs, and one more run on a fresh loop of this thread after any runtime error.
struct Work {
  int failing_runs = 0;  // the first runs fail with a runtime error
  int runs = 0;
  std::vector<std::thread::id> threads;
};

Task<int> do_work(Work& work) {
  // Noted before the failure below, so failed runs leave an entry too.
  work.threads.push_back(std::this_thread::get_id());
  if (++work.runs <= work.failing_runs) throw RuntimeError("work failed");
  // The result tells which run gave it: 10 for the first, 20 for the second.
  co_return 10 * work.runs;
}

int bridge(Work& work) {
  try {
    EventLoop& loop = EventLoop::current();
    // A running loop cannot be entered again, nor can a fresh one run on its thread, so the work
    // goes to a new thread while this one blocks.
    if (loop.is_running()) return EventLoop::run_in_worker_thread([&] { return EventLoop::run_fresh(do_work(work)); });
    return loop.run_until_complete(do_work(work));
  } catch (const RuntimeError&) {
    // Reached when there is no current loop, when it is closed, and when the work itself fails; in
    // the last case the work runs a second time. Each call of do_work makes a new task, since the
    // first was moved away.
    return EventLoop::run_fresh(do_work(work));
  }
}

Task<int> call_bridge(Work& work) { co_return bridge(work); }

TEST(EventLoop, SynchronousBridgeInEverySituation) {
  enum class Situation { NO_LOOP, IDLE_LOOP, CLOSED_LOOP, RUNNING_LOOP };
  struct Case {
    Situation situation;
    int failing_runs;
    int result;         // when no error
    const char* error;  // null: no error
    int runs;
    bool first_run_on_worker;
  };
  // With an idle loop, one failing run is followed by a second on a fresh loop, giving 20. With no
  // loop, the first run is already the fallback, so its error comes out. Inside a running loop the
  // fallback is itself refused, and that message replaces "work failed".
  const Case cases[] = {
      {Situation::NO_LOOP, 0, 10, nullptr, 1, false},
      {Situation::NO_LOOP, 1, 0, "work failed", 1, false},
      {Situation::IDLE_LOOP, 0, 10, nullptr, 1, false},
      {Situation::IDLE_LOOP, 1, 20, nullptr, 2, false},
      {Situation::CLOSED_LOOP, 0, 10, nullptr, 1, false},
      {Situation::RUNNING_LOOP, 0, 10, nullptr, 1, true},
      {Situation::RUNNING_LOOP, 1, 0, "EventLoop::run_fresh cannot be called while an event loop runs on this thread",
       1, true},
  };
  const std::thread::id here = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "situation " << static_cast<int>(c.situation) << ", failing runs "
                                    << c.failing_runs);
    EventLoop loop;
    if (c.situation != Situation::NO_LOOP) EventLoop::set_current(&loop);
    if (c.situation == Situation::CLOSED_LOOP) loop.close();
    Work work;
    work.failing_runs = c.failing_runs;
    int result = 0;
    std::string error = "<no error>";
    try {
      result = c.situation == Situation::RUNNING_LOOP ? loop.run_until_complete(call_bridge(work)) : bridge(work);
    } catch (const RuntimeError& e) {
      error = e.what();
    }
    EventLoop::set_current(nullptr);
    EXPECT_EQ(error, c.error != nullptr ? c.error : "<no error>");
    if (c.error == nullptr) {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(work.runs, c.runs);
    // Stops the test before front() is called on an empty vector.
    ASSERT_FALSE(work.threads.empty());
    EXPECT_EQ(work.threads.front() != here, c.first_run_on_worker);
    EXPECT_EQ(loop.is_closed(), c.situation == Situation::CLOSED_LOOP);
    EXPECT_FALSE(loop.is_running());
  }
}

}  // namespace
}  // namespace vemo_core
