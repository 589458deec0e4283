// Without the tolerant reader the library is built without the mind map (its header refuses to compile).
#ifdef VEMO_WITH_JSON_REPAIR

#include "vemo_ruva/graph_transformer/lm_based_mindmap_transformer.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_set>
#include <utility>

#include "vemo_json_repair/json_repair.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"
#include "vemo_inference/schema.hpp"
#include "vemo_ruva/graph_transformer/constant.hpp"

namespace vemo_ruva::graph_transformer {

using vemo_core::ChunkPtr;
using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Record;
using vemo_core::Task;
using vemo_core::Value;

namespace {

// Shared by the default extraction prompt and the root-node request, so a change to the wording or
// to the placeholder name reaches both; the root request fills it under the key `input`.
constexpr std::string_view USER_TEMPLATE = "Input: {input}";
constexpr std::size_t LOGGED_CONTENT_LENGTH = 100;

// Fills the defaults into the caller's `params` itself before the base class is built, so the
// constructor body, which runs afterwards, checks the root type against the completed node list.
// An empty node list and an empty or None relationship value both count as not given, each on its
// own.
GraphTransformerParams base_params(MindMapTransformerParams& params) {
  if (!params.prompt_builder) {
    params.prompt_builder = std::make_shared<vemo_inference::PromptBuilder>(
        std::string(MINDMAP_DEFAULT_TRANSFORMER_PROMPT), std::string(USER_TEMPLATE));
  }
  if (params.allowed_nodes.empty()) params.allowed_nodes = MINDMAP_DEFAULT_ALLOWED_NODES();
  if (!vemo_core::truthy(params.allowed_relationships)) {
    params.allowed_relationships = MINDMAP_DEFAULT_ALLOWED_RELATIONSHIPS();
  }
  // The invoker inputs are moved because nothing reads them again. The allowed lists are copied,
  // since the derived constructor still needs `params.allowed_nodes`; moving it would leave the
  // root-type check with no reliable list to search.
  return {.lm_invoker = std::move(params.lm_invoker),
          .model_id = std::move(params.model_id),
          .credentials = std::move(params.credentials),
          .config = std::move(params.config),
          .allowed_nodes = params.allowed_nodes,
          .allowed_relationships = params.allowed_relationships,
          .prompt_builder = params.prompt_builder,
          .strict_mode = params.strict_mode,
          .use_structured_output = params.use_structured_output};
}

List mappings_of(const auto& items) {
  List out;
  for (const auto& item : items) out.append(item.to_value());
  return out;
}

// Single way from a plain mapping to a typed reply: the mapping is first read as a record of the
// response type, then turned into the struct. A ValueError raised on the way is absorbed by
// `_generate_missing_root_node`.
GraphResponse graph_response_from(const Value& mapping) {
  return GraphResponse::from_record(*Record::from_value(GraphResponse::record_type(), mapping));
}

// The first `count` characters of a text content (code points, not bytes).
std::string content_prefix(const Value& content, std::size_t count) {
  // A content that is not text is returned in its text form at full length; the count applies to
  // text only.
  if (!content.is_str()) return vemo_core::str(content);
  const std::string& text = content.as_str();
  std::size_t pos = 0;
  // Each decode moves `pos` past one whole code point, so the cut never splits a multi-byte
  // character: for "née" and a count of 2, `pos` goes 0, 1, 3 and three bytes are returned. A
  // shorter text ends the loop early and is returned whole.
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) vemo_core::decode_utf8(text, pos);
  return text.substr(0, pos);
}

}  // namespace

LMBasedMindMapTransformer::LMBasedMindMapTransformer(MindMapTransformerParams params)
    : LMBasedGraphTransformer(base_params(params)) {
  // An empty text is treated like an absent root type. The base class is already built here, which
  // is why `_logger` can be used.
  if (!params.root_node_type || params.root_node_type->empty()) {
    _logger->info("Root node type not specified, using default root node type: %s",
                  Value(MINDMAP_DEFAULT_ROOT_NODE_TYPE));
    params.root_node_type = std::string(MINDMAP_DEFAULT_ROOT_NODE_TYPE);
  }
  root_node_type = std::move(*params.root_node_type);
  // The match is exact, letter case included: with the default nodes, "centraltheme" is refused
  // although merging and pruning would accept it as a root.
  if (std::find(params.allowed_nodes.begin(), params.allowed_nodes.end(), root_node_type) ==
      params.allowed_nodes.end()) {
    throw vemo_core::ValueError("Root node type " + root_node_type + " is not in allowed nodes " +
                                vemo_core::repr(Value(vemo_core::to_list(params.allowed_nodes))));
  }
}

