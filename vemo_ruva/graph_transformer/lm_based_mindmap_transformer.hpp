// Mind-map extraction with a language model: the knowledge-graph transformer with mind-map types and prompt, whose
// documents are repaired to hang from one root node.
//
// Root completion reads the LM's replies with the tolerant JSON reader, so the mind map exists only in builds that
// have it: without it this header does not compile, and neither does the package header that publishes it.
#pragma once

#ifndef VEMO_WITH_JSON_REPAIR
#error "LMBasedMindMapTransformer needs the tolerant JSON reader json_repair: configure with -DVEMO_WITH_JSON_REPAIR=ON"
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/lm_invoker.hpp"
#include "vemo_inference/prompt_builder.hpp"
#include "vemo_ruva/graph_transformer/lm_based_graph_transformer.hpp"
#include "vemo_ruva/graph_transformer/schema.hpp"

namespace vemo_ruva::graph_transformer {

// The constructor's inputs, by name (designated initialisers). The order differs from `GraphTransformerParams`:
// `root_node_type` stands before `prompt_builder`; and structured output is on unless turned off.
struct MindMapTransformerParams {
  vemo_inference::LMInvokerPtr lm_invoker{};
  vemo_core::Value model_id{};
  vemo_core::Value credentials{};
  vemo_core::Value config{};
  // Empty: the mind-map node types.
  std::vector<std::string> allowed_nodes{};
  // None or empty: the mind-map triples.
  vemo_core::Value allowed_relationships{};
  // Absent or empty: "CentralTheme".
  std::optional<std::string> root_node_type{};
  // Null: the mind-map extraction prompt.
  vemo_inference::PromptBuilderPtr prompt_builder{};
  bool strict_mode = true;
  bool use_structured_output = true;
};

class LMBasedMindMapTransformer : public LMBasedGraphTransformer {
 public:
  // The errors of the base constructor, then a `ValueError` when the root type is not an allowed node type (exact
  // letter case).
  explicit LMBasedMindMapTransformer(MindMapTransformerParams params);

  // The base's concurrent extraction, then each document in turn: root completion (at most one LM call at a
  // time), merging, pruning. One document per chunk, in chunk order; an error that root completion does not
  // absorb fails the whole call.
  vemo_core::Task<std::vector<GraphDocument>> convert_to_graph_documents(
      std::vector<vemo_core::ChunkPtr> documents) override;

  // --- Root completion -------------------------------------------------------------------------------------------
  // A document with no node of `root_node_type` (exact letter case) gets one from the LM: the given document comes
  // back unchanged when it has a root, or, with a warning, when the reply is unusable (a `ValueError` of any kind,
  // or a `KeyError`, from the LM call, the reply or the integration). Other errors propagate, among them the
  // `AttributeError` "'NoneType' object has no attribute 'content'" of a rootless document without a source.
  vemo_core::Task<GraphDocument> _generate_missing_root_node(GraphDocument graph_document);
  // One LM call with the whole document as JSON; the reply parsed.
  vemo_core::Task<GraphResponse> _generate_root_node_data(GraphDocument graph_document);
  // A text (read tolerantly) or an `LMOutput` as a `GraphResponse`, validated as a whole.
  GraphResponse _parse_response(const vemo_core::Value& response) const;
  // A new document: the reply's first node as the root, first, and its relationships to existing nodes, re-drawn
  // from the root, before the document's own.
  GraphDocument _integrate_root_node(const GraphDocument& graph_document, const GraphResponse& root_data) const;

  // --- Merging and pruning ---------------------------------------------------------------------------------------
  // Root nodes are those whose type is `root_node_type` in any letter case; nodes are one identity per id.

  // (connections of the node's id, minus the node's first position among `root_nodes`): larger ranks higher.
  std::pair<std::int64_t, std::int64_t> _get_root_node_selection_key(
      const Node& node, const std::vector<Node>& root_nodes,
      const std::unordered_map<std::string, std::int64_t>& root_connections) const;
  // With several root ids, the best-connected root (the first among equals) takes over the others' relationships;
  // the losing ids' nodes and every loop are dropped. With one root id or none, the given document itself.
  GraphDocument _merge_root_nodes(const GraphDocument& graph_document) const;
  // A new document with the nodes and relationships reachable from the first root, in either direction; an empty
  // one (same source) when there is no root.
  GraphDocument _prune_disconnected_graph(const GraphDocument& graph_document) const;

  std::string root_node_type;

 private:
  // The root-node request input: the document's nodes and relationships as JSON, indented by 2, ASCII only.
  static std::string root_request_input(const GraphDocument& graph_document);
  // The relationship type the root request names.
  std::string root_relationship_type() const;
  std::vector<Node> root_nodes_of(const GraphDocument& graph_document) const;
};

}  // namespace vemo_ruva::graph_transformer
