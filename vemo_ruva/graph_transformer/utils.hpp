// Graph utilities: reading an LM reply into a normalised graph document and dropping relationships whose ends are
// not nodes of it.
//
// Names with a leading underscore are the steps the transformers use internally; they are declared here so that
// their rules can be tested one by one. Everything here is synchronous and keeps no state; the functions log to
// "vemo_ruva.graph_transformer.utils".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/record.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/prompt_builder.hpp"
#include "vemo_ruva/graph_transformer/schema.hpp"

namespace vemo_ruva::graph_transformer {

// The reply for one chunk as a new document (no source): `output` is a text that must hold one JSON object, or an
// `LMOutput` whose structured output (a record with `nodes` and `relationships` fields) is used directly; an
// `LMOutput` with an empty structured output is read through its text. A text that is not a JSON object with
// walkable "nodes" and "relationships" members gives the empty document, silently: the strict JSON reader is used,
// so fenced or prose-wrapped JSON is no reply. Errors of the structured path propagate. Node ids are title-cased,
// empty node types become "Node", relationship types have blanks turned into underscores and are upper-cased;
// items with an empty id (nodes) or an empty type, source id or target id (relationships) are dropped.
GraphDocument convert_to_graph_document(const vemo_core::Value& output);

// The parsed reply as a `GraphResponse` of the elements that validate; each element that does not is logged at
// debug level, and one warning counts them. A "nodes" or "relationships" member that is missing (`KeyError`) or
// cannot be walked (`TypeError`) raises; a text member is walked character by character, an object name by name.
GraphResponse _parse_and_clean_json(const vemo_core::Dict& argument_json);

Node map_to_base_node(const SimpleNode& node);
Relationship map_to_base_relationship(const SimpleRelationship& rel);
std::vector<Node> _format_nodes(const std::vector<Node>& nodes);
std::vector<Relationship> _format_relationships(const std::vector<Relationship>& rels);

// The relationships whose source id and target id are both ids of `nodes` (exact text), in order.
std::vector<Relationship> filter_relationships_by_existing_nodes(const std::vector<Node>& nodes,
                                                                 const std::vector<Relationship>& relationships);

// Strict mode: keeps, in `graph_document` itself, the nodes whose type is an allowed node type and the
// relationships whose two ends carry allowed types (the ends' own types decide), then the relationships whose type
// (string form) or (source type, type, target type) triple (tuple form) is allowed. Letter case is ignored, nothing
// else is normalised. An empty list skips its step. Entries are read only when a relationship is tested: a
// non-text entry is a `TypeError`, a triple of another length a `ValueError`. Returns `graph_document`.
GraphDocument& filter_graph_document_by_allowed_nodes_and_relationships(
    GraphDocument& graph_document, const std::vector<std::string>& allowed_nodes,
    const vemo_core::Value& allowed_relationships, std::optional<RelationshipTypeFormat> relationship_type);

// The default extraction prompt: a system template with the reply format, the allowed types on the lines below the
// keys they restrict and three example replies (no placeholder), and a user template that repeats the allowed types
// and carries the chunk in `{input}`. Lists are written in their printed-list form (['Person', 'Company']); in the
// tuple format the relationship types are the distinct middle items, first occurrence first, and the triples are
// shown whole in a schema sentence. Empty lists count as none.
vemo_inference::PromptBuilderPtr get_default_prompt(
    const std::vector<std::string>& allowed_nodes = {},
    const vemo_core::Value& allowed_relationships = vemo_core::Value(),
    std::optional<RelationshipTypeFormat> relationship_type = std::nullopt);

// The guidance on good labels for a field of `input_type` (a member or its text); a `ValueError`
// "Invalid input type: <text>" for any other value.
std::string _get_additional_info(const vemo_core::Value& input_type);

// The form of an allowed relationship list: STRING when every item is a text, TUPLE when every item is a
// `vemo_core::Tuple` of three texts whose first and last are in `allowed_nodes` (exact case), nullopt for an
// absent or empty list. A `ValueError` "`allowed_relationships` attribute must be a list." for a non-empty value
// that is no list, and "`allowed_relationships` must be list of strings or a list of 3-item tuples. ..." for a list
// of neither form.
std::optional<RelationshipTypeFormat> validate_and_get_relationship_type(const vemo_core::Value& allowed_relationships,
                                                                         const std::vector<std::string>& allowed_nodes);

// A required field whose description names the allowed values ("<description>. Available options are [...]"; in the
// tuple format the distinct relationship types of the triples) or, without values, runs straight on into the
// guidance text of `input_type`. `further` carries the rest of the field (name, kind, ...), passed through.
vemo_core::FieldSpec optional_enum_field(const vemo_core::Value& enum_values = vemo_core::Value(),
                                         std::string_view description = "",
                                         const vemo_core::Value& input_type = vemo_core::Value(InputType::NODE),
                                         std::optional<RelationshipTypeFormat> relationship_type = std::nullopt,
                                         vemo_core::FieldSpec further = {});

// A new response record type "EnumConstrainedGraphResponse", derived from `GraphResponse`, whose node and
// relationship records (new types named "SimpleNode" and "SimpleRelationship") describe the allowed types in their
// field descriptions. Values are only described, never enforced: the strict filter does that after the reply.
vemo_core::RecordTypePtr create_simple_model(const vemo_core::Value& node_labels = vemo_core::Value(),
                                             const vemo_core::Value& rel_types = vemo_core::Value(),
                                             std::optional<RelationshipTypeFormat> relationship_type = std::nullopt);

// A phrase as a camel-case key: "date of birth" gives "dateOfBirth"; a text without words comes back unchanged.
std::string format_property_key(std::string_view s);

}  // namespace vemo_ruva::graph_transformer
