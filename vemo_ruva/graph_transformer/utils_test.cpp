/*
 * Drives the graph utilities from plain inputs to exact results: reply texts and structured
 * outputs go through `convert_to_graph_document`, hand-built documents through the filters, and
 * allowed-type lists through the prompt, format and schema builders. The tests build their own
 * inputs and share only constants and small helpers, which flatten nodes, relationships and record
 * types into texts that can be compared in order. The anonymous namespace is reopened for each
 * section, so later sections use helpers and using-declarations of earlier ones and their order
 * matters. The sections also meet: a reply of the type built by `create_simple_model` is fed back
 * into the conversion.
 */
#include "vemo_ruva/graph_transformer/utils.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/record.hpp"
#include "vemo_inference/schema.hpp"

namespace vemo_ruva::graph_transformer {
namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::Value;
using vemo_inference::LMOutput;
using vemo_testing::LogCapture;

// Must equal the logger name the functions write to, because the log expectations look only at
// what is captured under it; with another name the test for silence would prove nothing.
constexpr const char* UTILS_LOGGER = "vemo_ruva.graph_transformer.utils";

// Keeps order and duplicates, so an `ElementsAre` on the result checks the number and the sequence
// of the nodes as well as their ids.
std::vector<std::string> ids_of(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const Node& node : nodes) out.push_back(node.id);
  return out;
}

// Hands the output over as a shared pointer, the form in which a `Value` carries an `LMOutput`;
// text and structured part are set apart so that a test can tell which of the two was read.
Value lm_output(std::string text, Value structured = Value()) {
  return std::make_shared<LMOutput>(std::move(text), std::move(structured));
}

// ---------------------------------------------------------------------------------------------------------------
// Reply conversion

TEST(ConvertToGraphDocument, UnreadableTextRepliesGiveTheEmptyDocumentSilently) {
  // Each of the first seven replies fails for a reason of its own: a code fence, prose before the
  // object, prose after it, an array at the top, a missing member, a null member and a number as
  // member. The eighth is a valid reply with nothing in it, which gives the same document, so a
  // caller cannot tell an unreadable reply from an empty one.
  const char* replies[] = {
      "```json\n{\"nodes\": [{\"id\": \"a\", \"type\": \"P\"}], \"relationships\": []}\n```",
      "Here it is: {\"nodes\": [], \"relationships\": []}",
      "{\"nodes\": [], \"relationships\": []} hope this helps",
      "[1, 2]",
      "{\"nodes\": [{\"id\": \"a\", \"type\": \"P\"}]}",
      "{\"nodes\": [{\"id\": \"a\", \"type\": \"P\"}], \"relationships\": null}",
      "{\"nodes\": 3, \"relationships\": []}",
      "{\"nodes\": [], \"relationships\": []}",
  };
  // Opened before the loop and read after it, so one expectation at the end covers all eight
  // replies.
  LogCapture log{UTILS_LOGGER};
  for (const char* reply : replies) {
    const GraphDocument doc = convert_to_graph_document(reply);
    EXPECT_TRUE(doc.nodes.empty()) << reply;
    EXPECT_TRUE(doc.relationships.empty()) << reply;
    EXPECT_EQ(doc.source, nullptr);
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST(ConvertToGraphDocument, SkipsInvalidElementsWithOneWarning) {
  LogCapture log{UTILS_LOGGER};
  // Four nodes go in. "bob" has no type and fails validation, which leaves three; the one with the
  // empty id is dropped only later, while nodes are formatted, which leaves two. That is why the
  // warning counts three parsed nodes and the document holds two.
  const GraphDocument doc = convert_to_graph_document(
      R"({"nodes": [{"id": "alice", "type": "Person"}, {"id": "bob"}, {"id": "", "type": "Person"},
                    {"id": "acme corp", "type": "", "properties": {"x": 1}}], "relationships": []})");
  EXPECT_THAT(ids_of(doc.nodes), testing::ElementsAre("Alice", "Acme Corp"));
  // The second surviving node came with an empty type and an extra "properties" member. The type
  // falls back to the default, and the extra member neither fails validation nor reaches the node.
  EXPECT_EQ(doc.nodes[1].type, "Node");
  EXPECT_TRUE(doc.nodes[1].properties.empty());
  // The exact text fixes two print forms at once: the element in printed-dict form with single
  // quotes, and the validation error with the field name and its reason on lines of their own.
  EXPECT_THAT(log.messages(LogLevel::DEBUG),
              testing::ElementsAre("Failed to parse node: {'id': 'bob'}. Error: 1 validation error for SimpleNode\n"
                                   "type\n  Field required"));
  // The node with an empty id validated, so it counts as parsed although the document drops it.
  EXPECT_THAT(log.messages(LogLevel::WARNING),
              testing::ElementsAre("Failed to parse 1 node(s) and 0 relationship(s) from LLM output. Successfully "
                                   "parsed 3 node(s) and 0 relationship(s)."));
}

