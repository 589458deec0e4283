// Knowledge-graph extraction with a language model: one LM call per chunk, all chunks at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/lm_invoker.hpp"
#include "vemo_inference/prompt_builder.hpp"
#include "vemo_ruva/graph_transformer/schema.hpp"

namespace vemo_ruva::graph_transformer {

// The constructor's inputs, by name (designated initialisers). Exactly one of `lm_invoker` and `model_id` must be
// given; `credentials` and `config` (a dict) serve only to build an invoker from `model_id`.
struct GraphTransformerParams {
  vemo_inference::LMInvokerPtr lm_invoker{};
  // A text or a `vemo_inference::ModelId`; None when absent (an empty text counts as given).
  vemo_core::Value model_id{};
  vemo_core::Value credentials{};
  vemo_core::Value config{};
  std::vector<std::string> allowed_nodes{};
  // A list of relationship type texts or of (source type, type, target type) tuples; None or empty for none.
  vemo_core::Value allowed_relationships{};
  vemo_inference::PromptBuilderPtr prompt_builder{};
  bool strict_mode = true;
  bool use_structured_output = false;
};

// Turns chunks into graph documents. With structured output the invoker is given a response record type (a
// host's invoker is changed in place); a model that cannot give structured output makes the transformer fall back
// to text replies with a warning. In strict mode each document keeps only what the allowed types admit;
// relationships whose ends are not nodes of their document are always dropped. An LM call that fails fails the
// whole conversion; a reply that cannot be read gives an empty document.
class LMBasedGraphTransformer {
 public:
  // A `ValueError` "Provide one of lm_invoker or model_id", the `ValueError`s of
  // `validate_and_get_relationship_type`, errors of the invoker's set-up other than the fallback, and an
  // `ImportError` when replies are read from text and the tolerant JSON reader is not built in.
  explicit LMBasedGraphTransformer(GraphTransformerParams params);
  virtual ~LMBasedGraphTransformer() = default;
  LMBasedGraphTransformer(const LMBasedGraphTransformer&) = delete;
  LMBasedGraphTransformer& operator=(const LMBasedGraphTransformer&) = delete;

  // One chunk, one LM call; the chunk becomes the document's source.
  virtual vemo_core::Task<GraphDocument> process_response(vemo_core::ChunkPtr chunk);
  // Every chunk concurrently; the documents come back in chunk order, and the first failure fails the call.
  virtual vemo_core::Task<std::vector<GraphDocument>> convert_to_graph_documents(
      std::vector<vemo_core::ChunkPtr> documents);

  // Set by the constructor and only read afterwards (a fallback turns `use_structured_output` off once).
  std::optional<RelationshipTypeFormat> _relationship_type;
  vemo_core::LoggerPtr _logger;
  std::vector<std::string> allowed_nodes;
  vemo_core::Value allowed_relationships;
  bool strict_mode = true;
  bool use_structured_output = false;
  vemo_inference::PromptBuilderPtr prompt_builder;
  vemo_core::RecordTypePtr _response_schema;
  vemo_inference::LMInvokerPtr lm_invoker;

 private:
  void _validate_init_params(const vemo_inference::LMInvokerPtr& lm_invoker, const vemo_core::Value& model_id);
  void _init_basic_attributes(std::vector<std::string> allowed_nodes, vemo_core::Value allowed_relationships,
                              bool strict_mode, bool use_structured_output,
                              vemo_inference::PromptBuilderPtr prompt_builder);
  void _setup_response_schema(const std::vector<std::string>& allowed_nodes,
                              const vemo_core::Value& allowed_relationships);
  vemo_inference::LMInvokerPtr _build_lm_invoker(vemo_inference::LMInvokerPtr lm_invoker,
                                                 const vemo_core::Value& model_id, const vemo_core::Value& credentials,
                                                 const vemo_core::Value& config);
  void _ensure_json_repair_available() const;
};

}  // namespace vemo_ruva::graph_transformer
