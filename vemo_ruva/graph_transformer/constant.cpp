/*
 * Holds the default vocabulary of a mind map and the two system prompts that teach it to a
 * language model. The node types and edge triples describe one tree: a CentralTheme, its MainIdea
 * children, then SubIdea nodes to any depth. One prompt asks for a whole map from text. The other
 * asks for a missing root, and its example answers four nodes and one edge with one root and three
 * edges, which gives five connected nodes. The constant.hpp include must stay: its extern
 * declarations give the const prompts external linkage, which a namespace-scope const otherwise
 * lacks.
 */
#include "vemo_ruva/graph_transformer/constant.hpp"

namespace vemo_ruva::graph_transformer {

using vemo_core::List;
using vemo_core::Tuple;

// The same spellings are written out by hand in the relationship triples and in both prompts, so a
// type has to be renamed or added in all of them together. If only this list gained a type, the
// transformer prompt would still tell the model that a node's type must be one of the three old
// names. CentralTheme must also stay equal to MINDMAP_DEFAULT_ROOT_NODE_TYPE, which the header
// spells out separately. The order runs from the root of the tree outwards.
const std::vector<std::string>& MINDMAP_DEFAULT_ALLOWED_NODES() {
  // Initialising a function-local static is thread-safe in C++: when several threads make the
  // first call together, one builds the vector and the others wait. Building it on the first call
  // also lets code that runs during another source file's static initialisation use the list, at a
  // time when a namespace-scope vector might not be constructed yet. Because the vector is const,
  // later reads from many threads need no lock.
  static const std::vector<std::string> nodes{"CentralTheme", "MainIdea", "SubIdea"};
  // The caller gets a reference to the shared vector, valid until static objects are destroyed at
  // program exit. Assigning it to a std::vector, such as allowed_nodes in GraphTransformerParams,
  // copies the three strings, so a change to that copy does not reach the defaults. Destructors of
  // other static objects should not count on the reference, as the vector may be gone by then.
  return nodes;
}

// A triple reads as source type, edge type, target type, and the edge type follows from the
// target: MainIdea is reached by HAS_MAIN_IDEA and SubIdea by HAS_SUB_IDEA, whatever the parent.
// No triple ends in CentralTheme, so it can only be a root, and none joins it straight to a
// SubIdea. In the prompt's fifth example, Backend to Python fits the second triple and Python to
// Django the third, while an edge from Technology Stack straight to Python would fit none.
const List& MINDMAP_DEFAULT_ALLOWED_RELATIONSHIPS() {
  // Each entry needs exactly RELATIONSHIP_TUPLE_LENGTH elements, that is 3. Plain type texts are
  // the other form allowed_relationships accepts, but they would lose the information about which
  // types an edge may join. Each end type used here also appears in MINDMAP_DEFAULT_ALLOWED_NODES;
  // keep it so, since validate_and_get_relationship_type receives both lists together. The last
  // entry, with SubIdea at both ends, is what lets a map grow deeper than three levels; without it
  // a sub-idea could have no children.
  static const List relationships{Tuple{"CentralTheme", "HAS_MAIN_IDEA", "MainIdea"},
                                  Tuple{"MainIdea", "HAS_SUB_IDEA", "SubIdea"},
                                  Tuple{"SubIdea", "HAS_SUB_IDEA", "SubIdea"}};
  // Callers share this one list for the life of the program, so a transformer that needs further
  // triples should be given a separately built List. Being non-empty, the list counts as a
  // restriction: passed as allowed_relationships in strict mode, it switches on the type filter in
  // LMBasedGraphTransformer::process_response even when no node types are given.
  return relationships;
}

// Both prompts are constant-initialised: no work at start-up.
const std::string_view MINDMAP_DEFAULT_ROOT_NODE_PROMPT =
    R"PROMPT(You are a mind map fixer that generates the missing root node and relationships for a mind map.

Your task is to analyze a mind map structure and generate:
1. A missing root node that serves as the central topic connecting all disconnected nodes
2. Relationships from the root node to appropriate nodes that should connect directly to the root

Instructions:
- Analyze the existing nodes and relationships to understand the overall theme/topic
- Create a root node with type "{root_node_type}" that represents the central concept
- The root node ID should be a concise, descriptive title that encompasses the overall theme
- Generate relationships from the root node to appropriate nodes, make sure it forms a connected graph
- Identify which nodes should connect directly to the root based on their content and existing relationships
- Only return the new root node and its relationships, not the existing nodes

Input: A JSON object representing an incomplete mind map containing:
- "nodes": An array of node objects, each with:
  - "id" (string): A unique identifier for the node
  - "type" (string): The node type/label (e.g., "MainIdea", "SubIdea")
  - "properties" (object): Additional metadata and properties (can be empty {{}})

- "relationships": An array of relationship objects, each with:
  - "source" (object): The source node with "id", "type", and "properties" fields
  - "target" (object): The target node with "id", "type", and "properties" fields
  - "type" (string): The relationship type (e.g., "HAS_SUB_IDEA", "HAS_MAIN_IDEA")
  - "properties" (object): Additional relationship metadata (can be empty {{}})

Output: A JSON object containing only:
- "nodes": An array containing one element: the new root node object with "id" and "type" fields
- "relationships": An array of new relationships from the root node to appropriate nodes

Output Schema:
- "nodes": An array containing one SimpleNode with fields:
  - "id" (string): Unique identifier for the root node
  - "type" (string): Node type, should be "{root_node_type}"
- "relationships": An array of SimpleRelationship objects with fields:
  - "source_node_id" (string): The ID of the source node
  - "source_node_type" (string): The type of the source node
  - "target_node_id" (string): The ID of the target node
  - "target_node_type" (string): The type of the target node
  - "type" (string): The relationship type

Example Input:
{{
  "nodes": [
    {{"id": "Founded Halvard Robotics", "type": "MainIdea", "properties": {{}}}},
    {{"id": "Won the Kessler Prize", "type": "MainIdea", "properties": {{}}}},
    {{"id": "Wrote three books on automation", "type": "MainIdea", "properties": {{}}}},
    {{"id": "Grew the company to 500 employees", "type": "SubIdea", "properties": {{}}}}
  ],
  "relationships": [
    {{
      "source": {{"id": "Founded Halvard Robotics", "type": "MainIdea", "properties": {{}}}},
      "target": {{"id": "Grew the company to 500 employees", "type": "SubIdea", "properties": {{}}}},
      "type": "HAS_SUB_IDEA",
      "properties": {{}}
    }}
  ]
}}

Example output:
{{
  "nodes": [
    {{"id": "Orla Veskin", "type": "{root_node_type}"}}
  ],
  "relationships": [
    {{"source_node_id": "Orla Veskin", "source_node_type": "{root_node_type}", "target_node_id": "Founded Halvard Robotics", "target_node_type": "MainIdea", "type": "{relationship_type}"}},
    {{"source_node_id": "Orla Veskin", "source_node_type": "{root_node_type}", "target_node_id": "Won the Kessler Prize", "target_node_type": "MainIdea", "type": "{relationship_type}"}},
    {{"source_node_id": "Orla Veskin", "source_node_type": "{root_node_type}", "target_node_id": "Wrote three books on automation", "target_node_type": "MainIdea", "type": "{relationship_type}"}}
  ]
}}

Return only the complete JSON structure with no additional text or explanation.)PROMPT";

