// Constants of the graph transformers: the default node type, the mind-map vocabulary and prompts, and the length
// of a typed relationship triple. Each is built on first use and only read afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/value.hpp"

namespace vemo_ruva::graph_transformer {

// The type of a node the LM gave no type.
inline constexpr std::string_view DEFAULT_NODE_TYPE = "Node";
// "CentralTheme", "MainIdea", "SubIdea".
const std::vector<std::string>& MINDMAP_DEFAULT_ALLOWED_NODES();
// ("CentralTheme", "HAS_MAIN_IDEA", "MainIdea"), ("MainIdea", "HAS_SUB_IDEA", "SubIdea"),
// ("SubIdea", "HAS_SUB_IDEA", "SubIdea").
const vemo_core::List& MINDMAP_DEFAULT_ALLOWED_RELATIONSHIPS();
inline constexpr std::string_view MINDMAP_DEFAULT_ROOT_NODE_TYPE = "CentralTheme";
// The edge type the root-node prompt names when no allowed triple starts at the root type.
inline constexpr std::string_view MINDMAP_DEFAULT_ROOT_RELATIONSHIP_TYPE = "HAS_MAIN_IDEA";
// The system template of the request that asks the LM for a mind map's missing root node; it is filled with
// `root_node_type` and `relationship_type`, and its user template ("Input: {input}") with the document as JSON.
extern const std::string_view MINDMAP_DEFAULT_ROOT_NODE_PROMPT;
// The system template of the mind-map transformer's default prompt builder. It has no placeholder and always names
// the default mind-map types, whatever allowed lists a transformer is given.
extern const std::string_view MINDMAP_DEFAULT_TRANSFORMER_PROMPT;
// The length that makes an allowed relationship a triple.
inline constexpr std::size_t RELATIONSHIP_TUPLE_LENGTH = 3;

}  // namespace vemo_ruva::graph_transformer
