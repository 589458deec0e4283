// The graph records: what a graph transformer returns (`GraphDocument` of `Node` and `Relationship`), the lean
// records an LM reply is read into (`GraphResponse` of `SimpleNode` and `SimpleRelationship`), and the two option
// enumerations that steer prompts, response schemas and filtering.
//
// Each record is a C++ struct standing on one record type of vemo_core's record layer: building from dynamic data
// (`vemo_core::record_from<Node>(dict)`) validates strictly (required fields, no conversion of kinds, names that are
// no field dropped), `to_record()` / `to_value()` give the record and its mapping form, and equality is field by
// field. Required fields have no default member initialiser, so a designated initialiser that leaves one out is
// diagnosed (-Wmissing-field-initializers). Records have no hash: code that needs lookups keys them by node id.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vemo_core/component.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/value.hpp"

namespace vemo_ruva::graph_transformer {

// Which guidance text a response-schema field gets: "node", "relationship", "property".
enum class InputType { NODE, RELATIONSHIP, PROPERTY };
const vemo_core::TextEnumInfo& text_enum_info(InputType);

// The form of an allowed relationship list: "string" (type names such as "WORKS_AT") or "tuple" (triples of
// source node type, relationship type, target node type).
enum class RelationshipTypeFormat { STRING, TUPLE };
const vemo_core::TextEnumInfo& text_enum_info(RelationshipTypeFormat);

// The name of a node type.
using PrimitiveNodeType = std::string;
// A relationship type name (a str value) or a triple of three texts (a `vemo_core::Tuple`). Allowed relationship
// lists are `vemo_core::List`s of these, so that both forms (and the shapes that are neither) can be told apart.
using PrimitiveRelationshipType = vemo_core::Value;

struct Node {
  std::string id;
  std::string type = "Node";
  vemo_core::Dict properties{};

  static const vemo_core::RecordTypePtr& record_type();
  static Node from_record(const vemo_core::Record& record);
  vemo_core::RecordPtr to_record() const;
  vemo_core::Value to_value() const;
  friend bool operator==(const Node& a, const Node& b);
};

// A directed edge; both ends are whole node records, not references into a document's node list.
struct Relationship {
  Node source;
  Node target;
  std::string type = "Relationship";
  vemo_core::Dict properties{};

  static const vemo_core::RecordTypePtr& record_type();
  static Relationship from_record(const vemo_core::Record& record);
  vemo_core::RecordPtr to_record() const;
  vemo_core::Value to_value() const;
  friend bool operator==(const Relationship& a, const Relationship& b);
};

// The graph extracted from one chunk; `source` is the chunk itself (the caller's object), or null.
struct GraphDocument {
  std::vector<Node> nodes;
  std::vector<Relationship> relationships;
  vemo_core::ChunkPtr source{};

  static const vemo_core::RecordTypePtr& record_type();
  static GraphDocument from_record(const vemo_core::Record& record);
  vemo_core::RecordPtr to_record() const;
  vemo_core::Value to_value() const;
  // Same nodes and relationships, and the same source chunk (chunks compare by identity).
  friend bool operator==(const GraphDocument& a, const GraphDocument& b);
};

// A node as the LM reports it.
struct SimpleNode {
  std::string id;
  std::string type;

  static const vemo_core::RecordTypePtr& record_type();
  // Reads the fields by name, so a record of a run-time type with the same field names (the response records of
  // `create_simple_model`) reads as well.
  static SimpleNode from_record(const vemo_core::Record& record);
  vemo_core::RecordPtr to_record() const;
  friend bool operator==(const SimpleNode&, const SimpleNode&) = default;
};

// An edge as the LM reports it, by the ids and types of its ends.
struct SimpleRelationship {
  std::string source_node_id;
  std::string source_node_type;
  std::string target_node_id;
  std::string target_node_type;
  std::string type;

  static const vemo_core::RecordTypePtr& record_type();
  static SimpleRelationship from_record(const vemo_core::Record& record);
  vemo_core::RecordPtr to_record() const;
  friend bool operator==(const SimpleRelationship&, const SimpleRelationship&) = default;
};

// The whole LM reply. Both fields must be given and may be null (nullopt).
struct GraphResponse {
  std::optional<std::vector<SimpleNode>> nodes;
  std::optional<std::vector<SimpleRelationship>> relationships;

  // The response schema handed to an LM invoker for structured output without allowed types.
  static const vemo_core::RecordTypePtr& record_type();
  static GraphResponse from_record(const vemo_core::Record& record);
  vemo_core::RecordPtr to_record() const;
  friend bool operator==(const GraphResponse&, const GraphResponse&) = default;
};

}  // namespace vemo_ruva::graph_transformer
