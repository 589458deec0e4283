// Watching and replacing what `build_lm_invoker` builds.
#pragma once

#include <mutex>
#include <vector>

#include "vemo_core/kwargs.hpp"
#include "vemo_inference/builder.hpp"

namespace vemo_inference::testing {

// While alive, every `build_lm_invoker` call is recorded (its named arguments copied deeply, so later changes of
// the caller's mappings do not show) and answered by the factory. Spies nest; the last one made answers.
class LMInvokerBuilderSpy {
 public:
  // The default factory builds a new `ScriptedLMInvoker` with an empty script, for every call.
  explicit LMInvokerBuilderSpy(LMInvokerFactory factory = {});
  ~LMInvokerBuilderSpy();
  LMInvokerBuilderSpy(const LMInvokerBuilderSpy&) = delete;
  LMInvokerBuilderSpy& operator=(const LMInvokerBuilderSpy&) = delete;

  // Factories: the real builder (to watch only), and one that raises `NotImplementedError` for a configuration
  // asking for a response schema, as for a model without structured output, and otherwise builds as the default.
  static LMInvokerFactory real();
  static LMInvokerFactory without_structured_output();

  std::vector<vemo_core::Kwargs> calls() const;
  // What each successful call built, in order.
  std::vector<LMInvokerPtr> built() const;

 private:
  mutable std::mutex mutex_;
  LMInvokerFactory factory_;
  LMInvokerFactory previous_;
  std::vector<vemo_core::Kwargs> calls_;
  std::vector<LMInvokerPtr> built_;
};

}  // namespace vemo_inference::testing
