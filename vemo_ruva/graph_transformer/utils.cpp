/*
 * Turns an LM reply into a GraphDocument, and builds the prompt and response schema that ask for
 * such a reply. `convert_to_graph_document` reads text element by element or structured output
 * field by field, drops entries lacking an id or relationship type, and normalises the rest. The
 * filters then narrow the result, comparing ids exactly but types without regard to case.
 * `validate_and_get_relationship_type` belongs before the prompt, schema and type filter, as its
 * result tells them whether allowed relationships are names or triples. Apart from a logger, no
 * state is kept between calls.
 */
#include "vemo_ruva/graph_transformer/utils.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"
#include "vemo_inference/schema.hpp"
#include "vemo_ruva/graph_transformer/constant.hpp"

namespace vemo_ruva::graph_transformer {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Record;
using vemo_core::Value;

namespace {

const vemo_core::Logger& utils_logger() {
  // The static is set up on the first call and then kept, so the reference handed out stays valid
  // for later callers.
  static const vemo_core::LoggerPtr logger = vemo_core::LoggerManager().get_logger("vemo_ruva.graph_transformer.utils");
  return *logger;
}

// The elements a member is walked through: a list's items, a text's characters, an object's names. Anything else
// (null, a number, a boolean) cannot be walked, which ends the reading of the reply.
std::vector<Value> walk(const Value& member) {
  if (member.is_list()) return member.as_list().items();
  if (member.is_tuple()) return member.as_tuple().items();
  std::vector<Value> out;
  if (member.is_str()) {
    const std::string& text = member.as_str();
    // `decode_utf8` moves `pos` past one whole character, so the bytes from `start` to `pos` are
    // that character. "né" gives "n" and the two-byte "é", never half a character.
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = pos;
      vemo_core::decode_utf8(text, pos);
      out.emplace_back(text.substr(start, pos - start));
    }
    return out;
  }
  if (member.is_dict()) {
    // Only the names are walked, not the values. If "nodes" is an object instead of a list, its
    // names reach `parse_items` as texts.
    for (const auto& [key, value] : member.as_dict()) out.push_back(key);
    return out;
  }
  throw vemo_core::TypeError("'" + vemo_core::type_name(member) + "' object is not iterable");
}

// The three elements of an allowed triple, with the errors of unpacking one.
std::vector<Value> unpack_triple(const Value& entry) {
  // This test comes before `walk` so that a number or null is reported as something that cannot be
  // unpacked, not with the iteration message of `walk`. A text passes and is split into
  // characters: "abc" yields "a", "b" and "c".
  if (!entry.is_list() && !entry.is_tuple() && !entry.is_str() && !entry.is_dict()) {
    throw vemo_core::TypeError("cannot unpack non-iterable " + vemo_core::type_name(entry) + " object");
  }
  std::vector<Value> items = walk(entry);
  if (items.size() < RELATIONSHIP_TUPLE_LENGTH) {
    throw vemo_core::ValueError("not enough values to unpack (expected 3, got " + std::to_string(items.size()) + ")");
  }
  if (items.size() > RELATIONSHIP_TUPLE_LENGTH) throw vemo_core::ValueError("too many values to unpack (expected 3)");
  return items;
}

// The printed-list form of the prompts and field descriptions: ['Person', 'Company'], triples as
// ('Person', 'WORKS_AT', 'Company').
std::string printed_list(const Value& list) { return vemo_core::repr(list); }

// The relationship types of a list of triples, each once, first occurrence first.
List distinct_middle_items(const Value& triples) {
  List out;
  // The set answers whether a type was met before, while the list keeps the order. (A, KNOWS, B),
  // (A, USES, C), (B, KNOWS, A) give [KNOWS, USES].
  vemo_core::Set seen;
  for (const Value& triple : walk(triples)) {
    Value middle = triple[1];
    if (seen.add(middle)) out.append(middle);
  }
  return out;
}

std::string join_pieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) {
    // An empty piece adds neither text nor a line break, so callers can pass optional parts as
    // empty strings without leaving gaps in the prompt.
    if (piece.empty()) continue;
    if (!out.empty()) out += '\n';
    out += piece;
  }
  return out;
}