// Doubled braces write literal JSON braces in a template, so a lone brace added to an example
// could be taken for a placeholder. In this raw string the \n of the list examples stays a
// backslash and an n, and the text runs on until )PROMPT", so quotes and parentheses need no
// escapes. The bullets and arrows are not ASCII: the source must be compiled as UTF-8, and size()
// counts bytes, not characters. In the examples each edge repeats its node ids exactly, which
// matters because the base transformer drops edges whose ends are not among the nodes.
const std::string_view MINDMAP_DEFAULT_TRANSFORMER_PROMPT =
    R"PROMPT(You are a top-tier algorithm designed for extracting information in structured formats to build a mind map. Your task is to identify the central theme, main ideas, and supporting sub-ideas from the given text. Provide your answer in JSON format with two keys: 'nodes' and 'relationships'.

The 'nodes' key must contain an array of node objects. Each node object must have:
- "id": The text of the extracted idea or concept.
- "type": The type or label of the node (must be one of: CentralTheme, MainIdea, SubIdea).

The 'relationships' key must contain an array of relationship objects. Each relationship object must have:
- "source_node_id": The id of the source node (the parent idea).
- "source_node_type": The type of the source node.
- "target_node_id": The id of the target node (the child idea).
- "target_node_type": The type of the target node.
- "type": The type of the relationship (must be one of: HAS_MAIN_IDEA, HAS_SUB_IDEA).

## Step-by-Step Reasoning Process
Follow these steps in order to extract the mind map:
1. **Identify the Central Theme**: Determine the primary, overarching subject of the text. It becomes the ONE CentralTheme node.
2. **Extract Main Ideas**: Find the 2-5 primary supporting concepts that relate directly to the central theme.
3. **Identify Sub-Ideas**: For each main idea, find its supporting points, details or components.
4. **Decompose Lists**: Break every bullet, numeric, comma-separated, parenthetical or unformatted list into individual nodes.
5. **Build Relationships**: Connect the nodes hierarchically: CentralTheme → MainIdea → SubIdea.
6. **Validate Structure**: Make sure there is exactly one CentralTheme, that the hierarchy is proper and that no node is orphaned.

