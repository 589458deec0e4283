/*
 * Swaps the factory behind build_lm_invoker for a recording one and puts the earlier one back on
 * destruction. Each call is copied and logged first, then answered by the chosen factory, and its
 * result is logged last. The mutex covers the logs, not the factory's own run.
 */
#include "vemo_inference/testing/lm_invoker_builder_spy.hpp"

#include <memory>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"

namespace vemo_inference::testing {

using vemo_core::Kwargs;
using vemo_core::Value;

namespace {

LMInvokerPtr build_scripted(const Kwargs&) { return std::make_shared<ScriptedLMInvoker>(); }

}  // namespace

LMInvokerBuilderSpy::LMInvokerBuilderSpy(LMInvokerFactory factory)
    : factory_(factory ? std::move(factory) : LMInvokerFactory(build_scripted)) {
  // The installed lambda holds this, so nested spies must be destroyed last made first; otherwise
  // a restored factory could point to a spy that is gone.
  previous_ = exchange_lm_invoker_factory([this](const Kwargs& named) {
    Kwargs copy;
    for (const auto& [name, value] : named) copy.set(name, vemo_core::deep_copy(value));
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(copy));
    }
    // If the factory throws, the call stays in calls_ with no entry in built_, so the two lists
    // need not line up.
    LMInvokerPtr invoker = factory_(named);
    std::lock_guard lock(mutex_);
    built_.push_back(invoker);
    return invoker;
  });
}

LMInvokerBuilderSpy::~LMInvokerBuilderSpy() { exchange_lm_invoker_factory(std::move(previous_)); }

LMInvokerFactory LMInvokerBuilderSpy::real() { return build_real_lm_invoker; }

LMInvokerFactory LMInvokerBuilderSpy::without_structured_output() {
  return [](const Kwargs& named) -> LMInvokerPtr {
    const Value config = named.get("config");
    if (config.is_dict() && !config.as_dict().get("response_schema").is_none()) {
      throw vemo_core::NotImplementedError("The model cannot give structured output");
    }
    return std::make_shared<ScriptedLMInvoker>(std::vector<Scripted>{}, /*structured_output=*/false);
  };
}

std::vector<Kwargs> LMInvokerBuilderSpy::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<LMInvokerPtr> LMInvokerBuilderSpy::built() const {
  std::lock_guard lock(mutex_);
  return built_;
}

}  // namespace vemo_inference::testing
