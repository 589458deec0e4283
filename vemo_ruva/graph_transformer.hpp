// Graph transformation: knowledge graphs extracted from text chunks with a language model.
//
// Publishes GraphDocument, LMBasedGraphTransformer, Node and Relationship. The other records and the option
// enumerations (vemo_ruva/graph_transformer/schema.hpp), the constants (constant.hpp), the graph utilities
// (utils.hpp) and the alternative system prompt (prompt.hpp) are reached through their own modules.
#pragma once

#include "vemo_ruva/graph_transformer/lm_based_graph_transformer.hpp"  // LMBasedGraphTransformer
#include "vemo_ruva/graph_transformer/schema.hpp"                      // GraphDocument, Node, Relationship