// Reads the elements of one reply member into records of T, which must offer `record_type()` and
// `from_record()`. An element that fails validation is counted in `failed` and left out, and its
// neighbours are still read. `walk` is called outside the try block, so a member that cannot be
// walked at all ends the whole reading instead of counting as one failure.
template <class T>
std::vector<T> parse_items(const Value& member, std::string_view what, int& failed) {
  std::vector<T> out;
  for (const Value& element : walk(member)) {
    try {
      // `from_value` does the validation and `from_record` then copies the fields, so T is never
      // filled from an element that lacks a field or has one of the wrong kind.
      out.push_back(T::from_record(*Record::from_value(T::record_type(), element)));
    } catch (const vemo_core::ValidationError& e) {
      ++failed;
      utils_logger().debug("Failed to parse " + std::string(what) + ": " + vemo_core::str(element) +
                           ". Error: " + vemo_core::message_text(e));
    }
  }
  return out;
}

// The structured reply read through its two fields, with no validation: a value that is not a record with these
// fields raises here, as it should reach the caller.
GraphResponse read_structured(const Value& structured) {
  GraphResponse response;
  // A null or empty list leaves the optional unset. The caller treats an unset list and an empty
  // one alike, so nothing is lost by not telling them apart.
  if (Value nodes = structured.attr("nodes"); vemo_core::truthy(nodes)) {
    response.nodes.emplace();
    for (const Value& item : nodes.as_list()) {
      response.nodes->push_back({.id = item.attr("id").as_str(), .type = item.attr("type").as_str()});
    }
  }
  if (Value rels = structured.attr("relationships"); vemo_core::truthy(rels)) {
    response.relationships.emplace();
    for (const Value& item : rels.as_list()) {
      response.relationships->push_back({.source_node_id = item.attr("source_node_id").as_str(),
                                         .source_node_type = item.attr("source_node_type").as_str(),
                                         .target_node_id = item.attr("target_node_id").as_str(),
                                         .target_node_type = item.attr("target_node_type").as_str(),
                                         .type = item.attr("type").as_str()});
    }
  }
  return response;
}

std::optional<GraphResponse> read_text(const std::string& text) {
  // Covers both the parsing and the reading of the members, so a reply such as {"nodes": 3,
  // "relationships": []} ends here as well. Single bad elements do not: `parse_items` has already
  // skipped them.
  try {
    const Value parsed = vemo_core::parse_json(text);
    // Valid JSON need not be an object; a reply such as [1, 2] has no members to read and counts
    // as unreadable.
    if (!parsed.is_dict()) return std::nullopt;
    return _parse_and_clean_json(parsed.as_dict());
  } catch (const std::exception&) {
    // An unreadable reply is an empty graph, as the caller cannot do better with it.
    return std::nullopt;
  }
}

Node format_node(const Node& node) {
  // Used for listed nodes and for the ends of relationships alike. Both must get the same id form,
  // since ids are later matched exactly: "john doe" becomes "John Doe" in both places. The type
  // keeps its case, and only an empty one is replaced.
  return {.id = vemo_core::to_title(node.id),
          .type = node.type.empty() ? std::string(DEFAULT_NODE_TYPE) : node.type,
          .properties = node.properties};
}

}  // namespace

// Takes an LMOutput, a plain text, or another object with a `structured_output` attribute.
// Unreadable text gives an empty graph, whereas errors from reading structured output go to the
// caller. The returned document has a null `source`, which the caller can set.
GraphDocument convert_to_graph_document(const Value& output) {
  Value reply = output;
  // Without structured output, the text of the LMOutput takes its place, so the branch for texts
  // below serves both plain strings and such outputs.
  if (auto lm_output = reply.as<vemo_inference::LMOutput>();
      lm_output && !vemo_core::truthy(lm_output->structured_output)) {
    reply = Value(lm_output->text);
  }
  GraphResponse response;
  if (reply.is_str()) {
    std::optional<GraphResponse> parsed = read_text(reply.as_str());
    if (!parsed) return GraphDocument{.nodes = {}, .relationships = {}};
    response = std::move(*parsed);
  } else {
    response = read_structured(reply.attr("structured_output"));
  }

  std::vector<Node> nodes;
  if (response.nodes) {
    for (const SimpleNode& node : *response.nodes) {
      // An empty id could not be referred to by a relationship, so the node is dropped. An empty
      // type is no reason to drop it, because formatting puts the default type in.
      if (!node.id.empty()) nodes.push_back(map_to_base_node(node));
    }
  }
  std::vector<Relationship> relationships;
  if (response.relationships) {
    for (const SimpleRelationship& rel : *response.relationships) {
      // The type and both end ids are needed, while empty end types are let through and get the
      // default later. Whether the ends occur among the nodes is not looked at here;
      // `filter_relationships_by_existing_nodes` does that.
      if (!rel.type.empty() && !rel.source_node_id.empty() && !rel.target_node_id.empty()) {
        relationships.push_back(map_to_base_relationship(rel));
      }
    }
  }
  return GraphDocument{.nodes = _format_nodes(nodes), .relationships = _format_relationships(relationships)};
}

