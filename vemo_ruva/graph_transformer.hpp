// Graph transformation: knowledge graphs and mind maps extracted from text chunks with a language model.
//
// Publishes GraphDocument, LMBasedGraphTransformer, LMBasedMindMapTransformer, Node and Relationship. The mind map
// needs the tolerant JSON reader: without VEMO_WITH_JSON_REPAIR this header does not compile. The other records and the
// option enumerations (vemo_ruva/graph_transformer/schema.hpp), the constants (constant.hpp), the graph utilities
// (utils.hpp) and the alternative system prompt (prompt.hpp) are reached through their own modules.
#pragma once

#include "vemo_ruva/graph_transformer/lm_based_graph_transformer.hpp"    // LMBasedGraphTransformer
#include "vemo_ruva/graph_transformer/lm_based_mindmap_transformer.hpp"  // LMBasedMindMapTransformer
#include "vemo_ruva/graph_transformer/schema.hpp"                        // GraphDocument, Node, Relationship
