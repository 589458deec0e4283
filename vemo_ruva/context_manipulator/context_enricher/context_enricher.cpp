/*
 * Checks the named input `chunks` and passes the caller's list to the subclass's `enrich`, whose
 * result becomes the result of the run.
 */
#include "vemo_ruva/context_manipulator/context_enricher/context_enricher.hpp"

#include "vemo_core/errors.hpp"
#include "vemo_ruva/context_manipulator/named_inputs.hpp"

namespace vemo_ruva::context_manipulator::context_enricher {

using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

Task<List> BaseContextEnricher::enrich(List) {
  throw vemo_core::NotImplementedError("");
  // Not reached, but without a `co_return` this body would not be a coroutine.
  co_return List();
}

Task<Value> BaseContextEnricher::_run(vemo_core::Kwargs inputs) {
  const Value* chunks = inputs.find("chunks");
  if (!is_chunk_list(chunks)) throw vemo_core::ValueError("`chunks` must be a list of Chunk objects.");
  List list = chunks->as_list();  // a handle to the caller's list, not a copy
  co_return co_await enrich(std::move(list));
}

}  // namespace vemo_ruva::context_manipulator::context_enricher
