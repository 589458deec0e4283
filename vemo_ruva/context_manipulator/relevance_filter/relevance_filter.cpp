/*
 * Checks the named inputs of a run and passes them to the subclass's `filter`, whose list becomes
 * the run's result.
 */
#include "vemo_ruva/context_manipulator/relevance_filter/relevance_filter.hpp"

#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_ruva/context_manipulator/named_inputs.hpp"

namespace vemo_ruva::context_manipulator::relevance_filter {

using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

Task<List> BaseRelevanceFilter::filter(List, std::string) {
  throw vemo_core::NotImplementedError("");
  // Never reached, but it makes this body a coroutine, so the error travels in the task.
  co_return List();
}

Task<Value> BaseRelevanceFilter::_run(vemo_core::Kwargs inputs) {
  const Value* chunks = inputs.find("chunks");
  // Checked before the query, so this message wins when both inputs are wrong.
  if (!is_chunk_list(chunks)) {
    throw vemo_core::ValueError("The input kwargs must include a 'chunks' key of type list[Chunk].");
  }
  const Value* query = inputs.find("query");
  if (!is_non_blank_text(query)) {
    throw vemo_core::ValueError("The input kwargs must include a 'query' key of type str and it should not be empty.");
  }
  List list = chunks->as_list();
  std::string query_text = query->as_str();
  co_return co_await filter(std::move(list), std::move(query_text));
}

}  // namespace vemo_ruva::context_manipulator::relevance_filter