// A text can be walked, so "abc" yields the three items a, b and c, none of which validates as a
// node. With the two invalid relationships that makes 3 + 2 = 5 debug messages and no exception,
// because failures are handled element by element.
TEST(ConvertToGraphDocument, WalksTextMembersCharacterByCharacter) {
  LogCapture log{UTILS_LOGGER};
  const GraphDocument doc = convert_to_graph_document(R"({"nodes": "abc", "relationships": [true, null]})");
  EXPECT_TRUE(doc.nodes.empty());
  const std::vector<std::string> debug = log.messages(LogLevel::DEBUG);
  // A fatal assertion, since the lines below index into the messages. Nodes are handled before
  // relationships, so 0 to 2 belong to the characters and 3 and 4 to the two relationship items.
  ASSERT_EQ(debug.size(), 5u);
  EXPECT_THAT(debug[0], testing::StartsWith("Failed to parse node: a. Error: "));
  EXPECT_THAT(debug[3], testing::StartsWith("Failed to parse relationship: True. Error: "));
  EXPECT_THAT(debug[4], testing::StartsWith("Failed to parse relationship: None. Error: "));
  EXPECT_THAT(log.messages(LogLevel::WARNING),
              testing::ElementsAre("Failed to parse 3 node(s) and 2 relationship(s) from LLM output. Successfully "
                                   "parsed 0 node(s) and 0 relationship(s)."));
}

TEST(ConvertToGraphDocument, NormalisesIdsTypesAndRelationshipTypes) {
  struct Case {
    const char* id;
    const char* expected;
  };
  // A letter that follows anything but a letter starts a word, so apostrophe, hyphen, underscore
  // and digit count like a blank: "3d" gives "3D" and "o'brien" gives "O'Brien". The other letters
  // are lowered, so "DNA" becomes "Dna". A leading ß has a two-letter title form, "Ss", while the
  // later one stays as it is.
  const Case ids[] = {{"new york", "New York"},       {"o'brien", "O'Brien"}, {"3d model", "3D Model"},
                      {"DNA_sample", "Dna_Sample"},   {"x-ray", "X-Ray"},     {"covid19 case", "Covid19 Case"},
                      {"ALICE SMITH", "Alice Smith"}, {"ßtraße", "Sstraße"}};
  for (const Case& c : ids) {
    EXPECT_EQ(_format_nodes({Node{.id = c.id}})[0].id, c.expected) << c.id;
  }
  // Each blank becomes one underscore, with no trimming or merging: two blanks give "WORKS__AT"
  // and " x " gives "_X_". Tabs and hyphens are left alone. Upper-casing can lengthen the text, as
  // ß turns into "SS".
  const Case types[] = {{"works at", "WORKS_AT"}, {"works  at", "WORKS__AT"}, {"part-of", "PART-OF"}, {"a\tb", "A\tB"},
                        {" x ", "_X_"},           {"groß", "GROSS"}};
  for (const Case& c : types) {
    // The member `id` of the case holds the relationship type here. The source type is set to the
    // empty text on purpose, so that formatting has to fill in the default.
    const Relationship rel{.source = {.id = "a", .type = ""}, .target = {.id = "b"}, .type = c.id};
    const Relationship formatted = _format_relationships({rel})[0];
    EXPECT_EQ(formatted.type, c.expected) << c.id;
    // The ends of a relationship go through the same rules as nodes, so "a" becomes "A". Without
    // that, ends and node ids could no longer be matched by exact text.
    EXPECT_EQ(formatted.source, (Node{.id = "A", .type = "Node"}));
  }
  // Node types keep their letter case, unlike ids and relationship types; the strict filter makes
  // up for this by ignoring case.
  EXPECT_EQ(_format_nodes({Node{.id = "x", .type = "person"}})[0].type, "person");
}

