// A dense encoder over the embedding invoker of vemo_inference, and the synchronous bridge that lets a blocking
// call drive an asynchronous one.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_inference/em_invoker.hpp"
#include "vemo_semantic_router/encoder.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::encoders {

using vemo_semantic_router::Embedding;

// Runs the coroutine `make_work()` gives to completion from synchronous code and returns its result:
// - a loop runs on the calling thread (the call comes from a coroutine): a one-off worker thread makes the
//   coroutine and runs it on a fresh loop, closed afterwards, while this thread and its loop wait;
// - the thread's current loop is idle: the coroutine runs on it, and the loop stays open;
// - a vemo_core `RuntimeError` anywhere in that (no current loop, a closed loop, the work's own): the work runs
//   once more on a fresh loop in this thread, which is refused while this thread's loop runs. The second
//   attempt's error carries the first as its cause. Other errors, cancellation among them, propagate as they are.
template <class MakeWork>
auto run_sync(MakeWork make_work) {
  using vemo_core::EventLoop;
  try {
    if (EventLoop::running_in_this_thread()) {
      return EventLoop::run_in_worker_thread([&make_work] { return EventLoop::run_fresh(make_work()); });
    }
    return EventLoop::current().run_until_complete(make_work());
  } catch (const vemo_core::RuntimeError&) {
    const std::exception_ptr first = std::current_exception();
    try {
      return EventLoop::run_fresh(make_work());
    } catch (...) {
      vemo_core::rethrow_with_cause(std::current_exception(), first);
    }
  }
}

class EMInvokerEncoder : public vemo_semantic_router::DenseEncoder {
 public:
  // `ValueError` for a null invoker. Deprecated.
  explicit EMInvokerEncoder(vemo_inference::EMInvokerPtr em_invoker, std::string name = "em-invoker-encoder",
                            double score_threshold = 0.0);

  // The invoker's answer for the whole list, through `run_sync`: from a coroutine the calling loop waits for it.
  std::vector<Embedding> operator()(const vemo_core::List& docs) override;
  // The invoker's answer for the whole list; `further` is ignored.
  vemo_core::Task<std::vector<Embedding>> acall(vemo_core::List docs, vemo_core::Kwargs further = {}) override;

  const vemo_inference::EMInvokerPtr& em_invoker() const noexcept { return _em_invoker; }
  std::string type_name() const override { return "EMInvokerEncoder"; }

 private:
  vemo_inference::EMInvokerPtr _em_invoker;
};

}  // namespace vemo_ruva::router::aurelio_semantic_router::encoders