// Reads both members and keeps what validates. Both optionals are set in the result, if need be to
// empty lists, which is why the summary below can dereference them.
GraphResponse _parse_and_clean_json(const Dict& argument_json) {
  int failed_nodes = 0;
  int failed_relationships = 0;
  GraphResponse response;
  response.nodes = parse_items<SimpleNode>(argument_json.at("nodes"), "node", failed_nodes);
  response.relationships =
      parse_items<SimpleRelationship>(argument_json.at("relationships"), "relationship", failed_relationships);
  // Each bad element has been logged at debug level, so a single warning sums up the reply. With
  // three nodes, one of them lacking its type, it reports 1 failed and 2 parsed nodes.
  if (failed_nodes > 0 || failed_relationships > 0) {
    utils_logger().warning(
        "Failed to parse " + std::to_string(failed_nodes) + " node(s) and " + std::to_string(failed_relationships) +
        " relationship(s) from LLM output. Successfully parsed " + std::to_string(response.nodes->size()) +
        " node(s) and " + std::to_string(response.relationships->size()) + " relationship(s).");
  }
  return response;
}

// The lean record has no properties, so the base node starts with an empty mapping.
Node map_to_base_node(const SimpleNode& node) { return {.id = node.id, .type = node.type}; }

// The ends are made from the relationship's own ids and types, not looked up in the node list. An
// end can therefore carry another type than the listed node of the same id.
Relationship map_to_base_relationship(const SimpleRelationship& rel) {
  return {.source = {.id = rel.source_node_id, .type = rel.source_node_type},
          .target = {.id = rel.target_node_id, .type = rel.target_node_type},
          .type = rel.type};
}

// Order and number stay as they are. Nodes whose ids become equal through formatting, such as
// "alice" and "Alice", are not merged.
std::vector<Node> _format_nodes(const std::vector<Node>& nodes) {
  std::vector<Node> out;
  out.reserve(nodes.size());
  for (const Node& node : nodes) out.push_back(format_node(node));
  return out;
}

std::vector<Relationship> _format_relationships(const std::vector<Relationship>& rels) {
  std::vector<Relationship> out;
  out.reserve(rels.size());
  for (const Relationship& rel : rels) {
    std::string type = rel.type;
    // Going byte by byte is fine in UTF-8, since a space byte never occurs inside a longer
    // character. Together with the upper-casing below, "works at" becomes "WORKS_AT"; other white
    // space such as a tab is kept.
    for (char& c : type) {
      if (c == ' ') c = '_';
    }
    out.push_back({.source = format_node(rel.source),
                   .target = format_node(rel.target),
                   .type = vemo_core::to_upper(type),
                   .properties = rel.properties});
  }
  return out;
}

// Keeps the relationships whose two ends are both among the nodes. Ids are compared exactly, so
// nodes and relationships should have been through the same formatting first. With no nodes, no
// relationship is left. The inputs are not changed.
std::vector<Relationship> filter_relationships_by_existing_nodes(const std::vector<Node>& nodes,
                                                                 const std::vector<Relationship>& relationships) {
  std::unordered_set<std::string> ids;
  for (const Node& node : nodes) ids.insert(node.id);
  std::vector<Relationship> out;
  for (const Relationship& rel : relationships) {
    if (ids.contains(rel.source.id) && ids.contains(rel.target.id)) out.push_back(rel);
  }
  return out;
}