TEST(ConvertToGraphDocument, KeepsDuplicatesAndReadsRelationshipEndsFromTheItem) {
  const GraphDocument doc = convert_to_graph_document(R"({
    "nodes": [{"id": "alice", "type": "Person"}, {"id": "alice", "type": "Person"}],
    "relationships": [
      {"source_node_id": "alice", "source_node_type": "", "target_node_id": "acme", "target_node_type": "Company",
       "type": "works at"},
      {"source_node_id": "", "source_node_type": "P", "target_node_id": "acme", "target_node_type": "C",
       "type": "x"},
      {"source_node_id": "a", "source_node_type": "P", "target_node_id": "b", "target_node_type": "C", "type": ""}
    ]})");
  EXPECT_THAT(ids_of(doc.nodes), testing::ElementsAre("Alice", "Alice"));
  ASSERT_EQ(doc.relationships.size(), 1u);
  // The ends are built from the relationship's own fields and not looked up among the nodes. So
  // this source has type "Node" although the node "Alice" is a "Person", and "Acme" is kept
  // although no such node was sent. Of the three relationships, the second falls for its empty
  // source id and the third for its empty type.
  EXPECT_EQ(doc.relationships[0].source, (Node{.id = "Alice", .type = "Node"}));
  EXPECT_EQ(doc.relationships[0].target, (Node{.id = "Acme", .type = "Company"}));
  EXPECT_EQ(doc.relationships[0].type, "WORKS_AT");
}

TEST(ConvertToGraphDocument, StructuredOutputIsUsedDirectly) {
  // Leaves `nodes` absent, which is allowed in a structured response and must read as no nodes; in
  // a text reply a missing member empties the whole document instead.
  const Value response = GraphResponse{
      .nodes = std::nullopt,
      .relationships = std::vector<SimpleRelationship>{
          {.source_node_id = "a",
           .source_node_type = "P",
           .target_node_id = "b",
           .target_node_type = "P",
           .type = "knows"}}}.to_record();
  // The text is no JSON, so the relationship found below can only have come from the structured
  // output.
  const GraphDocument doc = convert_to_graph_document(lm_output("ignored", response));
  EXPECT_TRUE(doc.nodes.empty());
  ASSERT_EQ(doc.relationships.size(), 1u);
  EXPECT_EQ(doc.relationships[0].type, "KNOWS");

  // An empty structured output falls back to the text.
  const GraphDocument from_text =
      convert_to_graph_document(lm_output(R"({"nodes": [{"id": "x", "type": "T"}], "relationships": []})", Dict{}));
  EXPECT_THAT(ids_of(from_text.nodes), testing::ElementsAre("X"));

  // A structured output that is no record with the two fields reaches the caller as an error.
  EXPECT_THROW(convert_to_graph_document(lm_output("", Dict{{"nodes", List{}}})), vemo_core::AttributeError);
  // A value that is neither a text nor an `LMOutput` raises too; the silent empty document is kept
  // for texts that cannot be read.
  EXPECT_THROW(convert_to_graph_document(Value(3)), vemo_core::AttributeError);
}

TEST(FilterRelationshipsByExistingNodes, MatchesIdsExactly) {
  const Relationship ab{.source = {.id = "Alice"}, .target = {.id = "Bob"}, .type = "KNOWS"};
  const Relationship ba{.source = {.id = "Bob"}, .target = {.id = "Alice"}, .type = "KNOWS"};
  const Relationship ac{.source = {.id = "Alice"}, .target = {.id = "Carol"}, .type = "KNOWS"};
  const std::vector<Node> nodes{{.id = "Alice"}, {.id = "Bob"}};
  // The result follows the order of the relationships, not that of the nodes: `ba` stays ahead of
  // `ab`. `ac` goes because one end, "Carol", is unknown, although the other end matches.
  EXPECT_EQ(filter_relationships_by_existing_nodes(nodes, {ba, ac, ab}), (std::vector<Relationship>{ba, ab}));
  // One letter in another case is enough to lose the relationship, so ids must have been
  // normalised in the same way on both sides before this call.
  EXPECT_TRUE(filter_relationships_by_existing_nodes({{.id = "alice"}, {.id = "Bob"}}, {ab}).empty());
}

