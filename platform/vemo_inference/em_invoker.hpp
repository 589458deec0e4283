// The embedding-model invoker interface.
#pragma once

#include <memory>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/similarity.hpp"
#include "vemo_core/value.hpp"

namespace vemo_inference {

using vemo_core::Embedding;

class BaseEMInvoker : public vemo_core::Object {
 public:
  // One embedding for a text or bytes; a `TypeError` for any other kind.
  vemo_core::Task<Embedding> invoke(vemo_core::Value input);
  // One embedding per input, in order: the invoker's answer as it came, so that a caller can see a faulty count.
  // A `TypeError` for an input that is neither a text nor bytes.
  vemo_core::Task<std::vector<Embedding>> invoke(vemo_core::List inputs);

 protected:
  virtual vemo_core::Task<std::vector<Embedding>> _invoke_many(vemo_core::List inputs) = 0;
  // By default one call of `_invoke_many`, which must then give exactly one embedding (`ValueError` otherwise).
  virtual vemo_core::Task<Embedding> _invoke_one(vemo_core::Value input);
};

using EMInvokerPtr = std::shared_ptr<BaseEMInvoker>;

}  // namespace vemo_inference