// Changes the given document in place and returns that same object. The node types and the
// relationship types are two separate stages, and an empty list switches its stage off.
GraphDocument& filter_graph_document_by_allowed_nodes_and_relationships(
    GraphDocument& graph_document, const std::vector<std::string>& allowed_nodes, const Value& allowed_relationships,
    std::optional<RelationshipTypeFormat> relationship_type) {
  if (!allowed_nodes.empty()) {
    std::unordered_set<std::string> allowed;
    for (const std::string& type : allowed_nodes) allowed.insert(vemo_core::to_lower(type));
    // Both sides are lower-cased, so "person" in a reply matches an allowed "Person". The
    // document's own spelling is kept in the result.
    const auto is_allowed = [&](const Node& node) { return allowed.contains(vemo_core::to_lower(node.type)); };
    std::vector<Node> nodes;
    for (const Node& node : graph_document.nodes) {
      if (is_allowed(node)) nodes.push_back(node);
    }
    std::vector<Relationship> relationships;
    for (const Relationship& rel : graph_document.relationships) {
      // Judged by the types stored in the ends, not by whether the end nodes survived the loop
      // above.
      if (is_allowed(rel.source) && is_allowed(rel.target)) relationships.push_back(rel);
    }
    graph_document.nodes = std::move(nodes);
    graph_document.relationships = std::move(relationships);
  }
  // Works on what the first stage left over. It removes relationships only: a node stays even when
  // its last relationship goes.
  if (vemo_core::truthy(allowed_relationships)) {
    // An unset `relationship_type` is handled like the list of names, so triples need an explicit
    // TUPLE.
    const bool tuples = relationship_type == RelationshipTypeFormat::TUPLE;
    const std::vector<Value> entries = walk(allowed_relationships);
    const auto is_allowed = [&](const Relationship& rel) {
      const std::string type = vemo_core::to_lower(rel.type);
      if (!tuples) {
        for (const Value& entry : entries) {
          // Only case is evened out, not spaces: an entry "works_at" matches the formatted type
          // "WORKS_AT", but "works at" does not.
          if (vemo_core::to_lower(entry.as_str()) == type) return true;
        }
        return false;
      }
      const std::string source = vemo_core::to_lower(rel.source.type);
      const std::string target = vemo_core::to_lower(rel.target.type);
      for (const Value& entry : entries) {
        const std::vector<Value> triple = unpack_triple(entry);
        // All three parts must agree within one entry, and direction counts: (Person, WORKS_AT,
        // Company) does not admit a WORKS_AT edge from a Company to a Person.
        if (vemo_core::to_lower(triple[0].as_str()) == source && vemo_core::to_lower(triple[1].as_str()) == type &&
            vemo_core::to_lower(triple[2].as_str()) == target) {
          return true;
        }
      }
      return false;
    };
    std::vector<Relationship> relationships;
    for (const Relationship& rel : graph_document.relationships) {
      if (is_allowed(rel)) relationships.push_back(rel);
    }
    graph_document.relationships = std::move(relationships);
  }
  return graph_document;
}