TEST(FormatPropertyKey, CamelCasesWords) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Words are split at any run of blanks, tabs or line breaks. The first is lowered, and each
  // later one gets a capital and a lowered rest, so "Date OF birth" gives "dateOfBirth". Three
  // blanks hold no word and therefore come back as three blanks, not as an empty text.
  const Case cases[] = {{"date of birth", "dateOfBirth"},
                        {"Date OF birth", "dateOfBirth"},
                        {"  full   name ", "fullName"},
                        {"name", "name"},
                        {"", ""},
                        {"   ", "   "},
                        {"first\tlast\nname", "firstLastName"}};
  for (const Case& c : cases) EXPECT_EQ(format_property_key(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace vemo_ruva::graph_transformer

// ---------------------------------------------------------------------------------------------------------------
// Filtering by allowed types

namespace vemo_ruva::graph_transformer {
namespace {

using vemo_core::Tuple;

// The ids are fixed because the strict filter looks at the types written on the two ends; no test
// document needs a node "T" for its relationships to be kept.
Relationship edge(const char* source_type, const char* type, const char* target_type) {
  return {.source = {.id = "S", .type = source_type}, .target = {.id = "T", .type = target_type}, .type = type};
}

// Joins the three types in their original spelling, so the expectations also show that matching
// without regard to case does not rewrite what is kept.
std::vector<std::string> types_of(const std::vector<Relationship>& rels) {
  std::vector<std::string> out;
  for (const Relationship& rel : rels) out.push_back(rel.source.type + "-" + rel.type + "-" + rel.target.type);
  return out;
}

TEST(FilterByAllowedTypes, NodeTypesIgnoreCaseAndDecideRelationshipsByTheirEnds) {
  // "person" as allowed type matches both "Person" and "PERSON", while "C" has the default type
  // and is dropped. WORKS_AT goes because its target type "Company" is not allowed, although its
  // source type is.
  GraphDocument doc{.nodes = {{.id = "A", .type = "Person"}, {.id = "B", .type = "PERSON"}, {.id = "C"}},
                    .relationships = {edge("Person", "KNOWS", "person"), edge("Person", "WORKS_AT", "Company"),
                                      edge("person", "LIKES", "PERSON")}};
  GraphDocument& result = filter_graph_document_by_allowed_nodes_and_relationships(doc, {"person"}, Value(), {});
  // Compares addresses: the filter works in place and returns its own argument, so a caller that
  // still needs the unfiltered graph has to copy it first.
  EXPECT_EQ(&result, &doc);
  EXPECT_THAT(ids_of(doc.nodes), testing::ElementsAre("A", "B"));
  EXPECT_THAT(types_of(doc.relationships), testing::ElementsAre("Person-KNOWS-person", "person-LIKES-PERSON"));

  // The node of the default type is dropped; the relationship whose ends carry allowed types stays although its
  // nodes are gone.
  GraphDocument other{.nodes = {{.id = "S"}}, .relationships = {edge("Person", "KNOWS", "Person")}};
  filter_graph_document_by_allowed_nodes_and_relationships(other, {"Person"}, List{}, {});
  EXPECT_TRUE(other.nodes.empty());
  EXPECT_EQ(other.relationships.size(), 1u);
}

TEST(FilterByAllowedTypes, RelationshipTypesInBothForms) {
  // The first and last entries are equal, so a filter that merged duplicates would show. The
  // second differs from them only in letter case and the third only in direction.
  const std::vector<Relationship> rels{edge("Person", "WORKS_AT", "Company"), edge("person", "WORKS_AT", "COMPANY"),
                                       edge("Company", "WORKS_AT", "Person"), edge("Person", "KNOWS", "Person"),
                                       edge("Person", "WORKS_AT", "Company")};
  struct Case {
    const char* what;
    Value allowed;
    std::optional<RelationshipTypeFormat> format;
    std::vector<std::string> kept;
  };
  // Of the five relationships, "works_at" keeps four, losing KNOWS. The triple keeps three, losing
  // the reversed one as well. "works at" keeps none: the allowed list is not converted as replies
  // are, so it must already be written with underscores.
  const Case cases[] = {
      {"string form ignores case",
       List{"works_at"},
       RelationshipTypeFormat::STRING,
       {"Person-WORKS_AT-Company", "person-WORKS_AT-COMPANY", "Company-WORKS_AT-Person", "Person-WORKS_AT-Company"}},
      {"no format reads texts", List{"KNOWS"}, std::nullopt, {"Person-KNOWS-Person"}},
      {"a blank never matches a converted type", List{"works at"}, RelationshipTypeFormat::STRING, {}},
      {"triples keep direction",
       List{Tuple{"Person", "WORKS_AT", "Company"}},
       RelationshipTypeFormat::TUPLE,
       {"Person-WORKS_AT-Company", "person-WORKS_AT-COMPANY", "Person-WORKS_AT-Company"}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, since the filter changes its argument. The empty list of allowed
    // nodes skips the node step, so the single node of the default type has to survive.
    GraphDocument doc{.nodes = {{.id = "S"}}, .relationships = rels};
    filter_graph_document_by_allowed_nodes_and_relationships(doc, {}, c.allowed, c.format);
    EXPECT_EQ(types_of(doc.relationships), c.kept) << c.what;
    EXPECT_EQ(doc.nodes.size(), 1u) << c.what;
  }
}

TEST(FilterByAllowedTypes, MalformedEntriesFailOnlyWhenRead) {
  GraphDocument doc{.nodes = {{.id = "A", .type = "Person"}}, .relationships = {edge("Company", "X", "Company")}};
  // Step 1 leaves no relationship, so the malformed triple is never read.
  filter_graph_document_by_allowed_nodes_and_relationships(doc, {"Person"}, List{Tuple{"Person", "X"}},
                                                           RelationshipTypeFormat::TUPLE);
  EXPECT_TRUE(doc.relationships.empty());

  // With no allowed nodes the first step is skipped, so this relationship reaches the type check
  // and the two-item entry is really read.
  GraphDocument again{.nodes = {}, .relationships = {edge("P", "X", "P")}};
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] {
              filter_graph_document_by_allowed_nodes_and_relationships(again, {}, List{Tuple{"P", "X"}},
                                                                       RelationshipTypeFormat::TUPLE);
            }),
            "not enough values to unpack (expected 3, got 2)");
  // Reuses `again` after the failed call. The entry 3 is read only if a relationship is still
  // there to test, so this also shows that the error above did not empty the list. Without a
  // format, entries are read as texts, hence the type error.
  EXPECT_THROW(filter_graph_document_by_allowed_nodes_and_relationships(again, {}, List{3}, std::nullopt),
               vemo_core::TypeError);
}

}  // namespace
}  // namespace vemo_ruva::graph_transformer

