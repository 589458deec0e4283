/*
 * Builds the system prompt text for knowledge-graph extraction from two fixed text blocks and two
 * generated sections. The public function puts the node section and then the relationship section
 * between the blocks, and each section turns its list of allowed types into either a restriction
 * or a permission to use any type. Nothing is cached or shared between calls, so the result
 * depends only on the two lists.
 */
#include "vemo_ruva/graph_transformer/prompt.hpp"

#include <string_view>

namespace vemo_ruva::graph_transformer {

namespace {

// Ends inside chapter 2 and with a newline, so the generated "## 2.1" heading starts on its own
// line and continues the numbering.
constexpr std::string_view HEAD =
    "# Knowledge Graph Instructions for GPT-4\n"
    "## 1. Overview\n"
    "You are a top-tier algorithm designed for extracting information in structured formats to build a knowledge "
    "graph.\n"
    "Try to capture as much information from the text as possible without sacrificing accuracy. Do not add any "
    "information that is not explicitly mentioned in the text.\n"
    "- **Nodes** represent entities and concepts.\n"
    "- The aim is to achieve simplicity and clarity in the knowledge graph, making it\n"
    "accessible for a vast audience.\n"
    "## 2. Labeling Nodes\n"
    "- **Consistency**: Ensure you use available types for node labels.\n"
    "Ensure you use basic or elementary types for node labels.\n"
    "- For example, when you identify an entity representing a person, always label it as **'person'**. Avoid "
    "using more specific terms like 'mathematician' or 'scientist'.\n";

// Starts with bullets and no heading, so in the finished Markdown they fall under section 2.2.
// Chapter 3 follows, so a new generated section would have to be numbered 2.3.
constexpr std::string_view TAIL =
    "- **Node IDs**: Never utilize integers as node IDs. Node IDs should be names or human-readable identifiers "
    "found in the text.\n"
    "- **Relationships** represent connections between entities or concepts.\n"
    "Ensure consistency and generality in relationship types when constructing knowledge graphs. Instead of using "
    "specific and momentary types such as 'BECAME_PROFESSOR', use more general and timeless relationship types "
    "like 'PROFESSOR'. Make sure to use general and timeless relationship types!\n"
    "## 3. Coreference Resolution\n"
    "- **Maintain Entity Consistency**: When extracting entities, it's vital to ensure consistency.\n"
    "If an entity, such as \"John Doe\", is mentioned multiple times in the text but is referred to by different "
    "names or pronouns (e.g., \"Joe\", \"he\"), always use the most complete identifier for that entity throughout "
    "the knowledge graph. In this example, use \"John Doe\" as the entity ID.\n"
    "Remember, the knowledge graph should be coherent and easily understandable, so maintaining consistency in "
    "entity references is crucial.\n"
    "## 4. Strict Compliance\n"
    "Adhere to the rules strictly. Non-compliance will result in termination.";

// The separator is written before an item once there is text, so none trails: {"Person",
// "Company"} gives "Person, Company". Items go in as they are, without quoting or escaping.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// The plural is made by adding "s" to what, so it has to be a noun such as "node" for which that
// works. Both branches end in a newline, which keeps the text that follows at the start of a line.
std::string section(std::string_view title, std::string_view what, const std::vector<std::string>& allowed) {
  std::string out = "## " + std::string(title) + "\n\n";
  if (allowed.empty()) return out + "You can use any " + std::string(what) + " type.\n";
  return out + "- You MUST ONLY use the following " + std::string(what) + " types: " + joined(allowed) +
         "\n- Do not create " + std::string(what) + "s with types that are not in this list.\n";
}

}  // namespace

std::string get_default_graph_transformer_system_prompt(const std::vector<std::string>& allowed_nodes,
                                                        const std::vector<std::string>& allowed_relationships) {
  // The string_view blocks are converted to std::string because operator+ is used to join the
  // pieces.
  return std::string(HEAD) + section("2.1 Allowed Node Types", "node", allowed_nodes) +
         section("2.2 Allowed Relationship Types", "relationship", allowed_relationships) + std::string(TAIL);
}

}  // namespace vemo_ruva::graph_transformer