// Builds the system and user prompts from fixed pieces and from pieces that are empty unless the
// matching restriction is given. The printed lists are worked out once, so both prompts name the
// same types.
vemo_inference::PromptBuilderPtr get_default_prompt(const std::vector<std::string>& allowed_nodes,
                                                    const Value& allowed_relationships,
                                                    std::optional<RelationshipTypeFormat> relationship_type) {
  const bool with_nodes = !allowed_nodes.empty();
  const bool with_relationships = vemo_core::truthy(allowed_relationships);
  const bool tuples = relationship_type == RelationshipTypeFormat::TUPLE;
  const std::string node_list = with_nodes ? printed_list(vemo_core::to_list(allowed_nodes)) : std::string();
  std::string relationship_list;
  if (with_relationships) {
    // For triples, the list of types shows each middle element once; which types may stand at the
    // ends is told separately through the printed triples.
    relationship_list =
        printed_list(tuples ? distinct_middle_items(allowed_relationships) : Value(allowed_relationships));
  }
  const std::string triples = tuples ? printed_list(allowed_relationships) : std::string();
  const auto field = [](std::string_view key, std::string_view description) {
    return "  - \"" + std::string(key) + "\": " + std::string(description);
  };
  // The result is a piece of its own, so after joining it stands on the line below the field it
  // limits. It must therefore come directly after that field in the list.
  const auto restriction = [](bool present, const std::string& list) {
    return present ? " (must be one of " + list + ")" : std::string();
  };

  // The order of the pieces is the order of the text. The JSON examples write their braces
  // doubled, as format-style templates do for a literal brace, in contrast to the single braces of
  // {input} in the user pieces.
  const std::vector<std::string> system_pieces{
      "You are a top-tier algorithm designed for extracting information in structured formats to build a knowledge "
      "graph. Your task is to identify the entities and relations requested with the user prompt from a given "
      "text. You must generate the output in a JSON format with two keys: 'nodes' and 'relationships'.",
      "The 'nodes' key must contain an array of node objects. Each node object must have:",
      field("id", "The text of the extracted entity"),
      field("type", "The type/label of the entity"),
      restriction(with_nodes, node_list),
      "The 'relationships' key must contain an array of relationship objects. Each relationship object must have:",
      field("source_node_id", "The id of the source entity"),
      field("source_node_type", "The type of the source entity"),
      restriction(with_nodes, node_list),
      field("target_node_id", "The id of the target entity"),
      field("target_node_type", "The type of the target entity"),
      restriction(with_nodes, node_list),
      field("type", "The type of the relationship"),
      restriction(with_relationships, relationship_list),
      tuples ? "Your task is to extract relationships from text strictly adhering to the provided schema. The "
               "relationships can only appear between specific node types as presented in the schema format like: "
               "(SourceNodeType, RELATIONSHIP_TYPE, TargetNodeType) Provided schema is " +
                   triples
             : std::string(),
      "Below are examples of the expected JSON output format:",
      R"(  - Example 1: {{"nodes": [{{"id": "Adam", "type": "Person"}}, {{"id": "Microsoft", "type": "Company"}}], )"
      R"("relationships": [{{"source_node_id": "Adam", "source_node_type": "Person", "type": "WORKS_FOR", )"
      R"("target_node_id": "Microsoft", "target_node_type": "Company"}}]}})",
      R"(  - Example 2: {{"nodes": [{{"id": "Alice", "type": "Person"}}, {{"id": "Bob", "type": "Person"}}, )"
      R"({{"id": "Acme Corp", "type": "Company"}}], "relationships": [{{"source_node_id": "Alice", )"
      R"("source_node_type": "Person", "type": "WORKS_AT", "target_node_id": "Acme Corp", "target_node_type": )"
      R"("Company"}}, {{"source_node_id": "Bob", "source_node_type": "Person", "type": "WORKS_AT", )"
      R"("target_node_id": "Acme Corp", "target_node_type": "Company"}}, {{"source_node_id": "Alice", )"
      R"("source_node_type": "Person", "type": "KNOWS", "target_node_id": "Bob", "target_node_type": "Person"}}]}})",
      R"(  - Example 3: {{"nodes": [{{"id": "Python", "type": "Technology"}}, {{"id": "Google", "type": "Company"}}, )"
      R"({{"id": "TensorFlow", "type": "Product"}}], "relationships": [{{"source_node_id": "TensorFlow", )"
      R"("source_node_type": "Product", "type": "DEVELOPED_BY", "target_node_id": "Google", "target_node_type": )"
      R"("Company"}}, {{"source_node_id": "TensorFlow", "source_node_type": "Product", "type": "USES", )"
      R"("target_node_id": "Python", "target_node_type": "Technology"}}]}})",
      "Attempt to extract as many entities and relations as you can. Maintain Entity Consistency: When extracting "
      "entities, it's vital to ensure consistency. If an entity, such as \"John Doe\", is mentioned multiple times "
      "in the text but is referred to by different names or pronouns (e.g., \"Joe\", \"he\"), always use the most "
      "complete identifier for that entity. The knowledge graph should be coherent and easily understandable, so "
      "maintaining consistency in entity references is crucial.",
      "IMPORTANT NOTES:\n- Return ONLY valid JSON with 'nodes' and 'relationships' keys.",
      "- Don't add any explanation or additional text.",
  };

  // Repeats the restrictions next to the text to be processed. The piece with {input} comes last,
  // so the instructions stand before the text.
  const std::vector<std::string> user_pieces{
      "Based on the following example, extract entities and relations from the provided text.\n\n",
      with_nodes ? "Use the following entity types, don't use other entity that is not defined below:\n\n"
                   "# ENTITY TYPES:" +
                       node_list
                 : std::string(),
      with_relationships ? "Use the following relation types, don't use other relation that is not defined below:\n\n"
                           "# RELATION TYPES:" +
                               relationship_list
                         : std::string(),
      tuples ? "Your task is to extract relationships from text strictly adhering to the provided schema. The "
               "relationships can only appear between specific node types are presented in the schema format like: "
               "(SourceNodeType, RELATIONSHIP_TYPE, TargetNodeType) \n\nProvided schema is " +
                   triples
             : std::string(),
      "For the following text, extract entities and relations as in the provided example.\n\nText: {input}\n\n",
  };
  // The system text is the first argument and the user text the second; both are plain strings, so
  // swapping them would still compile.
  return std::make_shared<vemo_inference::PromptBuilder>(join_pieces(system_pieces), join_pieces(user_pieces));
}