// ---------------------------------------------------------------------------------------------------------------
// Extraction prompt

namespace vemo_ruva::graph_transformer {
namespace {

// Counts matches that do not overlap, as each search starts behind the previous match. `part` must
// not be empty: an empty text would be found at the same position again and the loop would not
// end.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

// Renders the system text, so the braces of the example replies can be compared as the model
// receives them; tests that look at parts without braces read the raw template.
std::string system_text(const vemo_inference::PromptBuilder& builder) {
  return builder.format_system(vemo_core::Kwargs{{"input", "x"}});
}

TEST(DefaultPrompt, WithoutAllowedTypes) {
  const vemo_inference::PromptBuilderPtr builder = get_default_prompt();
  // `input` is the only key, so the braces of the JSON examples are not mistaken for placeholders
  // that a caller would have to fill.
  EXPECT_EQ(builder->prompt_key_set(), (std::set<std::string>{"input"}));
  EXPECT_EQ(builder->user_template(),
            "Based on the following example, extract entities and relations from the provided text.\n\n\n"
            "For the following text, extract entities and relations as in the provided example.\n\nText: {input}\n\n");
  const std::string system = system_text(*builder);
  // Seventeen pieces need 16 line breaks between them, and the two-line piece adds one: 17. An
  // unused allowed-types line that was joined in as an empty piece would raise the count.
  EXPECT_EQ(count_of(system, "\n"), 17);  // 17 pieces, one of them two lines long
  EXPECT_THAT(system, testing::StartsWith("You are a top-tier algorithm designed for extracting information"));
  EXPECT_THAT(system, testing::HasSubstr("\n  - \"type\": The type/label of the entity\nThe 'relationships' key"));
  EXPECT_THAT(system, testing::HasSubstr(R"(  - Example 1: {"nodes": [{"id": "Adam", "type": "Person"}, )"));
  EXPECT_THAT(system, testing::EndsWith("\nIMPORTANT NOTES:\n- Return ONLY valid JSON with 'nodes' and "
                                        "'relationships' keys.\n- Don't add any explanation or additional text."));
  EXPECT_EQ(count_of(system, "must be one of"), 0);
  // An empty list is no list.
  const vemo_inference::PromptBuilderPtr empty = get_default_prompt({}, List{}, std::nullopt);
  EXPECT_EQ(empty->system_template(), builder->system_template());
  EXPECT_EQ(empty->user_template(), builder->user_template());
}

TEST(DefaultPrompt, AllowedNodesRestrictEveryNodeTypeKey) {
  const vemo_inference::PromptBuilderPtr builder = get_default_prompt({"Person", "Company"});
  const std::string system = builder->system_template();
  // The three places are the type of a node and the source and target types of a relationship. The
  // relationship's own type is not restricted here, because no relationship list was given.
  EXPECT_EQ(count_of(system, "\n (must be one of ['Person', 'Company'])\n"), 3);
  EXPECT_THAT(system, testing::HasSubstr("\"type\": The type/label of the entity\n (must be one of"));
  EXPECT_THAT(system, testing::HasSubstr("\"target_node_type\": The type of the target entity\n (must be one of"));
  EXPECT_THAT(builder->user_template(),
              testing::HasSubstr("don't use other entity that is not defined below:\n\n"
                                 "# ENTITY TYPES:['Person', 'Company']\nFor the following text"));
}

TEST(DefaultPrompt, RelationshipListsInBothForms) {
  // In the string form the list is printed as it was given, repeats included; only the tuple form
  // reduces it to distinct types.
  const vemo_inference::PromptBuilderPtr strings =
      get_default_prompt({}, List{"WORKS_AT", "WORKS_AT"}, RelationshipTypeFormat::STRING);
  EXPECT_THAT(strings->system_template(),
              testing::HasSubstr("\"type\": The type of the relationship\n (must be one of ['WORKS_AT', 'WORKS_AT'])"));
  EXPECT_THAT(strings->user_template(), testing::HasSubstr("# RELATION TYPES:['WORKS_AT', 'WORKS_AT']"));
  EXPECT_EQ(count_of(strings->system_template(), "Provided schema"), 0);

  // The middle items are WORKS_AT, KNOWS, WORKS_AT, which reduce to ['WORKS_AT', 'KNOWS'] by first
  // occurrence. The reduced list no longer says which types may be linked, so the triples must
  // also appear whole in both templates.
  const List triples{Tuple{"Person", "WORKS_AT", "Company"}, Tuple{"Person", "KNOWS", "Person"},
                     Tuple{"Company", "WORKS_AT", "Company"}};
  const vemo_inference::PromptBuilderPtr tuples =
      get_default_prompt({"Person", "Company"}, triples, RelationshipTypeFormat::TUPLE);
  const std::string printed =
      "[('Person', 'WORKS_AT', 'Company'), ('Person', 'KNOWS', 'Person'), "
      "('Company', 'WORKS_AT', 'Company')]";
  EXPECT_THAT(tuples->system_template(), testing::HasSubstr(" (must be one of ['WORKS_AT', 'KNOWS'])"));
  EXPECT_THAT(tuples->system_template(),
              testing::HasSubstr("as presented in the schema format like: (SourceNodeType, RELATIONSHIP_TYPE, "
                                 "TargetNodeType) Provided schema is " +
                                 printed + "\nBelow are examples"));
  EXPECT_THAT(tuples->user_template(),
              testing::HasSubstr("are presented in the schema format like: (SourceNodeType, RELATIONSHIP_TYPE, "
                                 "TargetNodeType) \n\nProvided schema is " +
                                 printed + "\nFor the following text"));
  EXPECT_THAT(tuples->user_template(), testing::HasSubstr("# RELATION TYPES:['WORKS_AT', 'KNOWS']\n"));

  // The tuple format without a list still shows its schema sentences, with an empty list.
  const vemo_inference::PromptBuilderPtr bare = get_default_prompt({}, List{}, RelationshipTypeFormat::TUPLE);
  // The format alone brings in the schema sentence, while the lines with allowed types depend on
  // the list having items.
  EXPECT_THAT(bare->system_template(), testing::HasSubstr("Provided schema is []\nBelow are examples"));
  EXPECT_THAT(bare->user_template(), testing::HasSubstr("Provided schema is []\n"));
  EXPECT_EQ(count_of(bare->user_template(), "RELATION TYPES"), 0);
  EXPECT_EQ(count_of(bare->system_template(), "must be one of"), 0);
}

TEST(DefaultPrompt, GuidanceTexts) {
  EXPECT_THAT(_get_additional_info(InputType::NODE),
              testing::StartsWith("Ensure you use basic or elementary types for node labels.\nFor example"));
  EXPECT_EQ(_get_additional_info("relationship"), _get_additional_info(InputType::RELATIONSHIP));
  EXPECT_THAT(_get_additional_info("relationship"), testing::EndsWith("do not sacrifice any accuracy for generality"));
  // Properties have no guidance, so the result is an empty text and not an error; a field
  // description built with this type stays unchanged.
  EXPECT_EQ(_get_additional_info(InputType::PROPERTY), "");
  EXPECT_EQ(_get_additional_info("property"), "");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([] { _get_additional_info("edge"); }),
            "Invalid input type: edge");
}

}  // namespace
}  // namespace vemo_ruva::graph_transformer

