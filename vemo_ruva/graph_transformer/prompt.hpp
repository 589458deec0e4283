// An alternative system prompt for knowledge-graph extraction, for hosts that assemble their own prompt builder;
// the transformers use the default prompt of utils.hpp.
#pragma once

#include <string>
#include <vector>

namespace vemo_ruva::graph_transformer {

// A Markdown instruction sheet whose sections 2.1 and 2.2 list the allowed node and relationship types (joined
// with ", ", unquoted) or allow any when a list is empty.
std::string get_default_graph_transformer_system_prompt(const std::vector<std::string>& allowed_nodes = {},
                                                        const std::vector<std::string>& allowed_relationships = {});

}  // namespace vemo_ruva::graph_transformer