// Returns the guidance that is appended to a field description when no options are listed. The
// parameter is a Value, so the text "node" serves as well as the enumerator. PROPERTY is a known
// type without guidance and gives an empty text, whereas an unknown value raises a ValueError.
std::string _get_additional_info(const Value& input_type) {
  if (input_type == Value(InputType::NODE)) {
    return "Ensure you use basic or elementary types for node labels.\n"
           "For example, when you identify an entity representing a person, always label it as **'Person'**. Avoid "
           "using more specific terms like 'Mathematician' or 'Scientist'";
  }
  if (input_type == Value(InputType::RELATIONSHIP)) {
    return "Instead of using specific and momentary types such as 'BECAME_PROFESSOR', use more general and timeless "
           "relationship types like 'PROFESSOR'. However, do not sacrifice any accuracy for generality";
  }
  if (input_type == Value(InputType::PROPERTY)) return "";
  throw vemo_core::ValueError("Invalid input type: " + vemo_core::str(input_type));
}

std::optional<RelationshipTypeFormat> validate_and_get_relationship_type(
    const Value& allowed_relationships, const std::vector<std::string>& allowed_nodes) {
  if (vemo_core::truthy(allowed_relationships) && !allowed_relationships.is_list()) {
    throw vemo_core::ValueError("`allowed_relationships` attribute must be a list.");
  }
  // This must come before the test for texts: `all_of` is true for an empty range, so an empty
  // list would otherwise be taken for STRING.
  if (!vemo_core::truthy(allowed_relationships)) return std::nullopt;
  const List& items = allowed_relationships.as_list();
  if (std::all_of(items.begin(), items.end(), [](const Value& item) { return item.is_str(); })) {
    return RelationshipTypeFormat::STRING;
  }
  const auto is_allowed_node = [&](const Value& v) {
    // The comparison is exact, unlike the filter's: with "Person" allowed, a triple that starts
    // with "person" is refused. `as_str` is applied to the elements, which is why the kind test
    // has to come first in `is_triple`.
    return std::find(allowed_nodes.begin(), allowed_nodes.end(), v.as_str()) != allowed_nodes.end();
  };
  const auto is_triple = [&](const Value& item) {
    // A List of three texts is not enough. The steps after this go from size to kind to node
    // names, so indices 0 and 2 are read only once the length is known to be three.
    if (!item.is_tuple()) return false;
    const vemo_core::Tuple& triple = item.as_tuple();
    return triple.size() == RELATIONSHIP_TUPLE_LENGTH &&
           std::all_of(triple.begin(), triple.end(), [](const Value& v) { return v.is_str(); }) &&
           is_allowed_node(triple[0]) && is_allowed_node(triple[2]);
  };
  // Each entry must be a triple, so a mixed list such as ["KNOWS", (Person, WORKS_AT, Company)]
  // fails this test as well as the one for texts, and raises.
  if (std::all_of(items.begin(), items.end(), is_triple)) return RelationshipTypeFormat::TUPLE;
  throw vemo_core::ValueError(
      "`allowed_relationships` must be list of strings or a list of 3-item tuples. For tuples, the first and last "
      "elements must be in the `allowed_nodes` list.");
}

// Completes the field description `further`, which is passed by value and returned changed. The
// options go into the description text only and the field's kind stays as given, so this adds no
// check of the value against the list.
vemo_core::FieldSpec optional_enum_field(const Value& enum_values, std::string_view description,
                                         const Value& input_type,
                                         std::optional<RelationshipTypeFormat> relationship_type,
                                         vemo_core::FieldSpec further) {
  const Value parsed =
      relationship_type == RelationshipTypeFormat::TUPLE ? Value(distinct_middle_items(enum_values)) : enum_values;
  // Overrides whatever the caller set: the field has to be present in the reply, and no default
  // may stand in for it.
  further.required = true;
  further.default_value = Value();
  further.default_factory = nullptr;
  // Either the options or the general guidance is given, not both: guidance on choosing a type is
  // of use only where the LM is free to choose.
  if (vemo_core::truthy(enum_values)) {
    further.description = std::string(description) + ". Available options are " + printed_list(parsed);
  } else {
    further.description = std::string(description) + _get_additional_info(input_type);
  }
  return further;
}