## Structure and Labeling Rules
- **CentralTheme**: CRITICAL - Create exactly ONE CentralTheme node for the overarching subject of the text. If the text has several themes, choose the most prominent one or create an umbrella theme that covers them all.
- **MainIdea**: Direct branches from the CentralTheme; 2-5 main ideas are recommended.
- **SubIdea**: Supporting points or details that branch from a MainIdea or from another SubIdea. Make them distinct points rather than individual sentences.
- **HAS_MAIN_IDEA**: Connects a CentralTheme to a MainIdea.
- **HAS_SUB_IDEA**: Connects a MainIdea to a SubIdea, or a SubIdea to another SubIdea.

## List and Collection Handling
- **CRITICAL**: When a concept holds several items, you MUST decompose it into separate nodes:
  - **Bullet lists**: '• Design\n• Development\n• Testing' → 'Design', 'Development', 'Testing'
  - **Numeric lists**: '1. First item\n2. Second item\n3. Third item' → 'First item', 'Second item', 'Third item'
  - **Unformatted lists**: 'The team includes John, Sarah, and Mike' → 'John', 'Sarah', 'Mike'
  - **Comma-separated lists**: 'Attendees: Mr. XYZ, Ms. ABC' → 'Mr. XYZ', 'Ms. ABC'
  - **Parenthetical lists**: 'Technologies (React, Angular, Vue)' → 'React', 'Angular', 'Vue'
  - **Conjunction lists**: 'Docker and Kubernetes' → 'Docker', 'Kubernetes'
  - **Nested parenthetical lists**: 'Backend (Python: Django, Flask)' → 'Python', 'Django', 'Flask'
- For each list, create:
  - A container or category node (e.g. 'Attendees', 'Technologies', 'Backend', 'Leadership Team', 'Team Members')
  - A node for EACH item (the actual item, not titles or prefixes)
  - Relationships from the container to each item
- **IMPORTANT**: Extract the items from parentheses.
- DO NOT combine several items into one node ID.
- DO NOT skip items.
- DO NOT put titles, prefixes or descriptors into node IDs.
- Apply this rule to ALL enumerated, comma-separated, parenthetical, bullet, numeric or unformatted lists.

## General Guidelines
- Use at most 3-4 levels of hierarchy.
- For short texts (fewer than 3 sentences), extract the main topic and 1-2 supporting points.
- Group flat content under logical main ideas.
- Do not add any information that the text does not state explicitly.
- Use concise, descriptive phrases.

