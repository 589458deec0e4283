// A scripted embedding invoker: vectors looked up by input (texts or bytes), scripted answers or errors that come
// first, and a log of every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vemo_inference/em_invoker.hpp"

namespace vemo_inference::testing {

// The whole answer of one call (one vector for a single input), or an error; after an optional delay.
struct ScriptedEmbeddings {
  std::vector<Embedding> vectors{};
  std::exception_ptr error{};
  std::chrono::milliseconds delay{0};

  static ScriptedEmbeddings reply(std::vector<Embedding> vectors,
                                  std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    ScriptedEmbeddings s;
    s.vectors = std::move(vectors);
    s.delay = delay;
    return s;
  }
  template <class E>
  static ScriptedEmbeddings raise(E error, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    ScriptedEmbeddings s;
    s.error = std::make_exception_ptr(std::move(error));
    s.delay = delay;
    return s;
  }
};

class ScriptedEMInvoker : public BaseEMInvoker {
 public:
  explicit ScriptedEMInvoker(std::vector<std::pair<vemo_core::Value, Embedding>> vectors = {});

  void set_vector(vemo_core::Value input, Embedding vector);
  // Answers the next call whatever its inputs, before the table is consulted; in the order pushed.
  void push(ScriptedEmbeddings scripted);

  // One entry per call: the text or bytes of a single call, the list of a batch call.
  std::vector<vemo_core::Value> calls() const;
  std::size_t call_count() const;

  std::string type_name() const override { return "ScriptedEMInvoker"; }

 protected:
  // Unknown inputs raise `KeyError` with the input.
  vemo_core::Task<std::vector<Embedding>> _invoke_many(vemo_core::List inputs) override;
  vemo_core::Task<Embedding> _invoke_one(vemo_core::Value input) override;

 private:
  // The scripted answer for the call just logged, or the vectors of the table.
  vemo_core::Task<std::vector<Embedding>> answer(vemo_core::Value logged, const vemo_core::List& inputs);

  mutable std::mutex mutex_;
  std::unordered_map<vemo_core::Value, Embedding> vectors_;
  std::vector<ScriptedEmbeddings> script_;
  std::size_t next_ = 0;
  std::vector<vemo_core::Value> calls_;
};

}  // namespace vemo_inference::testing