// Builds the response type at run time, with the allowed types written into the field
// descriptions. The field names are the same as those of the fixed records, so `read_structured`
// reads the replies without knowing which type was used.
vemo_core::RecordTypePtr create_simple_model(const Value& node_labels, const Value& rel_types,
                                             std::optional<RelationshipTypeFormat> relationship_type) {
  using vemo_core::FieldKind;
  using vemo_core::RecordType;
  const auto text = [](std::string name) {
    return vemo_core::FieldSpec{.name = std::move(name), .kind = FieldKind::Str};
  };
  const auto node_type = [&](std::string name, std::string_view description) {
    // The format is passed as unset because node labels are plain names, even when the
    // relationships are given as triples.
    return optional_enum_field(node_labels, description, InputType::NODE, std::nullopt, text(std::move(name)));
  };

  vemo_core::FieldSpec node_id = text("id");
  node_id.description = "Name or human-readable unique identifier.";
  const vemo_core::RecordTypePtr simple_node =
      RecordType::define("SimpleNode", {node_id, node_type("type", "The type or label of the node.")});

  vemo_core::FieldSpec source_id = text("source_node_id");
  source_id.description = "Name or human-readable unique identifier of source node";
  vemo_core::FieldSpec target_id = text("target_node_id");
  target_id.description = "Name or human-readable unique identifier of target node";
  std::string relationship_doc;
  // The "type" field lists only the distinct middle elements. The permitted combinations with the
  // end types would be lost, so the whole triples go into the description of the record.
  if (relationship_type == RelationshipTypeFormat::TUPLE) {
    relationship_doc =
        "Your task is to extract relationships from text strictly adhering to the provided schema. The "
        "relationships can only appear between specific node types are presented in the schema format like: "
        "(Entity1Type, RELATIONSHIP_TYPE, Entity2Type) \nProvided schema is " +
        printed_list(rel_types);
  }
  const vemo_core::RecordTypePtr simple_relationship =
      RecordType::define("SimpleRelationship",
                         {source_id, node_type("source_node_type", "The type or label of the source node."), target_id,
                          node_type("target_node_type", "The type or label of the target node."),
                          optional_enum_field(rel_types, "The type of the relationship.", InputType::RELATIONSHIP,
                                              relationship_type, text("type"))},
                         relationship_doc);

  const auto list_of = [](std::string name, vemo_core::RecordTypePtr item, std::string description) {
    return vemo_core::FieldSpec{.name = std::move(name),
                                .kind = FieldKind::List,
                                .item_kind = FieldKind::Record,
                                .record_type = std::move(item),
                                .nullable = true,
                                .description = std::move(description)};
  };
  // Deriving from the fixed response type and reusing its two field names gives those fields the
  // narrower item types.
  return RecordType::derive(GraphResponse::record_type(), "EnumConstrainedGraphResponse",
                            {list_of("nodes", simple_node, "List of nodes"),
                             list_of("relationships", simple_relationship, "List of relationships")},
                            "Represents a graph document consisting of nodes and relationships.");
}

// Joins words into one camel-case key: "date of birth" becomes "dateOfBirth". A single word is
// just lower-cased, so "birthDate" becomes "birthdate".
std::string format_property_key(std::string_view s) {
  const std::vector<std::string_view> words = vemo_core::split_whitespace(s);
  // Empty or all-blank input has no first word to start from and is returned unchanged.
  if (words.empty()) return std::string(s);
  std::string out = vemo_core::to_lower(words.front());
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::size_t first_end = 0;
    // Finds the end of the first character, which may be several bytes long, so that the word is
    // cut between characters. The rest is lower-cased, which turns "START DATE" into "startDate".
    vemo_core::decode_utf8(words[i], first_end);
    out += vemo_core::to_title(words[i].substr(0, first_end));
    out += vemo_core::to_lower(words[i].substr(first_end));
  }
  return out;
}

}  // namespace vemo_ruva::graph_transformer
