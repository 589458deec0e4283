/*
 * Converts graph data between plain structs, validated records and dictionary values. Each struct
 * has a record type that describes its fields; from_record reads a record into the struct and
 * to_record builds one from it, and nested structs are converted by the same calls one level down.
 * Node, Relationship and GraphDocument also offer to_value, which yields nested dictionaries, and
 * equality. The Simple types and GraphResponse hold the flatter shape meant for the language
 * model, where a relationship names its ends by id and type instead of containing nodes. Record
 * types are built on first use, and the outer ones pull in the inner ones.
 */
#include "vemo_ruva/graph_transformer/schema.hpp"

#include <array>
#include <string_view>

#include "vemo_core/errors.hpp"

namespace vemo_ruva::graph_transformer {

using vemo_core::Dict;
using vemo_core::FieldKind;
using vemo_core::List;
using vemo_core::Record;
using vemo_core::RecordPtr;
using vemo_core::RecordType;
using vemo_core::RecordTypePtr;
using vemo_core::Value;

namespace {

// Names and values are paired by position, so an entry added to one array needs its partner at the
// same index in the other: index 1 is "RELATIONSHIP" and "relationship".
constexpr std::array<std::string_view, 3> INPUT_TYPE_NAMES{"NODE", "RELATIONSHIP", "PROPERTY"};
constexpr std::array<std::string_view, 3> INPUT_TYPE_VALUES{"node", "relationship", "property"};
constexpr std::array<std::string_view, 2> FORMAT_NAMES{"STRING", "TUPLE"};
constexpr std::array<std::string_view, 2> FORMAT_VALUES{"string", "tuple"};

vemo_core::FieldSpec text_field(std::string name) { return {.name = std::move(name), .kind = FieldKind::Str}; }

// A factory rather than a default value, so a new Dict is built on each call and records that omit
// properties do not start from one common object.
vemo_core::FieldSpec properties_field() {
  return {.name = "properties", .kind = FieldKind::Dict, .required = false, .default_factory = [] {
            return Value(Dict());
          }};
}

// Calling Node::record_type() here builds the node type first if nobody has asked for it yet, so
// no initialization order has to be arranged.
vemo_core::FieldSpec node_field(std::string name) {
  return {.name = std::move(name), .kind = FieldKind::Record, .record_type = Node::record_type()};
}

// The designated initializers must stay in the order in which FieldSpec declares its members, as
// C++ requires. The nullable flag decides whether None may stand in place of the list;
// GraphResponse allows it and GraphDocument does not.
vemo_core::FieldSpec record_list_field(std::string name, RecordTypePtr item_type, bool nullable) {
  return {.name = std::move(name),
          .kind = FieldKind::List,
          .item_kind = FieldKind::Record,
          .record_type = std::move(item_type),
          .nullable = nullable};
}

template <class T>
List records_of(const std::vector<T>& items) {
  List out;
  for (const T& item : items) out.append(item.to_record());
  return out;
}

// Expects a list whose items are all Records, because each one is dereferenced directly; the
// item_kind set by record_list_field declares this. Order and duplicates are kept.
template <class T>
std::vector<T> structs_of(const Value& list) {
  std::vector<T> out;
  for (const Value& item : list.as_list()) out.push_back(T::from_record(*item.as<Record>()));
  return out;
}

// Differs from records_of only in calling to_value, so the items become dictionaries instead of
// records.
template <class T>
List mappings_of(const std::vector<T>& items) {
  List out;
  for (const T& item : items) out.append(item.to_value());
  return out;
}

}  // namespace

// The unnamed parameter serves only to pick the overload by enum type; its value is ignored. The
// static is built once and the returned reference stays valid afterwards.
const vemo_core::TextEnumInfo& text_enum_info(InputType) {
  static const vemo_core::TextEnumInfo info{"InputType", INPUT_TYPE_NAMES, INPUT_TYPE_VALUES};
  return info;
}

const vemo_core::TextEnumInfo& text_enum_info(RelationshipTypeFormat) {
  static const vemo_core::TextEnumInfo info{"RelationshipTypeFormat", FORMAT_NAMES, FORMAT_VALUES};
  return info;
}

// ---------------------------------------------------------------------------------------------------------------
// Node

const RecordTypePtr& Node::record_type() {
  // Only id has no default here: a record made without a type gets "Node", and one made without
  // properties gets an empty Dict. The function-local static is initialized once, even with
  // concurrent first calls.
  static const RecordTypePtr type =
      RecordType::define("Node", {text_field("id"),
                                  {.name = "type", .kind = FieldKind::Str, .required = false, .default_value = "Node"},
                                  properties_field()});
  return type;
}

Node Node::from_record(const Record& record) {
  return {.id = record.get("id").as_str(),
          .type = record.get("type").as_str(),
          .properties = record.get("properties").as_dict()};
}

RecordPtr Node::to_record() const {
  return Record::create(record_type(), {{"id", id}, {"type", type}, {"properties", properties}});
}

// Takes copy() of the properties, unlike to_record, which passes the member itself.
Value Node::to_value() const { return Dict{{"id", id}, {"type", type}, {"properties", properties.copy()}}; }

// The dictionaries are wrapped in Value so that Value's own comparison decides whether they are
// equal.
bool operator==(const Node& a, const Node& b) {
  return a.id == b.id && a.type == b.type && Value(a.properties) == Value(b.properties);
}

// ---------------------------------------------------------------------------------------------------------------
// Relationship

const RecordTypePtr& Relationship::record_type() {
  static const RecordTypePtr type = RecordType::define(
      "Relationship", {node_field("source"),
                       node_field("target"),
                       {.name = "type", .kind = FieldKind::Str, .required = false, .default_value = "Relationship"},
                       properties_field()});
  return type;
}

Relationship Relationship::from_record(const Record& record) {
  return {.source = Node::from_record(*record.get("source").as<Record>()),
          .target = Node::from_record(*record.get("target").as<Record>()),
          .type = record.get("type").as_str(),
          .properties = record.get("properties").as_dict()};
}

// Both ends are embedded as full node records, so a node used by several relationships is
// converted again for each of them.
RecordPtr Relationship::to_record() const {
  return Record::create(
      record_type(),
      {{"source", source.to_record()}, {"target", target.to_record()}, {"type", type}, {"properties", properties}});
}

Value Relationship::to_value() const {
  return Dict{
      {"source", source.to_value()}, {"target", target.to_value()}, {"type", type}, {"properties", properties.copy()}};
}

bool operator==(const Relationship& a, const Relationship& b) {
  return a.source == b.source && a.target == b.target && a.type == b.type && Value(a.properties) == Value(b.properties);
}

// ---------------------------------------------------------------------------------------------------------------
// GraphDocument

const RecordTypePtr& GraphDocument::record_type() {
  // Kind Any puts no type limit on source, so the validator narrows it: None or a Chunk passes,
  // and another value raises ValueError.
  static const RecordTypePtr type = RecordType::define(
      "GraphDocument",
      {record_list_field("nodes", Node::record_type(), false),
       record_list_field("relationships", Relationship::record_type(), false),
       {.name = "source", .kind = FieldKind::Any, .required = false, .post_validator = [](const Value& v) {
          if (!v.is_none() && !v.is<vemo_core::Chunk>()) {
            throw vemo_core::ValueError("source must be a Chunk or None");
          }
        }}});
  return type;
}

GraphDocument GraphDocument::from_record(const Record& record) {
  return {.nodes = structs_of<Node>(record.get("nodes")),
          .relationships = structs_of<Relationship>(record.get("relationships")),
          .source = record.get("source").as<vemo_core::Chunk>()};
}

RecordPtr GraphDocument::to_record() const {
  return Record::create(
      record_type(),
      {{"nodes", records_of(nodes)}, {"relationships", records_of(relationships)}, {"source", Value(source)}});
}

// Nodes and relationships become dictionaries, but source is passed on as the object it is and is
// not unfolded.
Value GraphDocument::to_value() const {
  return Dict{{"nodes", mappings_of(nodes)}, {"relationships", mappings_of(relationships)}, {"source", Value(source)}};
}

// The vectors compare element by element, so two documents with the same nodes in a different
// order are not equal.
bool operator==(const GraphDocument& a, const GraphDocument& b) {
  return a.nodes == b.nodes && a.relationships == b.relationships && a.source == b.source;
}

// ---------------------------------------------------------------------------------------------------------------
// LM-facing records

const RecordTypePtr& SimpleNode::record_type() {
  static const RecordTypePtr type = RecordType::define("SimpleNode", {text_field("id"), text_field("type")});
  return type;
}

SimpleNode SimpleNode::from_record(const Record& record) {
  return {.id = record.get("id").as_str(), .type = record.get("type").as_str()};
}

RecordPtr SimpleNode::to_record() const { return Record::create(record_type(), {{"id", id}, {"type", type}}); }

const RecordTypePtr& SimpleRelationship::record_type() {
  // Five flat text fields with no default given. The ends are named by id and type, so matching
  // them to entries in a node list is left to the caller.
  static const RecordTypePtr type = RecordType::define(
      "SimpleRelationship", {text_field("source_node_id"), text_field("source_node_type"), text_field("target_node_id"),
                             text_field("target_node_type"), text_field("type")});
  return type;
}

SimpleRelationship SimpleRelationship::from_record(const Record& record) {
  return {.source_node_id = record.get("source_node_id").as_str(),
          .source_node_type = record.get("source_node_type").as_str(),
          .target_node_id = record.get("target_node_id").as_str(),
          .target_node_type = record.get("target_node_type").as_str(),
          .type = record.get("type").as_str()};
}

RecordPtr SimpleRelationship::to_record() const {
  return Record::create(record_type(), {{"source_node_id", source_node_id},
                                        {"source_node_type", source_node_type},
                                        {"target_node_id", target_node_id},
                                        {"target_node_type", target_node_type},
                                        {"type", type}});
}

const RecordTypePtr& GraphResponse::record_type() {
  // Both lists are nullable, which lets a response leave out one kind of item altogether.
  static const RecordTypePtr type = RecordType::define(
      "GraphResponse", {record_list_field("nodes", SimpleNode::record_type(), true),
                        record_list_field("relationships", SimpleRelationship::record_type(), true)});
  return type;
}

GraphResponse GraphResponse::from_record(const Record& record) {
  GraphResponse response;
  // None leaves the member unset, while an empty list sets it to an empty vector, so callers can
  // tell the two apart.
  if (Value nodes = record.get("nodes"); !nodes.is_none()) response.nodes = structs_of<SimpleNode>(nodes);
  if (Value rels = record.get("relationships"); !rels.is_none()) {
    response.relationships = structs_of<SimpleRelationship>(rels);
  }
  return response;
}

RecordPtr GraphResponse::to_record() const {
  // Assigned, not chosen with ?: — g++ 12 -O3 warns falsely (-Wmaybe-uninitialized) on a Value built that way.
  Value node_list;
  // The reverse of from_record: an unset member leaves the Value default-constructed, and a set
  // but empty vector becomes an empty List.
  if (nodes) node_list = records_of(*nodes);
  Value relationship_list;
  if (relationships) relationship_list = records_of(*relationships);
  return Record::create(record_type(), {{"nodes", node_list}, {"relationships", relationship_list}});
}

}  // namespace vemo_ruva::graph_transformer