## Examples
- Example 1 (Simple hierarchy):
{{"nodes": [{{"id": "Machine Learning", "type": "CentralTheme"}}, {{"id": "Supervised Learning", "type": "MainIdea"}}, {{"id": "Classification", "type": "SubIdea"}}], "relationships": [{{"source_node_id": "Machine Learning", "source_node_type": "CentralTheme", "target_node_id": "Supervised Learning", "target_node_type": "MainIdea", "type": "HAS_MAIN_IDEA"}}, {{"source_node_id": "Supervised Learning", "source_node_type": "MainIdea", "target_node_id": "Classification", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}]}}

- Example 2 (Multiple main ideas with sub-ideas):
{{"nodes": [{{"id": "Climate Change", "type": "CentralTheme"}}, {{"id": "Causes", "type": "MainIdea"}}, {{"id": "Effects", "type": "MainIdea"}}, {{"id": "Solutions", "type": "MainIdea"}}, {{"id": "Greenhouse Gas Emissions", "type": "SubIdea"}}, {{"id": "Deforestation", "type": "SubIdea"}}, {{"id": "Rising Sea Levels", "type": "SubIdea"}}, {{"id": "Renewable Energy", "type": "SubIdea"}}], "relationships": [{{"source_node_id": "Climate Change", "source_node_type": "CentralTheme", "target_node_id": "Causes", "target_node_type": "MainIdea", "type": "HAS_MAIN_IDEA"}}, {{"source_node_id": "Climate Change", "source_node_type": "CentralTheme", "target_node_id": "Effects", "target_node_type": "MainIdea", "type": "HAS_MAIN_IDEA"}}, {{"source_node_id": "Climate Change", "source_node_type": "CentralTheme", "target_node_id": "Solutions", "target_node_type": "MainIdea", "type": "HAS_MAIN_IDEA"}}, {{"source_node_id": "Causes", "source_node_type": "MainIdea", "target_node_id": "Greenhouse Gas Emissions", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Causes", "source_node_type": "MainIdea", "target_node_id": "Deforestation", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Effects", "source_node_type": "MainIdea", "target_node_id": "Rising Sea Levels", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Solutions", "source_node_type": "MainIdea", "target_node_id": "Renewable Energy", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}]}}

- Example 3 (Nested sub-ideas):
{{"nodes": [{{"id": "Python Programming", "type": "CentralTheme"}}, {{"id": "Data Structures", "type": "MainIdea"}}, {{"id": "Lists", "type": "SubIdea"}}, {{"id": "Dictionaries", "type": "SubIdea"}}, {{"id": "List Methods", "type": "SubIdea"}}], "relationships": [{{"source_node_id": "Python Programming", "source_node_type": "CentralTheme", "target_node_id": "Data Structures", "target_node_type": "MainIdea", "type": "HAS_MAIN_IDEA"}}, {{"source_node_id": "Data Structures", "source_node_type": "MainIdea", "target_node_id": "Lists", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Data Structures", "source_node_type": "MainIdea", "target_node_id": "Dictionaries", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Lists", "source_node_type": "SubIdea", "target_node_id": "List Methods", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}]}}

- Example 4 (List decomposition - comma-separated list):
{{"nodes": [{{"id": "Meeting", "type": "CentralTheme"}}, {{"id": "Attendees", "type": "MainIdea"}}, {{"id": "Mr. XYZ", "type": "SubIdea"}}, {{"id": "Ms. ABC", "type": "SubIdea"}}], "relationships": [{{"source_node_id": "Meeting", "source_node_type": "CentralTheme", "target_node_id": "Attendees", "target_node_type": "MainIdea", "type": "HAS_MAIN_IDEA"}}, {{"source_node_id": "Attendees", "source_node_type": "MainIdea", "target_node_id": "Mr. XYZ", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Attendees", "source_node_type": "MainIdea", "target_node_id": "Ms. ABC", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}]}}

- Example 5 (Parenthetical list decomposition - extract all items from parentheses):
{{"nodes": [{{"id": "Technology Stack", "type": "CentralTheme"}}, {{"id": "Frontend", "type": "MainIdea"}}, {{"id": "Backend", "type": "MainIdea"}}, {{"id": "React", "type": "SubIdea"}}, {{"id": "Angular", "type": "SubIdea"}}, {{"id": "Vue", "type": "SubIdea"}}, {{"id": "Python", "type": "SubIdea"}}, {{"id": "Django", "type": "SubIdea"}}, {{"id": "Flask", "type": "SubIdea"}}], "relationships": [{{"source_node_id": "Technology Stack", "source_node_type": "CentralTheme", "target_node_id": "Frontend", "target_node_type": "MainIdea", "type": "HAS_MAIN_IDEA"}}, {{"source_node_id": "Technology Stack", "source_node_type": "CentralTheme", "target_node_id": "Backend", "target_node_type": "MainIdea", "type": "HAS_MAIN_IDEA"}}, {{"source_node_id": "Frontend", "source_node_type": "MainIdea", "target_node_id": "React", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Frontend", "source_node_type": "MainIdea", "target_node_id": "Angular", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Frontend", "source_node_type": "MainIdea", "target_node_id": "Vue", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Backend", "source_node_type": "MainIdea", "target_node_id": "Python", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Python", "source_node_type": "SubIdea", "target_node_id": "Django", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Python", "source_node_type": "SubIdea", "target_node_id": "Flask", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}]}}

- Example 6 (Bullet list decomposition):
{{"nodes": [{{"id": "Project Deliverables", "type": "CentralTheme"}}, {{"id": "Tasks", "type": "MainIdea"}}, {{"id": "Design mockups", "type": "SubIdea"}}, {{"id": "Backend API", "type": "SubIdea"}}, {{"id": "Frontend implementation", "type": "SubIdea"}}], "relationships": [{{"source_node_id": "Project Deliverables", "source_node_type": "CentralTheme", "target_node_id": "Tasks", "target_node_type": "MainIdea", "type": "HAS_MAIN_IDEA"}}, {{"source_node_id": "Tasks", "source_node_type": "MainIdea", "target_node_id": "Design mockups", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Tasks", "source_node_type": "MainIdea", "target_node_id": "Backend API", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}, {{"source_node_id": "Tasks", "source_node_type": "MainIdea", "target_node_id": "Frontend implementation", "target_node_type": "SubIdea", "type": "HAS_SUB_IDEA"}}]}}

## Important Requirements
- Generate exactly ONE CentralTheme node
- Maintain clear hierarchical relationships
- Ensure all relationships connect nodes in a proper hierarchy
- Output only the complete JSON structure - no explanations, comments, or conversational text
- Ensure all JSON is properly formatted and valid)PROMPT";

}  // namespace vemo_ruva::graph_transformer
