/*
 * Checks the synchronous bridge by calling the encoder from threads in four event-loop states,
 * each with an invoker that succeeds or fails first. The outcome is judged by two things: the
 * result or error kind, and the number of invoker calls, which shows whether a retry reached the
 * work. Further tests cover the cause attached to a refused retry and the awaited path.
 */
#include "vemo_ruva/router/aurelio_semantic_router/encoders/em_invoker_encoder.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "vemo_core/errors.hpp"
#include "vemo_inference/testing/scripted_em_invoker.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/encoders.hpp"
#include "vemo_testing/run.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::encoders {
namespace {

using vemo_core::EventLoop;
using vemo_core::List;
using vemo_core::Value;
using vemo_inference::testing::ScriptedEmbeddings;
using vemo_inference::testing::ScriptedEMInvoker;

enum class Thread { Running, Idle, Closed, NoLoop };
enum class Invoker { Succeeds, RuntimeErrorFirst, ValueErrorFirst };

struct Outcome {
  std::string result;  // "vectors" or the error's kind
  // Tells a retry of the work (2) from a first attempt that failed before the work began (1).
  std::size_t calls;
};

// Calls the encoder synchronously from a thread in the given state, with an invoker that behaves as given.
Outcome call(Thread thread, Invoker behaviour) {
  auto invoker = std::make_shared<ScriptedEMInvoker>(std::vector<std::pair<Value, vemo_core::Embedding>>{{"a", {1, 0}}});
  // A pushed outcome is used up by the first call; a second call gets the table's vector, which is
  // how a retry can succeed.
  if (behaviour == Invoker::RuntimeErrorFirst) invoker->push(ScriptedEmbeddings::raise(vemo_core::RuntimeError("busy")));
  if (behaviour == Invoker::ValueErrorFirst) invoker->push(ScriptedEmbeddings::raise(vemo_core::ValueError("bad")));
  EMInvokerEncoder encoder(invoker);
  // Turns the outcome into text on the spot, so that the same closure serves inside a coroutine
  // and outside one.
  const auto encode = [&]() -> std::string {
    try {
      return encoder(List{"a"}) == std::vector<vemo_core::Embedding>{{1, 0}} ? "vectors" : "wrong vectors";
    } catch (const vemo_core::Error& e) {
      return e.kind();
    }
  };
  std::string result;
  EventLoop loop;
  switch (thread) {
    case Thread::Running: {
      // The closure is a named local because the coroutine reads its captures through it, so it
      // must outlive the run.
      const auto from_a_coroutine = [&]() -> vemo_core::Task<std::string> { co_return encode(); };
      result = vemo_testing::run(from_a_coroutine());
      break;
    }
    case Thread::Idle:
    case Thread::Closed:
      if (thread == Thread::Closed) loop.close();
      EventLoop::set_current(&loop);
      result = encode();
      EXPECT_EQ(loop.is_closed(), thread == Thread::Closed);  // an idle loop stays open
      // The loop is a local variable, so the thread must stop pointing at it before the function
      // returns.
      EventLoop::set_current(nullptr);
      break;
    case Thread::NoLoop:
      EventLoop::set_current(nullptr);
      result = encode();
      break;
  }
  return {result, invoker->call_count()};
}

TEST(EMInvokerEncoder, SynchronousCallOutcomes) {
  struct Case {
    Thread thread;
    Invoker invoker;
    std::string result;
    std::size_t calls;
  };
  // A closed or absent loop uses up the first attempt without reaching the invoker. The scripted
  // `RuntimeError` then strikes in the fresh-loop attempt, which has no further retry, hence one
  // call. On an idle loop it strikes in the first attempt, and the second call succeeds.
  const Case cases[] = {
      {Thread::Running, Invoker::Succeeds, "vectors", 1},
      {Thread::Running, Invoker::RuntimeErrorFirst, "RuntimeError", 1},  // the fresh-loop retry is refused
      {Thread::Running, Invoker::ValueErrorFirst, "ValueError", 1},
      {Thread::Idle, Invoker::Succeeds, "vectors", 1},
      {Thread::Idle, Invoker::RuntimeErrorFirst, "vectors", 2},  // retried on a fresh loop
      {Thread::Idle, Invoker::ValueErrorFirst, "ValueError", 1},
      {Thread::Closed, Invoker::Succeeds, "vectors", 1},
      {Thread::Closed, Invoker::RuntimeErrorFirst, "RuntimeError", 1},
      {Thread::Closed, Invoker::ValueErrorFirst, "ValueError", 1},
      {Thread::NoLoop, Invoker::Succeeds, "vectors", 1},
      {Thread::NoLoop, Invoker::RuntimeErrorFirst, "RuntimeError", 1},
      {Thread::NoLoop, Invoker::ValueErrorFirst, "ValueError", 1},
  };
  for (const Case& c : cases) {
    const Outcome outcome = call(c.thread, c.invoker);
    EXPECT_EQ(outcome.result, c.result) << static_cast<int>(c.thread) << "/" << static_cast<int>(c.invoker);
    EXPECT_EQ(outcome.calls, c.calls) << static_cast<int>(c.thread) << "/" << static_cast<int>(c.invoker);
  }
}

TEST(EMInvokerEncoder, TheRefusedRetryCarriesTheFirstError) {
  auto invoker = std::make_shared<ScriptedEMInvoker>();
  invoker->push(ScriptedEmbeddings::raise(vemo_core::RuntimeError("busy")));
  EMInvokerEncoder encoder(invoker);
  const auto from_a_coroutine = [&]() -> vemo_core::Task<std::string> {
    try {
      encoder(List{"a"});
    } catch (const vemo_core::RuntimeError& e) {
      // The error caught here is the refusal of the second attempt; the invoker's "busy" is found
      // only as its cause.
      co_return vemo_core::describe(vemo_core::cause_of(e));
    }
    // Reached only if nothing was thrown; the empty text then fails the comparison.
    co_return "";
  };
  EXPECT_EQ(vemo_testing::run(from_a_coroutine()), "RuntimeError: busy");
}

TEST(EMInvokerEncoder, AcallHandsTheListOnAndIgnoresFurtherInputs) {
  auto invoker = std::make_shared<ScriptedEMInvoker>(std::vector<std::pair<Value, vemo_core::Embedding>>{{"a", {1}}});
  EMInvokerEncoder encoder(invoker);
  EXPECT_EQ(encoder.name, "em-invoker-encoder");
  EXPECT_EQ(encoder.score_threshold, 0.0);
  // The extra "colour" argument must neither raise an error nor change the vectors.
  EXPECT_EQ(vemo_testing::run(encoder.acall(List{"a"}, {{"colour", 1}})), (std::vector<vemo_core::Embedding>{{1}}));
  EXPECT_TRUE(vemo_testing::run(encoder.acall(List())).empty());
  EXPECT_THROW(EMInvokerEncoder(nullptr), vemo_core::ValueError);
}

}  // namespace
}  // namespace vemo_ruva::router::aurelio_semantic_router::encoders
