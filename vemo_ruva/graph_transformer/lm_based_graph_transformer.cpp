/*
 * Asks a language model for a graph per text chunk and reduces each reply to the nodes and edges
 * that are allowed. The constructor's steps depend on their order: the relationship format feeds
 * the default prompt and the response schema, the schema feeds the invoker, and only the invoker's
 * set-up settles whether replies come as records or text. After that, process_response uses the
 * members without changing them, so many chunks can run at once.
 */
#include "vemo_ruva/graph_transformer/lm_based_graph_transformer.hpp"

#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/optional_packages.hpp"
#include "vemo_inference/builder.hpp"
#include "vemo_ruva/graph_transformer/utils.hpp"

namespace vemo_ruva::graph_transformer {

using vemo_core::ChunkPtr;
using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::Task;
using vemo_core::Value;
using vemo_inference::LMInvokerPtr;

namespace {

constexpr const char* LOGGER_NAME = "vemo_ruva.graph_transformer.lm_based_graph_transformer";

std::string fallback_warning(const vemo_core::NotImplementedError& e) {
  return "The LLM does not support structured output: " + vemo_core::message_text(e) +
         ". Falling back to unstructured output.";
}

}  // namespace

LMBasedGraphTransformer::LMBasedGraphTransformer(GraphTransformerParams params) {
  _validate_init_params(params.lm_invoker, params.model_id);
  _init_basic_attributes(params.allowed_nodes, params.allowed_relationships, params.strict_mode,
                         params.use_structured_output, params.prompt_builder);
  // The previous call copied both lists into its by-value parameters, so params still holds them
  // here.
  _setup_response_schema(params.allowed_nodes, params.allowed_relationships);
  lm_invoker = _build_lm_invoker(std::move(params.lm_invoker), params.model_id, params.credentials, params.config);
  _ensure_json_repair_available();
}

void LMBasedGraphTransformer::_validate_init_params(const LMInvokerPtr& invoker, const Value& model_id) {
  // The two sides are equal when both inputs are given or both are absent, and either case is
  // refused.
  if ((invoker != nullptr) == !model_id.is_none()) {
    throw vemo_core::ValueError("Provide one of lm_invoker or model_id");
  }
}

void LMBasedGraphTransformer::_init_basic_attributes(std::vector<std::string> nodes, Value relationships, bool strict,
                                                     bool structured, vemo_inference::PromptBuilderPtr builder) {
  if (!vemo_core::truthy(relationships)) relationships = vemo_core::List();
  // This must come before the moves below, which empty both arguments; the default prompt is
  // therefore built from the members.
  _relationship_type = validate_and_get_relationship_type(relationships, nodes);
  _logger = vemo_core::LoggerManager().get_logger(LOGGER_NAME);
  allowed_nodes = std::move(nodes);
  allowed_relationships = std::move(relationships);
  strict_mode = strict;
  use_structured_output = structured;
  prompt_builder =
      builder ? std::move(builder) : get_default_prompt(allowed_nodes, allowed_relationships, _relationship_type);
}

void LMBasedGraphTransformer::_setup_response_schema(const std::vector<std::string>& nodes,
                                                     const Value& relationships) {
  if (!use_structured_output) {
    _response_schema = nullptr;
  } else if (!nodes.empty() || vemo_core::truthy(relationships)) {
    const Value labels = nodes.empty() ? Value() : Value(vemo_core::to_list(nodes));
    _response_schema = create_simple_model(labels, relationships, _relationship_type);
  } else {
    _response_schema = GraphResponse::record_type();
  }
}

LMInvokerPtr LMBasedGraphTransformer::_build_lm_invoker(LMInvokerPtr invoker, const Value& model_id,
                                                        const Value& credentials, const Value& config) {
  if (invoker) {
    if (!use_structured_output) return invoker;
    try {
      // The invoker belongs to the caller and is changed in place. If it refuses, _response_schema
      // stays set and only the flag records the fallback.
      invoker->set_response_schema(_response_schema);
    } catch (const vemo_core::NotImplementedError& e) {
      _logger->warning(fallback_warning(e));
      use_structured_output = false;
    }
    return invoker;
  }
  // The caller's mapping is never changed: the schema goes into a copy of it.
  Dict own_config = vemo_core::truthy(config) ? config.as_dict().copy() : Dict();
  if (use_structured_output && _response_schema) {
    own_config.set("response_schema", vemo_core::record_type_value(_response_schema));
  }
  // Capturing own_config by reference lets the second build see the erased entry.
  const auto build = [&] {
    return vemo_inference::build_lm_invoker(
        Kwargs{{"model_id", model_id}, {"credentials", credentials}, {"config", own_config}});
  };
  try {
    return build();
  } catch (const vemo_core::NotImplementedError& e) {
    // Without a schema in play there is nothing to fall back from, so the error goes to the
    // caller.
    if (!use_structured_output) throw;
    _logger->warning(fallback_warning(e));
    use_structured_output = false;
    own_config.erase("response_schema");
  }
  return build();
}

void LMBasedGraphTransformer::_ensure_json_repair_available() const {
  // This runs after the invoker is set up because a fallback there makes the JSON reader
  // necessary.
  if (use_structured_output) return;
  vemo_core::check_optional_packages("json_repair", "json_repair");
}

Task<GraphDocument> LMBasedGraphTransformer::process_response(ChunkPtr chunk) {
  vemo_inference::Messages prompt = prompt_builder->format(Kwargs{{"input", chunk->content()}});
  const Value output = co_await lm_invoker->invoke(std::move(prompt));
  GraphDocument document = convert_to_graph_document(output);
  // Dangling edges go first and in every mode; the type filter below applies only in strict mode
  // with at least one list.
  document.relationships = filter_relationships_by_existing_nodes(document.nodes, document.relationships);
  if (strict_mode && (!allowed_nodes.empty() || vemo_core::truthy(allowed_relationships))) {
    filter_graph_document_by_allowed_nodes_and_relationships(document, allowed_nodes, allowed_relationships,
                                                             _relationship_type);
  }
  // The chunk is moved last, since its content was needed for the prompt.
  document.source = std::move(chunk);
  co_return document;
}

Task<std::vector<GraphDocument>> LMBasedGraphTransformer::convert_to_graph_documents(std::vector<ChunkPtr> documents) {
  std::vector<Task<GraphDocument>> tasks;
  tasks.reserve(documents.size());
  // Each task takes over its chunk, and gather returns results in task order.
  for (ChunkPtr& chunk : documents) tasks.push_back(process_response(std::move(chunk)));
  co_return co_await vemo_core::gather(std::move(tasks));
}

}  // namespace vemo_ruva::graph_transformer