// Extraction runs in the base class; each document then passes three steps whose order matters. A
// missing root is added first, because pruning empties a document that has none. Roots are merged
// next, because pruning walks from a single root and would drop the branches hanging on the
// others. Output keeps the input order.
Task<std::vector<GraphDocument>> LMBasedMindMapTransformer::convert_to_graph_documents(
    std::vector<ChunkPtr> documents) {
  std::vector<GraphDocument> extracted =
      co_await LMBasedGraphTransformer::convert_to_graph_documents(std::move(documents));
  std::vector<GraphDocument> out;
  out.reserve(extracted.size());
  for (GraphDocument& doc : extracted) {
    // The documents are completed one after another, so at most one root request of this call is
    // pending at a time. The moved-from element is not read again.
    const GraphDocument rooted = co_await _generate_missing_root_node(std::move(doc));
    out.push_back(_prune_disconnected_graph(_merge_root_nodes(rooted)));
  }
  co_return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Root completion

Task<GraphDocument> LMBasedMindMapTransformer::_generate_missing_root_node(GraphDocument graph_document) {
  for (const Node& node : graph_document.nodes) {
    // Compared with letter case, unlike the later steps. A document whose only root is typed
    // "centraltheme" therefore still gets a request for a "CentralTheme" node, and
    // `_merge_root_nodes` then folds the two together.
    if (node.type == root_node_type) co_return graph_document;
  }
  // The conversion always sets the source; a document a caller built without one fails here, before the request
  // and outside the reply's failures that are absorbed below.
  if (!graph_document.source) throw vemo_core::AttributeError("'NoneType' object has no attribute 'content'");
  _logger->info("Generating missing root node for graph document chunk: %s...",
                Value(content_prefix(graph_document.source->content(), LOGGED_CONTENT_LENGTH)));
  std::string failure;
  try {
    // The document is passed by value, so this copy stays intact for the integration and for the
    // fallback return. Errors other than ValueError and KeyError, such as another kind of failure
    // in the LM call, leave this method and end the whole conversion.
    const GraphResponse root_data = co_await _generate_root_node_data(graph_document);
    co_return _integrate_root_node(graph_document, root_data);
  } catch (const vemo_core::ValueError& e) {  // JSON decode and validation errors among them
    failure = vemo_core::message_text(e);
  } catch (const vemo_core::KeyError& e) {
    failure = vemo_core::message_text(e);
  }
  _logger->warning("Failed to generate missing root node. Continuing with original graph document. Error: %s",
                   Value(failure));
  co_return graph_document;
}

// Builds the request from the document's current nodes and edges, sends it through the same
// invoker as the extraction, and hands the reply to `_parse_response`. Nothing is caught here; the
// caller decides which failures are tolerable.
Task<GraphResponse> LMBasedMindMapTransformer::_generate_root_node_data(GraphDocument graph_document) {
  const std::string input = root_request_input(graph_document);
  const vemo_inference::PromptBuilder builder{std::string(MINDMAP_DEFAULT_ROOT_NODE_PROMPT),
                                              std::string(USER_TEMPLATE)};
  vemo_inference::Messages prompt = builder.format(
      Kwargs{{"root_node_type", root_node_type}, {"relationship_type", root_relationship_type()}, {"input", input}});
  const Value reply = co_await lm_invoker->invoke(std::move(prompt));
  co_return _parse_response(reply);
}

// Accepts the reply shapes in turn: a bare text, then an LMOutput with structured output, then an
// LMOutput with text only. Anything else raises ValueError, which the caller turns into a warning.
GraphResponse LMBasedMindMapTransformer::_parse_response(const Value& response) const {
  if (response.is_str()) return graph_response_from(vemo_json_repair::loads(response.as_str()));
  const auto output = response.as<vemo_inference::LMOutput>();
  if (!output) {
    throw vemo_core::ValueError("Unexpected LM Invoker response type: " + vemo_core::type_display(response));
  }
  const Value& structured = output->structured_output;
  // An empty structured output, such as a dict without entries, counts as none, and the reply's
  // text is parsed instead.
  if (!vemo_core::truthy(structured)) return graph_response_from(vemo_json_repair::loads(output->text));
  if (const auto record = structured.as<Record>()) {
    // A record of the expected type is read directly; a record of another type goes through its
    // mapping form and is checked against the response type like a dict.
    if (record->is_a(*GraphResponse::record_type())) return GraphResponse::from_record(*record);
    return graph_response_from(record->to_value());
  }
  if (structured.is_dict()) return graph_response_from(structured);
  throw vemo_core::ValueError("Unexpected structured output type: " + vemo_core::type_display(structured));
}

// Puts the new root in front of the document's nodes and its edges in front of the existing ones.
// Only the reply's first node is used. For a reply with root R and edges to A and X, and a
// document holding A and B, the result has nodes R, A, B and the new edge R to A; X is unknown and
// its edge is skipped.
GraphDocument LMBasedMindMapTransformer::_integrate_root_node(const GraphDocument& graph_document,
                                                              const GraphResponse& root_data) const {
  // The ValueError makes the caller keep the original document.
  if (!root_data.nodes || root_data.nodes->empty()) throw vemo_core::ValueError("No nodes found in root data");
  const SimpleNode& reply_root = root_data.nodes->front();
  const Node root{.id = reply_root.id, .type = reply_root.type};

  GraphDocument out{.nodes = {root}, .relationships = {}, .source = graph_document.source};
  out.nodes.insert(out.nodes.end(), graph_document.nodes.begin(), graph_document.nodes.end());
  // A null relationship list is no relationship, as the reply conversion reads it.
  if (root_data.relationships) {
    for (const SimpleRelationship& rel : *root_data.relationships) {
      const auto target = std::find_if(graph_document.nodes.begin(), graph_document.nodes.end(),
                                       [&](const Node& node) { return node.id == rel.target_node_id; });
      if (target != graph_document.nodes.end()) {
        // The edge starts at the new root whatever source the reply names, and its target is the
        // document's own node, so that node's type and other data are kept.
        out.relationships.push_back({.source = root, .target = *target, .type = rel.type});
      }
    }
  }
  out.relationships.insert(out.relationships.end(), graph_document.relationships.begin(),
                           graph_document.relationships.end());
  return out;
}

std::string LMBasedMindMapTransformer::root_request_input(const GraphDocument& graph_document) {
  const Dict input{{"nodes", mappings_of(graph_document.nodes)},
                   {"relationships", mappings_of(graph_document.relationships)}};
  vemo_core::JsonWriteOptions options;
  options.indent = 2;
  return vemo_core::to_json(input, options);
}

// Takes the type of the first allowed triple that starts at the root type, so the requested edge
// fits the allowed relationships. Plain type texts are passed over, and the tuple and length tests
// must come before the indexing. With the default triples and root "CentralTheme" the answer is
// "HAS_MAIN_IDEA".
std::string LMBasedMindMapTransformer::root_relationship_type() const {
  if (vemo_core::truthy(allowed_relationships)) {
    for (const Value& entry : allowed_relationships.as_list()) {
      if (entry.is_tuple() && entry.as_tuple().size() == RELATIONSHIP_TUPLE_LENGTH &&
          entry[0] == Value(root_node_type)) {
        return entry[1].as_str();
      }
    }
  }
  return std::string(MINDMAP_DEFAULT_ROOT_RELATIONSHIP_TYPE);
}

// ---------------------------------------------------------------------------------------------------------------
// Merging and pruning

std::vector<Node> LMBasedMindMapTransformer::root_nodes_of(const GraphDocument& graph_document) const {
  // Both sides are lowered, so roots are recognised here regardless of letter case. Merging and
  // pruning share this test and must agree on what a root is.
  const std::string root_type = vemo_core::to_lower(root_node_type);
  std::vector<Node> roots;
  for (const Node& node : graph_document.nodes) {
    if (vemo_core::to_lower(node.type) == root_type) roots.push_back(node);
  }
  return roots;
}

// Ranks a root by its number of edges, then by its place in the list. The position is negated so
// that the earlier root has the larger key: with edge counts 1, 3, 3 the keys are (1, 0), (3, -1),
// (3, -2), and the second root wins.
std::pair<std::int64_t, std::int64_t> LMBasedMindMapTransformer::_get_root_node_selection_key(
    const Node& node, const std::vector<Node>& root_nodes,
    const std::unordered_map<std::string, std::int64_t>& root_connections) const {
  const auto position = std::find(root_nodes.begin(), root_nodes.end(), node);
  if (position == root_nodes.end()) throw vemo_core::ValueError("node " + node.id + " is not among the root nodes");
  const auto count = root_connections.find(node.id);
  if (count == root_connections.end()) throw vemo_core::KeyError(Value(node.id));
  return {count->second, -static_cast<std::int64_t>(position - root_nodes.begin())};
}

// Folds all roots into the best connected one and redirects the edges of the others to it. With
// edges R1 to A, R2 to B and R1 to R2, both roots count two edges, R1 wins as the earlier, and R1
// to A and R1 to B remain.
GraphDocument LMBasedMindMapTransformer::_merge_root_nodes(const GraphDocument& graph_document) const {
  const std::vector<Node> root_nodes = root_nodes_of(graph_document);
  if (root_nodes.size() <= 1) return graph_document;

  std::unordered_map<std::string, std::int64_t> root_connections;
  for (const Node& root : root_nodes) {
    // An edge counts for a root at either end, and once only if it is a self-loop.
    root_connections[root.id] =
        std::count_if(graph_document.relationships.begin(), graph_document.relationships.end(),
                      [&](const Relationship& rel) { return rel.source.id == root.id || rel.target.id == root.id; });
  }
  // The first of the largest keys: a later root must rank strictly higher to take over.
  const Node* selected_root = &root_nodes.front();
  auto best = _get_root_node_selection_key(*selected_root, root_nodes, root_connections);
  for (const Node& root : root_nodes) {
    if (auto key = _get_root_node_selection_key(root, root_nodes, root_connections); key > best) {
      best = key;
      selected_root = &root;
    }
  }
  std::unordered_set<std::string> nodes_to_remove_ids;
  for (const Node& root : root_nodes) {
    // Removal goes by id, so a root that shares the selected root's id is not removed.
    if (root.id != selected_root->id) nodes_to_remove_ids.insert(root.id);
  }

  GraphDocument out{.nodes = {}, .relationships = {}, .source = graph_document.source};
  for (const Node& node : graph_document.nodes) {
    if (!nodes_to_remove_ids.contains(node.id)) out.nodes.push_back(node);
  }
  for (const Relationship& rel : graph_document.relationships) {
    const Node& source = nodes_to_remove_ids.contains(rel.source.id) ? *selected_root : rel.source;
    const Node& target = nodes_to_remove_ids.contains(rel.target.id) ? *selected_root : rel.target;
    // An edge between two merged roots now has the same node at both ends and is dropped, as is a
    // self-loop that was there before.
    if (source.id == target.id) continue;
    out.relationships.push_back({.source = source, .target = target, .type = rel.type, .properties = rel.properties});
  }
  return out;
}

// Keeps the part of the graph that can be reached from the first root by a breadth-first walk. For
// edges R to A, B to A and C to D with root R, nodes R, A and B stay, while C, D and their edge
// go.
GraphDocument LMBasedMindMapTransformer::_prune_disconnected_graph(const GraphDocument& graph_document) const {
  const std::vector<Node> root_nodes = root_nodes_of(graph_document);
  if (root_nodes.empty()) {
    _logger->info("No root node found in graph document during pruning. Returning empty graph document.");
    return GraphDocument{.nodes = {}, .relationships = {}, .source = graph_document.source};
  }
  std::unordered_map<std::string, std::unordered_set<std::string>> adjacency;
  for (const Relationship& rel : graph_document.relationships) {
    // Edges are entered in both directions, so a node that points towards the root is kept as well
    // as one the root points to.
    adjacency[rel.source.id].insert(rel.target.id);
    adjacency[rel.target.id].insert(rel.source.id);
  }
  std::unordered_set<std::string> visited{root_nodes.front().id};
  std::deque<std::string> queue{root_nodes.front().id};
  while (!queue.empty()) {
    const std::string current = std::move(queue.front());
    queue.pop_front();
    const auto neighbours = adjacency.find(current);
    // A root without edges has no entry here; the walk ends at once and the document keeps just
    // that root.
    if (neighbours == adjacency.end()) continue;
    for (const std::string& next : neighbours->second) {
      // The insert reports success only the first time an id is seen, so each id is queued once
      // and the walk ends even on a cyclic graph.
      if (visited.insert(next).second) queue.push_back(next);
    }
  }

  GraphDocument out{.nodes = {}, .relationships = {}, .source = graph_document.source};
  for (const Node& node : graph_document.nodes) {
    if (visited.contains(node.id)) out.nodes.push_back(node);
  }
  for (const Relationship& rel : graph_document.relationships) {
    if (visited.contains(rel.source.id) && visited.contains(rel.target.id)) out.relationships.push_back(rel);
  }
  return out;
}

}  // namespace vemo_ruva::graph_transformer

#endif  // VEMO_WITH_JSON_REPAIR