// ---------------------------------------------------------------------------------------------------------------
// Relationship formats and response schemas

namespace vemo_ruva::graph_transformer {
namespace {

constexpr const char* NOT_A_LIST = "`allowed_relationships` attribute must be a list.";
// Both messages are compared whole. They separate a value of the wrong kind from a list whose
// items have the wrong form.
constexpr const char* WRONG_SHAPE =
    "`allowed_relationships` must be list of strings or a list of 3-item tuples. For tuples, the first and last "
    "elements must be in the `allowed_nodes` list.";

TEST(ValidateRelationshipType, ClassifiesOrRejects) {
  struct Case {
    const char* what;
    Value relationships;
    std::vector<std::string> nodes;
    std::optional<RelationshipTypeFormat> format;
    // Null means that the call must succeed and return `format`; otherwise `format` is not looked
    // at.
    const char* error;
  };
  const std::vector<std::string> pc{"Person", "Company"};
  // Emptiness is tested before the kind: an empty tuple counts as no list given, while a tuple
  // with one text is rejected as not a list. Texts need no node types. Triples need both ends
  // among them in exact case, stricter than the later filter, and a three-item list does not pass
  // for a tuple.
  const Case cases[] = {
      {"none", Value(), {}, std::nullopt, nullptr},
      {"empty list", List{}, {"Person"}, std::nullopt, nullptr},
      {"empty tuple", Tuple{}, {}, std::nullopt, nullptr},
      {"texts without nodes", List{"WORKS_AT", "KNOWS"}, {}, RelationshipTypeFormat::STRING, nullptr},
      {"triples", List{Tuple{"Person", "WORKS_AT", "Company"}}, pc, RelationshipTypeFormat::TUPLE, nullptr},
      {"triples in other case",
       List{Tuple{"Person", "WORKS_AT", "Company"}},
       {"person", "company"},
       std::nullopt,
       WRONG_SHAPE},
      {"triples without nodes", List{Tuple{"Person", "WORKS_AT", "Company"}}, {}, std::nullopt, WRONG_SHAPE},
      {"mixed", List{"WORKS_AT", Tuple{"Person", "WORKS_AT", "Company"}}, pc, std::nullopt, WRONG_SHAPE},
      {"two items", List{Tuple{"Person", "Company"}}, pc, std::nullopt, WRONG_SHAPE},
      {"four items", List{Tuple{"Person", "X", "Company", "Y"}}, pc, std::nullopt, WRONG_SHAPE},
      {"non-text item", List{Tuple{"Person", 1, "Company"}}, pc, std::nullopt, WRONG_SHAPE},
      {"lists as items", List{Value(List{"Person", "WORKS_AT", "Company"})}, pc, std::nullopt, WRONG_SHAPE},
      {"a tuple of texts", Tuple{"WORKS_AT"}, {}, std::nullopt, NOT_A_LIST},
      {"a text", "WORKS_AT", {}, std::nullopt, NOT_A_LIST},
  };
  for (const Case& c : cases) {
    if (c.error) {
      EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>(
                    [&] { validate_and_get_relationship_type(c.relationships, c.nodes); }),
                c.error)
          << c.what;
    } else {
      EXPECT_EQ(validate_and_get_relationship_type(c.relationships, c.nodes), c.format) << c.what;
    }
  }
}

// `field` must name a field of `type`, since the result of the lookup is used at once without a
// check.
std::string description_of(const vemo_core::RecordTypePtr& type, std::string_view field) {
  return type->find_field(field)->description;
}

// The new node and relationship types are not returned by `create_simple_model` directly; they are
// reached through the list fields of the response type.
vemo_core::RecordTypePtr item_type(const vemo_core::RecordTypePtr& response, std::string_view field) {
  return response->find_field(field)->record_type;
}

TEST(CreateSimpleModel, WithoutValuesDescriptionsRunIntoTheGuidance) {
  const vemo_core::RecordTypePtr response = create_simple_model();
  EXPECT_EQ(response->name(), "EnumConstrainedGraphResponse");
  EXPECT_TRUE(response->is_subtype_of(*GraphResponse::record_type()));
  EXPECT_EQ(response->description(), "Represents a graph document consisting of nodes and relationships.");
  EXPECT_EQ(description_of(response, "nodes"), "List of nodes");
  const vemo_core::RecordTypePtr node = item_type(response, "nodes");
  const vemo_core::RecordTypePtr rel = item_type(response, "relationships");
  EXPECT_EQ(node->name(), "SimpleNode");
  // The name is the same but the type is another one, so a comparison by name would not tell the
  // constrained record from the plain one.
  EXPECT_NE(node, SimpleNode::record_type());
  EXPECT_EQ(description_of(node, "id"), "Name or human-readable unique identifier.");
  EXPECT_EQ(description_of(node, "type"), "The type or label of the node." + _get_additional_info(InputType::NODE));
  EXPECT_EQ(description_of(rel, "type"),
            "The type of the relationship.Instead of using specific and momentary types such as 'BECAME_PROFESSOR', "
            "use more general and timeless relationship types like 'PROFESSOR'. However, do not sacrifice any "
            "accuracy for generality");
  EXPECT_EQ(rel->description(), "");
  for (const vemo_core::FieldSpec& field : rel->fields()) {
    EXPECT_TRUE(field.required) << field.name;
    EXPECT_EQ(field.kind, vemo_core::FieldKind::Str) << field.name;
  }

  // A reply of the new type reads like any graph response.
  const Value reply = vemo_core::Record::from_value(
      response, Dict{{"nodes", List{Dict{{"id", "a"}, {"type", "P"}}}}, {"relationships", Value()}});
  // The reply is a record of the derived type with null relationships, and the text is empty. The
  // node can thus come only from the structured path, which has to accept derived types and read
  // null as no items.
  const GraphDocument doc = convert_to_graph_document(lm_output("", reply));
  EXPECT_THAT(ids_of(doc.nodes), testing::ElementsAre("A"));
}

TEST(CreateSimpleModel, ValuesAreListedInTheDescriptions) {
  const vemo_core::RecordTypePtr strings =
      create_simple_model(List{"Person", "Company"}, List{"WORKS_AT"}, RelationshipTypeFormat::STRING);
  const vemo_core::RecordTypePtr rel = item_type(strings, "relationships");
  for (const char* field : {"source_node_type", "target_node_type"}) {
    EXPECT_THAT(description_of(rel, field), testing::EndsWith(". Available options are ['Person', 'Company']"));
  }
  // The doubled stop is expected: the description ends with one and the appended part begins with
  // another.
  EXPECT_EQ(description_of(item_type(strings, "nodes"), "type"),
            "The type or label of the node.. Available options are ['Person', 'Company']");
  EXPECT_EQ(description_of(rel, "type"), "The type of the relationship.. Available options are ['WORKS_AT']");

  const List triples{Tuple{"Person", "WORKS_AT", "Company"}, Tuple{"Company", "WORKS_AT", "Company"}};
  const vemo_core::RecordTypePtr tuples =
      create_simple_model(List{"Person", "Company"}, triples, RelationshipTypeFormat::TUPLE);
  const vemo_core::RecordTypePtr tuple_rel = item_type(tuples, "relationships");
  EXPECT_EQ(description_of(tuple_rel, "type"), "The type of the relationship.. Available options are ['WORKS_AT']");
  // The list of types above shrinks to one entry, so the permitted pairs are stated in the
  // description of the relationship record, which stays empty when no triples are given.
  EXPECT_EQ(tuple_rel->description(),
            "Your task is to extract relationships from text strictly adhering to the provided schema. The "
            "relationships can only appear between specific node types are presented in the schema format like: "
            "(Entity1Type, RELATIONSHIP_TYPE, Entity2Type) \nProvided schema is [('Person', 'WORKS_AT', 'Company'), "
            "('Company', 'WORKS_AT', 'Company')]");
  // The descriptions reach the JSON schema handed to the invoker.
  EXPECT_THAT(vemo_core::to_json(vemo_core::to_json_schema(*tuples)), testing::HasSubstr("Available options are"));

  // Two calls build two distinct but equal types.
  const vemo_core::RecordTypePtr again =
      create_simple_model(List{"Person", "Company"}, triples, RelationshipTypeFormat::TUPLE);
  EXPECT_NE(again, tuples);
  EXPECT_EQ(vemo_core::to_json_schema(*again), vemo_core::to_json_schema(*tuples));
  // The tuple format needs a list.
  EXPECT_THROW(create_simple_model(Value(), Value(), RelationshipTypeFormat::TUPLE), vemo_core::TypeError);
}

TEST(OptionalEnumField, DefaultsAndPassThrough) {
  EXPECT_EQ(optional_enum_field(List{"A"}).description, ". Available options are ['A']");
  // With neither description nor values, the text is just the guidance for the default input type,
  // nodes.
  EXPECT_EQ(optional_enum_field().description, _get_additional_info(InputType::NODE));
  // `further` supplies name and kind, while the function itself sets the description and marks the
  // field as required.
  const vemo_core::FieldSpec field = optional_enum_field(Value(), "Key.", InputType::PROPERTY, std::nullopt,
                                                         {.name = "k", .kind = vemo_core::FieldKind::Str});
  EXPECT_EQ(field.name, "k");
  EXPECT_TRUE(field.required);
  EXPECT_EQ(field.description, "Key.");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([] { optional_enum_field(Value(), "", "edge"); }),
            "Invalid input type: edge");
}

}  // namespace
}  // namespace vemo_ruva::graph_transformer
