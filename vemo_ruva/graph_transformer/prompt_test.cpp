/*
 * Checks the assembled prompt by matching its start, its end and the generated sections between
 * them. Two calls cover both branches of each section, since each call restricts one kind of type
 * and leaves the other open.
 */
#include "vemo_ruva/graph_transformer/prompt.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vemo_ruva::graph_transformer {
namespace {

TEST(GraphTransformerSystemPrompt, ListsTheAllowedTypesOrAllowsAny) {
  const std::string with_nodes = get_default_graph_transformer_system_prompt({"Person", "Company"});
  EXPECT_THAT(with_nodes, testing::StartsWith("# Knowledge Graph Instructions for GPT-4\n"));
  // One substring spans both sections and the first bullet after them, so it also pins their order
  // and the exact line breaks at the joins.
  EXPECT_THAT(with_nodes, testing::HasSubstr("## 2.1 Allowed Node Types\n\n- You MUST ONLY use the following node "
                                             "types: Person, Company\n- Do not create nodes with types that are "
                                             "not in this list.\n## 2.2 Allowed Relationship Types\n\nYou can use "
                                             "any relationship type.\n- **Node IDs**"));
  EXPECT_THAT(with_nodes,
              testing::EndsWith("Adhere to the rules strictly. Non-compliance will result in termination."));

  // The empty first list must read as "any node type", not as an empty list of allowed types.
  const std::string with_relationships = get_default_graph_transformer_system_prompt({}, {"WORKS_AT", "KNOWS"});
  EXPECT_THAT(with_relationships, testing::HasSubstr("## 2.1 Allowed Node Types\n\nYou can use any node type.\n"));
  EXPECT_THAT(with_relationships,
              testing::HasSubstr("- You MUST ONLY use the following relationship types: WORKS_AT, KNOWS\n- Do not "
                                 "create relationships with types that are not in this list.\n"));
}

}  // namespace
}  // namespace vemo_ruva::graph_transformer
