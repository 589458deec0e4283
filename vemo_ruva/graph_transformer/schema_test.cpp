/*
 * Checks the graph records by building them from literals and from dynamic mappings, then reading
 * back defaults, equality, JSON text and JSON schema. Dynamic input goes through `record_from` or
 * `Record::from_value`, where bad input shows as a ValidationError, and the way back goes through
 * `to_record` and `to_value`. The last test pins the constants that the prompt and filter code
 * builds on. The tests share no state, so they can run in any order.
 */
#include "vemo_ruva/graph_transformer/schema.hpp"

#include <gtest/gtest.h>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_ruva/graph_transformer/constant.hpp"

namespace vemo_ruva::graph_transformer {
namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::record_from;
using vemo_core::ValidationError;
using vemo_core::Value;

TEST(GraphRecords, DefaultsAreFreshPerRecord) {
  Node a{.id = "Alice"};
  Node b{.id = "Bob"};
  EXPECT_EQ(a.type, "Node");
  // Changing one record and looking at the other is the point: were the default mapping a single
  // shared object, "age" would turn up in b as well.
  a.properties.set("age", 3);
  EXPECT_TRUE(b.properties.empty());
  // Built from dynamic data too, each record gets its own mapping.
  Node c = record_from<Node>(Dict{{"id", "C"}});
  Node d = record_from<Node>(Dict{{"id", "D"}});
  c.properties.set("k", 1);
  EXPECT_TRUE(d.properties.empty());
  EXPECT_EQ(c.type, "Node");

  // The ends are given as plain mappings with nothing but an id, so the defaults must also be
  // filled in one level down. That is why the target equals a Node built from the id "B" alone.
  Relationship rel = record_from<Relationship>(Dict{{"source", Dict{{"id", "A"}}}, {"target", Dict{{"id", "B"}}}});
  EXPECT_EQ(rel.type, "Relationship");
  EXPECT_TRUE(rel.properties.empty());
  EXPECT_EQ(rel.target, Node{.id = "B"});
}

TEST(GraphRecords, BuildingFromDynamicDataValidatesStrictly) {
  // One row per input: `valid` says whether `type` must accept `input`, and `what` names the row
  // when the expectation fails.
  struct Case {
    const char* what;
    vemo_core::RecordTypePtr type;
    Value input;
    bool valid;
  };
  const Case cases[] = {
      {"document without nodes", GraphDocument::record_type(), Dict{{"relationships", List{}}}, false},
      {"document without relationships", GraphDocument::record_type(), Dict{{"nodes", List{}}}, false},
      {"document with two empty lists", GraphDocument::record_type(),
       Dict{{"nodes", List{}}, {"relationships", List{}}}, true},
      {"document whose source is no chunk", GraphDocument::record_type(),
       Dict{{"nodes", List{}}, {"relationships", List{}}, {"source", "text"}}, false},
      {"simple node without type", SimpleNode::record_type(), Dict{{"id", "A"}}, false},
      {"simple node with an extra member", SimpleNode::record_type(),
       Dict{{"id", "A"}, {"type", "Person"}, {"properties", Dict{{"x", 1}}}}, true},
      {"simple node whose id is a number", SimpleNode::record_type(), Dict{{"id", 3}, {"type", "Person"}}, false},
      {"node whose id is null", Node::record_type(), Dict{{"id", Value()}}, false},
      {"relationship whose source id is a number", SimpleRelationship::record_type(),
       Dict{{"source_node_id", 1},
            {"source_node_type", "P"},
            {"target_node_id", "B"},
            {"target_node_type", "P"},
            {"type", "KNOWS"}},
       false},
      {"relationship lacking its type", SimpleRelationship::record_type(),
       Dict{{"source_node_id", "A"}, {"source_node_type", "P"}, {"target_node_id", "B"}, {"target_node_type", "P"}},
       false},
      {"response with both fields null", GraphResponse::record_type(),
       Dict{{"nodes", Value()}, {"relationships", Value()}}, true},
      {"response from an empty mapping", GraphResponse::record_type(), Dict{}, false},
      {"response with the nodes alone", GraphResponse::record_type(), Dict{{"nodes", List{}}}, false},
  };
  for (const Case& c : cases) {
    bool built = true;
    // Only a ValidationError counts as a refusal. An exception of another kind leaves the loop and
    // fails the test, so a refusal by the wrong error does not pass unnoticed.
    try {
      vemo_core::Record::from_value(c.type, c.input);
    } catch (const ValidationError&) {
      built = false;
    }
    EXPECT_EQ(built, c.valid) << c.what;
  }
  // The table only shows that an extra member is accepted; here the result is compared too, which
  // shows that "properties" leaves no trace in the record.
  SimpleNode node = record_from<SimpleNode>(Dict{{"id", "A"}, {"type", "Person"}, {"properties", Dict{{"x", 1}}}});
  EXPECT_EQ(node, (SimpleNode{.id = "A", .type = "Person"}));
  GraphDocument empty = record_from<GraphDocument>(Dict{{"nodes", List{}}, {"relationships", List{}}});
  EXPECT_EQ(empty.source, nullptr);
}

TEST(GraphRecords, EqualityIsFieldByField) {
  EXPECT_EQ((Node{.id = "A", .type = "Person", .properties = Dict{{"k", 1}}}),
            (Node{.id = "A", .type = "Person", .properties = Dict{{"k", 1}}}));
  EXPECT_NE((Node{.id = "A", .type = "Person"}), (Node{.id = "A", .type = "Company"}));
  const Relationship a{.source = {.id = "A"}, .target = {.id = "B"}};
  Relationship b = a;
  // Only a property of the nested target differs, so the records are unequal only if the
  // comparison goes down into both end nodes and their mappings.
  b.target.properties = Dict{{"x", 1}};
  EXPECT_NE(a, b);
}

TEST(GraphRecords, MappingFormNestsRecords) {
  const Relationship rel{.source = {.id = "A", .type = "Person"}, .target = {.id = "B"}, .type = "KNOWS"};
  // The text is compared whole, so the order of the fields counts, and defaulted fields such as
  // the target's type "Node" must be written out too.
  EXPECT_EQ(vemo_core::to_json(rel.to_value()),
            R"({"source": {"id": "A", "type": "Person", "properties": {}}, )"
            R"("target": {"id": "B", "type": "Node", "properties": {}}, "type": "KNOWS", "properties": {}})");
  EXPECT_EQ(Relationship::from_record(*rel.to_record()), rel);
}

TEST(GraphRecords, EnumerationsEqualTheirTexts) {
  // Code that takes an input type as a Value relies on this equality: it may be handed the
  // enumerator or its text.
  EXPECT_EQ(Value(InputType::NODE), Value("node"));
  EXPECT_EQ(Value(RelationshipTypeFormat::TUPLE), Value("tuple"));
  EXPECT_EQ(vemo_core::enum_from_text<InputType>("property"), InputType::PROPERTY);
}

TEST(GraphRecords, ResponseSchemaDeclaresBothMembersRequiredAndNullable) {
  const Value schema = vemo_core::to_json_schema(*GraphResponse::record_type());
  EXPECT_EQ(vemo_core::to_json(schema["required"]), R"(["nodes", "relationships"])");
  // A nullable field is described by alternatives under "anyOf"; index 0 is the list form, whose
  // "items" describe one relationship.
  const Value rel_items = schema["properties"]["relationships"]["anyOf"][0]["items"];
  EXPECT_EQ(vemo_core::to_json(rel_items["required"]),
            R"(["source_node_id", "source_node_type", "target_node_id", "target_node_type", "type"])");
  // The fixed response type carries no descriptions at all. Guidance texts come in only with the
  // run-time type that `create_simple_model` derives from it.
  EXPECT_EQ(vemo_core::to_json(schema).find("description"), std::string::npos);
}

TEST(GraphConstants, MindMapVocabulary) {
  EXPECT_EQ(MINDMAP_DEFAULT_ALLOWED_NODES(), (std::vector<std::string>{"CentralTheme", "MainIdea", "SubIdea"}));
  const List& triples = MINDMAP_DEFAULT_ALLOWED_RELATIONSHIPS();
  ASSERT_EQ(triples.size(), 3u);
  // The entries must be Tuples and not Lists, because `validate_and_get_relationship_type` accepts
  // no other kind as a triple.
  EXPECT_EQ(triples[0], (vemo_core::Tuple{"CentralTheme", "HAS_MAIN_IDEA", "MainIdea"}));
  EXPECT_EQ(RELATIONSHIP_TUPLE_LENGTH, 3u);
  EXPECT_EQ(DEFAULT_NODE_TYPE, "Node");
}

}  // namespace
}  // namespace vemo_ruva::graph_transformer
