/*
 * Adapts an asynchronous embedding invoker to the encoder interface, blocking or awaited.
 */
#include "vemo_ruva/router/aurelio_semantic_router/encoders/em_invoker_encoder.hpp"

#include "vemo_core/deprecated.hpp"
#include "vemo_ruva/router/router.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::encoders {

namespace {

std::string noted(std::string name) {
  vemo_core::deprecated<EMInvokerEncoder>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  return name;
}

}  // namespace

EMInvokerEncoder::EMInvokerEncoder(vemo_inference::EMInvokerPtr em_invoker, std::string name, double score_threshold)
    : DenseEncoder(noted(std::move(name)), score_threshold), _em_invoker(std::move(em_invoker)) {
  // Tests the member, since the parameter has already been moved from.
  if (!_em_invoker) throw vemo_core::ValueError("EMInvokerEncoder needs an embedding invoker.");
}

std::vector<Embedding> EMInvokerEncoder::operator()(const vemo_core::List& docs) {
  auto invoker = _em_invoker;
  // `run_sync` may call this lambda twice, so each call makes a new coroutine. Capturing `docs` by
  // reference works because `run_sync` blocks until the work ends.
  return run_sync([invoker, &docs] { return invoker->invoke(docs); });
}

vemo_core::Task<std::vector<Embedding>> EMInvokerEncoder::acall(vemo_core::List docs, vemo_core::Kwargs) {
  co_return co_await _em_invoker->invoke(std::move(docs));
}

}  // namespace vemo_ruva::router::aurelio_semantic_router::encoders
