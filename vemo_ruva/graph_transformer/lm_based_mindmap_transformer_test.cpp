// The mind map exists only in builds with the tolerant JSON reader.
#ifdef VEMO_WITH_JSON_REPAIR

#include "vemo_ruva/graph_transformer/lm_based_mindmap_transformer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/schema.hpp"
#include "vemo_inference/testing/lm_invoker_builder_spy.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"
#include "vemo_ruva/graph_transformer/constant.hpp"
#include "vemo_ruva/graph_transformer/utils.hpp"

namespace vemo_ruva::graph_transformer {
namespace {

using vemo_core::Chunk;
using vemo_core::ChunkPtr;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::Tuple;
using vemo_core::Value;
using vemo_inference::MessageRole;
using vemo_inference::testing::LMInvokerBuilderSpy;
using vemo_inference::testing::Scripted;
using vemo_inference::testing::ScriptedLMInvoker;
using vemo_testing::message_of;

// The mind-map class logs under the base transformer's name, so captures listen there; the
// root-type and root-completion messages expected below arrive on it.
constexpr const char* LOGGER = "vemo_ruva.graph_transformer.lm_based_graph_transformer";
// The error text is appended to this prefix as it stands, which is why the trailing space belongs
// to the constant and exact comparisons can use FAILED + error.
constexpr const char* FAILED = "Failed to generate missing root node. Continuing with original graph document. Error: ";

// The script can stay empty and be extended later with push(). Passing false for `structured`
// plays a model without structured output.
std::shared_ptr<ScriptedLMInvoker> scripted(std::vector<Scripted> script = {}, bool structured = true) {
  return std::make_shared<ScriptedLMInvoker>(std::move(script), structured);
}

ChunkPtr chunk(std::string text) { return std::make_shared<Chunk>(std::move(text)); }

Node node(std::string id, std::string type = "MainIdea") { return {.id = std::move(id), .type = std::move(type)}; }

// A document of `nodes` and of relationships given as (source id, target id, type), the ends looked up by id (an id
// that no node carries becomes a bare node).
GraphDocument document(std::vector<Node> nodes, std::vector<std::vector<std::string>> edges = {},
                       ChunkPtr source = chunk("A text about a person.")) {
  // Returns a copy of the first node with the id, so a relationship end carries the same type as
  // the listed node. Ids are matched exactly; with duplicates in the list, the earlier one wins.
  const auto end = [&](const std::string& id) {
    for (const Node& n : nodes) {
      if (n.id == id) return n;
    }
    // The fallback lets a test draw a relationship through an id missing from the node list, as
    // "ghost" does in the pruning test.
    return node(id, "Unknown");
  };
  // `nodes` is copied here, not moved, because `end` holds a reference to it and still searches it
  // in the loop below.
  GraphDocument doc{.nodes = nodes, .relationships = {}, .source = std::move(source)};
  // An edge must have at least three strings: the indexing is unchecked.
  for (const auto& e : edges) doc.relationships.push_back({.source = end(e[0]), .target = end(e[1]), .type = e[2]});
  return doc;
}

std::vector<std::string> ids(const GraphDocument& doc) {
  std::vector<std::string> out;
  for (const Node& n : doc.nodes) out.push_back(n.id);
  return out;
}

// Renders a relationship as one string, for example "B -H-> X", so that order, direction and
// duplicates can be compared in one vector. Types and properties of the ends are left out.
std::vector<std::string> edges(const GraphDocument& doc) {
  std::vector<std::string> out;
  for (const Relationship& r : doc.relationships) out.push_back(r.source.id + " -" + r.type + "-> " + r.target.id);
  return out;
}

// Both arguments are ready JSON fragments, joined with ", " by the caller; an empty string gives
// an empty list, not a missing member.
std::string reply(const std::string& nodes, const std::string& relationships) {
  return R"({"nodes": [)" + nodes + R"(], "relationships": [)" + relationships + "]}";
}

// The values are pasted in without JSON escaping, so an id must not contain quotes or backslashes.
std::string reply_node(const std::string& id, const std::string& type = "CentralTheme") {
  return R"({"id": ")" + id + R"(", "type": ")" + type + R"("})";
}

// The end types are fixed whatever ids are passed, so a test that cares about the type of an
// integrated target must look at the document's node, not at this text.
std::string reply_edge(const std::string& source, const std::string& target, const std::string& type) {
  return R"({"source_node_id": ")" + source + R"(", "source_node_type": "CentralTheme", "target_node_id": ")" + target +
         R"(", "target_node_type": "MainIdea", "type": ")" + type + R"("})";
}

// The root request's system prompt as the LM should see it.
std::string root_system(const std::string& root_node_type, const std::string& relationship_type) {
  // Going through the real builder makes the expected text undouble the template's braces just as
  // the request does. The user template plays no part in format_system.
  const vemo_inference::PromptBuilder builder(std::string(MINDMAP_DEFAULT_ROOT_NODE_PROMPT), "Input: {input}");
  return builder.format_system({{"root_node_type", root_node_type}, {"relationship_type", relationship_type}});
}

// Counts matches that do not overlap, as the search resumes behind the whole piece: "{{{{" holds
// "{{" twice, not three times. The piece must not be empty, or the position would stop advancing
// and the loop would not end.
std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(piece); pos != std::string_view::npos; pos = text.find(piece, pos + piece.size())) {
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------------------------
// Prompts

TEST(MindMapPrompts, RootNodePromptFillsTypesAndKeepsLiteralBraces) {
  const std::string_view prompt = MINDMAP_DEFAULT_ROOT_NODE_PROMPT;
  // The counts are taken on the raw template, so an added or lost placeholder shows up here even
  // if the filled text still reads well.
  EXPECT_EQ(count_of(prompt, "{root_node_type}"), 6u);
  EXPECT_EQ(count_of(prompt, "{relationship_type}"), 3u);
  // Newline and the printable range from space to tilde are allowed; a tab, a carriage return or
  // any non-ASCII byte fails.
  EXPECT_TRUE(std::all_of(prompt.begin(), prompt.end(), [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); }));
  EXPECT_THAT(std::string(prompt),
              testing::StartsWith("You are a mind map fixer that generates the missing root node and relationships "
                                  "for a mind map.\n\nYour task is to analyze a mind map structure and generate:\n"));
  EXPECT_THAT(std::string(prompt),
              testing::EndsWith("}}\n\nReturn only the complete JSON structure with no additional text or "
                                "explanation."));

  const vemo_inference::PromptBuilder builder(std::string(prompt), "Input: {input}");
  // The JSON sample's braces must be doubled to be read as literal text. A single unescaped brace
  // pair around a word would turn up here as an extra key, or break the parsing of the template.
  EXPECT_EQ(builder.prompt_key_set(), (std::set<std::string>{"input", "relationship_type", "root_node_type"}));
  const std::string system =
      builder.format_system({{"root_node_type", "CentralTheme"}, {"relationship_type", "HAS_MAIN_IDEA"}});
  EXPECT_THAT(system, testing::HasSubstr("- Create a root node with type \"CentralTheme\" that represents"));
  // A literal {} in the filled text comes from a doubled pair in the template, so this also checks
  // that empty braces survive the filling.
  EXPECT_THAT(system, testing::HasSubstr("(can be empty {})"));
  EXPECT_THAT(system, testing::HasSubstr(R"({"source_node_id": "Orla Veskin", "source_node_type": "CentralTheme", )"));
  EXPECT_EQ(count_of(system, R"("type": "HAS_MAIN_IDEA"})"), 3u);
  // A leftover doubled brace would show the model sample JSON that does not parse.
  EXPECT_EQ(system.find("{{"), std::string::npos);
}

TEST(MindMapPrompts, TransformerPromptHasNoPlaceholderAndSixExamples) {
  const std::string_view prompt = MINDMAP_DEFAULT_TRANSFORMER_PROMPT;
  // Lines are newlines plus one because the text does not end in a newline, which the next check
  // secures: 79 newlines make 80 lines.
  EXPECT_EQ(count_of(prompt, "\n") + 1, 80u);
  EXPECT_NE(prompt.back(), '\n');
  // Equal counts of opening and closing pairs show that the doubled braces balance; the count does
  // not overlap, so four braces in a row are two pairs.
  EXPECT_EQ(count_of(prompt, "{{"), 68u);
  EXPECT_EQ(count_of(prompt, "}}"), 68u);
  for (int i = 1; i <= 6; ++i) EXPECT_NE(prompt.find("- Example " + std::to_string(i) + " ("), std::string::npos);
  // The doubled backslash in this literal means the prompt holds a backslash followed by the
  // letter n, not a line break, so the bullet example stays on one line. The bullets also make
  // this prompt non-ASCII, unlike the root prompt.
  EXPECT_NE(prompt.find("- **Bullet lists**: '• Design\\n• Development\\n• Testing'"), std::string::npos);

  const vemo_inference::PromptBuilder builder(std::string(prompt), "Input: {input}");
  // With `input` from the user template as the sole key, the system prompt can be filled from an
  // empty map, as happens on the next line.
  EXPECT_EQ(builder.prompt_key_set(), (std::set<std::string>{"input"}));
  const std::string system = builder.format_system({});
  EXPECT_EQ(system.find("{{"), std::string::npos);
  // Each example reply is one line of JSON with exactly one central theme.
  std::size_t examples = 0;
  // The newline in the search text ties a match to the start of a line, so a JSON fragment in the
  // middle of a sentence is not taken for an example reply.
  for (std::size_t pos = system.find("\n{\"nodes\""); pos != std::string::npos;
       pos = system.find("\n{\"nodes\"", pos + 1)) {
    // Skips the matched newline and stops before the next one: a match at 100 with the next
    // newline at 180 gives 79 characters starting at 101. On the last line find returns npos, and
    // substr cuts the huge length at the end of the text.
    const std::string line = system.substr(pos + 1, system.find('\n', pos + 1) - pos - 1);
    const Value parsed = vemo_core::parse_json(line);
    std::size_t themes = 0;
    // Held by name so that the value lives as long as the loop that walks its list.
    const Value nodes = parsed["nodes"];
    for (const Value& n : nodes.as_list()) themes += n["type"] == Value("CentralTheme") ? 1 : 0;
    EXPECT_EQ(themes, 1u) << line;
    ++examples;
  }
  EXPECT_EQ(examples, 6u);
}

// ---------------------------------------------------------------------------------------------------------------
// Construction

TEST(MindMapConstruction, MindMapDefaultsReplaceWhatIsNotGiven) {
  // The capture has to exist before the transformer is built, because the messages under test come
  // from the constructor.
  vemo_testing::LogCapture log{LOGGER};
  const auto invoker = scripted();
  // Each optional input is given in its empty form, not left out, to show that an empty list and
  // an empty root type fall back like absent ones.
  LMBasedMindMapTransformer mindmap(
      {.lm_invoker = invoker, .allowed_nodes = {}, .allowed_relationships = List{}, .root_node_type = ""});
  EXPECT_EQ(mindmap.allowed_nodes, MINDMAP_DEFAULT_ALLOWED_NODES());
  EXPECT_EQ(mindmap.allowed_relationships, Value(MINDMAP_DEFAULT_ALLOWED_RELATIONSHIPS()));
  // The default relationships are triples, so the format is worked out as TUPLE although the
  // caller passed an empty list.
  EXPECT_EQ(mindmap._relationship_type, RelationshipTypeFormat::TUPLE);
  EXPECT_EQ(mindmap.root_node_type, "CentralTheme");
  EXPECT_EQ(mindmap.prompt_builder->system_template(), MINDMAP_DEFAULT_TRANSFORMER_PROMPT);
  EXPECT_EQ(mindmap.prompt_builder->user_template(), "Input: {input}");
  EXPECT_TRUE(mindmap.strict_mode);
  EXPECT_TRUE(mindmap.use_structured_output);
  ASSERT_NE(mindmap._response_schema, nullptr);
  // The constructor also hands the schema to the invoker; otherwise the model would not be held to
  // the structure the transformer expects to read.
  EXPECT_EQ(invoker->response_schema(), mindmap._response_schema);
  // The whole log is compared: falling back on the node types, the relationships and the prompt is
  // silent, and the root type alone is announced.
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Root node type not specified, using default root node type: CentralTheme"});

  log.clear();
  const auto own = std::make_shared<vemo_inference::PromptBuilder>("S", "U {input}");
  LMBasedMindMapTransformer sub({.lm_invoker = scripted(), .root_node_type = "SubIdea", .prompt_builder = own});
  EXPECT_EQ(sub.root_node_type, "SubIdea");
  // Compares pointers, so the caller's builder itself is kept, not a copy or the default prompt.
  EXPECT_EQ(sub.prompt_builder, own);
  EXPECT_TRUE(log.messages().empty());

  // A model without structured output: the base's fall-back, and text replies from then on.
  LMBasedMindMapTransformer text({.lm_invoker = scripted({}, false)});
  // Structured output was left at its default of true; the flag turns false because this invoker
  // was created without support for it.
  EXPECT_FALSE(text.use_structured_output);
  EXPECT_EQ(log.messages(LogLevel::WARNING).size(), 1u);
}

TEST(MindMapConstruction, TheRootTypeMustBeAnAllowedNodeTypeExactly) {
  vemo_testing::LogCapture log{LOGGER};
  // Construction compares the root type exactly, while merging and pruning ignore letter case. A
  // root type that differs from an allowed one by case alone is therefore refused here.
  EXPECT_EQ(message_of<vemo_core::ValueError>(
                [] { LMBasedMindMapTransformer({.lm_invoker = scripted(), .root_node_type = "centraltheme"}); }),
            "Root node type centraltheme is not in allowed nodes ['CentralTheme', 'MainIdea', 'SubIdea']");

  // The base's checks come first, before the default root type is even announced.
  log.clear();
  // Only node types are given, so the default triples stay in force. They name mind-map types
  // missing from the list with Person, which makes the base reject the relationships.
  EXPECT_THAT(message_of<vemo_core::ValueError>(
                  [] { LMBasedMindMapTransformer({.lm_invoker = scripted(), .allowed_nodes = {"Person"}}); }),
              testing::StartsWith("`allowed_relationships` must be list of strings or a list of 3-item tuples."));
  // An invoker and a model id exclude each other; giving both is refused like any other bad
  // combination, before mind-map checks run.
  EXPECT_EQ(message_of<vemo_core::ValueError>(
                [] { LMBasedMindMapTransformer({.lm_invoker = scripted(), .model_id = "google/m"}); }),
            "Provide one of lm_invoker or model_id");
  EXPECT_TRUE(log.messages().empty());

  // Stands in for the step that builds an invoker from a model id, and records it. It must be
  // alive while the constructor runs.
  LMInvokerBuilderSpy spy;
  EXPECT_EQ(
      message_of<vemo_core::ValueError>([] {
        // Plain relationship names refer to no node types, so they pass the base's check with
        // custom nodes, and the default root type is what fails.
        LMBasedMindMapTransformer(
            {.model_id = "google/m", .allowed_nodes = {"Person", "Place"}, .allowed_relationships = List{"LIVES_IN"}});
      }),
      "Root node type CentralTheme is not in allowed nodes ['Person', 'Place']");
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Root node type not specified, using default root node type: CentralTheme"});
  EXPECT_EQ(spy.calls().size(), 1u);  // the invoker was built before the root type was judged
}

// ---------------------------------------------------------------------------------------------------------------
// Root completion

class RootCompletion : public testing::Test {
 protected:
  // Tests may replace this member, but must do so before calling transformer(), which hands over
  // whatever invoker is current.
  std::shared_ptr<ScriptedLMInvoker> invoker = scripted();
  vemo_testing::LogCapture log{LOGGER};

  // Puts the fixture's invoker into the parameters, overriding one set by the test, and clears the
  // log after construction so that the root-type notice does not mix with the messages of root
  // completion.
  std::unique_ptr<LMBasedMindMapTransformer> transformer(MindMapTransformerParams params = {}) {
    params.lm_invoker = invoker;
    auto made = std::make_unique<LMBasedMindMapTransformer>(std::move(params));
    log.clear();
    return made;
  }
};

TEST_F(RootCompletion, ADocumentWithARootIsLeftAloneAndTheTypeIsComparedExactly) {
  const auto owner = transformer();
  LMBasedMindMapTransformer& mindmap = *owner;
  const GraphDocument rooted = document({node("Topic", "CentralTheme"), node("Idea")}, {{"Topic", "Idea", "X"}});
  EXPECT_EQ(vemo_testing::run(mindmap._generate_missing_root_node(rooted)), rooted);
  // The script is empty at this point, so the early return is what keeps the invoker from being
  // asked for a reply it does not have.
  EXPECT_EQ(invoker->call_count(), 0u);
  EXPECT_TRUE(log.messages().empty());

  invoker->push(Scripted::reply(reply(reply_node("New"), "")));
  // Root completion treats this type as no root, although merging would accept it. In a full
  // conversion both New and Topic would then be roots without connections, with keys (0, 0) and
  // (0, -1), and New would win by position.
  const GraphDocument lower = document({node("Topic", "centraltheme")});
  EXPECT_EQ(ids(vemo_testing::run(mindmap._generate_missing_root_node(lower))),
            (std::vector<std::string>{"New", "Topic"}));
  EXPECT_EQ(invoker->call_count(), 1u);
}

TEST_F(RootCompletion, TheRequestCarriesTheWholeDocumentAsAsciiJson) {
  const auto owner = transformer();
  LMBasedMindMapTransformer& mindmap = *owner;
  invoker->push(Scripted::reply(reply(reply_node("Root"), "")));
  GraphDocument doc = document({node("Café", "MainIdea"), node("Детали", "SubIdea")}, {{"Café", "Детали", "HAS"}},
                               chunk(std::string(120, 'x')));
  // Copies of a node share their property dictionary: the entries set here through the node list
  // also appear under the relationship's source in the expected request below.
  doc.nodes[0].properties.set("year", 2024);
  doc.nodes[0].properties.set("open", true);
  doc.nodes[0].properties.set("note", Value());
  // This character lies beyond the 16-bit range, so ASCII JSON needs a surrogate pair: 0x1F600
  // minus 0x10000 is 0xF600, whose upper ten bits give d83d and lower ten de00. The tab checks the
  // short escape.
  doc.nodes[0].properties.set("emoji", "\U0001F600\t");
  const GraphDocument given = doc;
  vemo_testing::run(mindmap._generate_missing_root_node(doc));

  ASSERT_EQ(invoker->call_count(), 1u);
  const auto call = invoker->calls()[0];
  EXPECT_EQ(call.text(MessageRole::SYSTEM), root_system("CentralTheme", "HAS_MAIN_IDEA"));
  // In this raw string the escapes are plain characters, as the model receives them. Relationships
  // repeat both end nodes in full, the members keep a fixed order, and the source chunk is not
  // part of the request.
  EXPECT_EQ(call.text(), R"(Input: {
  "nodes": [
    {
      "id": "Caf\u00e9",
      "type": "MainIdea",
      "properties": {
        "year": 2024,
        "open": true,
        "note": null,
        "emoji": "\ud83d\ude00\t"
      }
    },
    {
      "id": "\u0414\u0435\u0442\u0430\u043b\u0438",
      "type": "SubIdea",
      "properties": {}
    }
  ],
  "relationships": [
    {
      "source": {
        "id": "Caf\u00e9",
        "type": "MainIdea",
        "properties": {
          "year": 2024,
          "open": true,
          "note": null,
          "emoji": "\ud83d\ude00\t"
        }
      },
      "target": {
        "id": "\u0414\u0435\u0442\u0430\u043b\u0438",
        "type": "SubIdea",
        "properties": {}
      },
      "type": "HAS",
      "properties": {}
    }
  ]
})");
  EXPECT_EQ(doc, given);
  // The chunk has 120 characters, and the message shows the first 100 followed by dots, so a long
  // text does not flood the log.
  EXPECT_EQ(log.messages(LogLevel::INFO),
            std::vector<std::string>{"Generating missing root node for graph document chunk: " + std::string(100, 'x') +
                                     "..."});
}

TEST_F(RootCompletion, ThePromptNamesTheRelationshipTypeThatLeavesTheRoot) {
  struct Case {
    const char* what;
    MindMapTransformerParams params;
    const char* expected;
  };
  // The type comes from the first triple whose source is the root type. With root Topic, the
  // triple A is skipped because Topic is its target, and B comes before C. Plain names have no
  // source to match, so HAS_MAIN_IDEA is used even though that list does not contain it. The array
  // is not const because the parameters are moved out.
  Case cases[] = {
      {"default triples", {}, "HAS_MAIN_IDEA"},
      {"default triples from MainIdea", {.root_node_type = "MainIdea"}, "HAS_SUB_IDEA"},
      {"plain types", {.allowed_relationships = List{"HAS_SUB_IDEA", "RELATES"}}, "HAS_MAIN_IDEA"},
      {"first matching triple",
       {.allowed_nodes = {"Topic", "Point"},
        .allowed_relationships =
            List{Tuple{"Point", "A", "Topic"}, Tuple{"Topic", "B", "Point"}, Tuple{"Topic", "C", "Point"}},
        .root_node_type = "Topic"},
       "B"},
  };
  for (Case& c : cases) {
    // A fresh invoker per case makes calls()[0] this case's request. It has to be assigned before
    // transformer() is called.
    invoker = scripted({Scripted::reply(reply(reply_node("R"), ""))});
    const auto owner = transformer(std::move(c.params));
    LMBasedMindMapTransformer& mindmap = *owner;
    // The type Nothing is no case's root type, so a root request is made each time.
    vemo_testing::run(mindmap._generate_missing_root_node(document({node("Lonely", "Nothing")})));
    // A fatal check, since the next line reads the first recorded call.
    ASSERT_EQ(invoker->call_count(), 1u) << c.what;
    EXPECT_EQ(invoker->calls()[0].text(MessageRole::SYSTEM), root_system(mindmap.root_node_type, c.expected)) << c.what;
  }
}

TEST_F(RootCompletion, IntegratesTheFirstReplyNodeAndItsEdgesToExistingNodes) {
  const auto owner = transformer();
  LMBasedMindMapTransformer& mindmap = *owner;
  const GraphDocument doc =
      document({node("Alpha"), node("Beta"), node("Gamma", "SubIdea")}, {{"Alpha", "Gamma", "HAS_SUB_IDEA"}});
  // Of six reply edges three survive. Targets are matched exactly against the document's ids:
  // "alpha" differs in case, "Second" is a reply node that is not taken over, and the root's own
  // id is not an existing node. The reply's source is ignored, so the edge from Beta to Beta
  // becomes one from the root to Beta.
  invoker->push(Scripted::reply(
      reply(reply_node("orla veskin") + ", " + reply_node("Second"),
            reply_edge("orla veskin", "Alpha", "HAS_MAIN_IDEA") + ", " + reply_edge("Beta", "Beta", "has main idea") +
                ", " + reply_edge("x", "alpha", "DROPPED") + ", " + reply_edge("x", "Second", "DROPPED") + ", " +
                reply_edge("x", "orla veskin", "DROPPED") + ", " + reply_edge("x", "Alpha", "AGAIN"))));
  const GraphDocument out = vemo_testing::run(mindmap._generate_missing_root_node(doc));
  EXPECT_EQ(out.nodes[0], (Node{.id = "orla veskin", .type = "CentralTheme"}));
  EXPECT_EQ(ids(out), (std::vector<std::string>{"orla veskin", "Alpha", "Beta", "Gamma"}));
  // The reply's edges keep their order and come before the document's own. Two edges to Alpha
  // remain, since integration does not remove duplicates, and the relationship type is taken over
  // unnormalised.
  EXPECT_EQ(edges(out),
            (std::vector<std::string>{"orla veskin -HAS_MAIN_IDEA-> Alpha", "orla veskin -has main idea-> Beta",
                                      "orla veskin -AGAIN-> Alpha", "Alpha -HAS_SUB_IDEA-> Gamma"}));
  // The target is the document's node, not one built from the id and type in the reply, so its
  // properties stay attached.
  EXPECT_EQ(out.relationships[0].target, doc.nodes[0]);
  EXPECT_EQ(out.source, doc.source);

  // An empty document gets the root alone; a reply root of another type is added as it is.
  invoker->push(Scripted::reply(reply(reply_node("Theme", "Other"), reply_edge("Theme", "Theme", "SELF"))));
  const GraphDocument empty = document({});
  const GraphDocument rooted = vemo_testing::run(mindmap._generate_missing_root_node(empty));
  EXPECT_EQ(rooted.nodes, (std::vector<Node>{{.id = "Theme", .type = "Other"}}));
  // With no nodes in the document there is no existing id to match, so the reply's edge to its own
  // root is dropped.
  EXPECT_TRUE(rooted.relationships.empty());
  EXPECT_EQ(rooted.source, empty.source);
  // Index 1 is the second request on the same invoker. Empty lists are written as [] on one line
  // despite the indentation.
  EXPECT_THAT(invoker->calls()[1].text(), testing::EndsWith("{\n  \"nodes\": [],\n  \"relationships\": []\n}"));
}

TEST_F(RootCompletion, ReadsTextStructuredAndMappingReplies) {
  const auto owner = transformer();
  LMBasedMindMapTransformer& mindmap = *owner;
  // The one reply content that the forms below carry, so the same parsed result can be expected of
  // them.
  const Dict mapping{{"nodes", List{Dict{{"id", "R"}, {"type", "CentralTheme"}}}}, {"relationships", List{}}};
  const Value graph_record = vemo_core::Record::from_value(GraphResponse::record_type(), mapping);
  // A foreign record type with members of the same names: parsing must go by the member names, not
  // insist on the graph response type.
  const auto other_type = vemo_core::RecordType::define(
      "Other", {{.name = "nodes", .kind = vemo_core::FieldKind::List}, {.name = "relationships"}});
  const Value other_record = vemo_core::Record::from_value(other_type, mapping);
  const Value enum_record = vemo_core::Record::from_value(create_simple_model(Value(List{"CentralTheme"})), mapping);
  // Builds an output with a structured part and a text, to show which of the two is read.
  const auto output = [](Value structured, std::string text = "") {
    return Value(std::make_shared<vemo_inference::LMOutput>(std::move(text), std::move(structured)));
  };
  // The first reply needs the tolerant reader: prose around a fenced block, single quotes and a
  // trailing comma. In the next two the structured part is an empty dictionary or null, so the
  // text is read instead. The others carry a structured part with content and an empty text.
  const Value replies[] = {
      Value("Here you are:\n```json\n{'nodes': [{'id': 'R', 'type': 'CentralTheme'}], 'relationships': [],}\n```"),
      output(Dict{}, reply(reply_node("R"), "")),
      output(Value(), reply(reply_node("R"), "")),
      output(graph_record),
      output(enum_record),
      output(other_record),
      output(mapping),
  };
  for (const Value& r : replies) {
    const GraphResponse parsed = mindmap._parse_response(r);
    // `nodes` is optional, so it must be known to hold a value before it is dereferenced below.
    ASSERT_TRUE(parsed.nodes) << vemo_core::repr(r);
    EXPECT_EQ(*parsed.nodes, (std::vector<SimpleNode>{{.id = "R", .type = "CentralTheme"}})) << vemo_core::repr(r);
  }
}

TEST_F(RootCompletion, UnusableRepliesLeaveTheDocumentWithAWarning) {
  // The expected error is left empty where the wording comes from the JSON reading or validation,
  // so these cases check the prefix alone.
  struct Case {
    const char* what;
    Scripted scripted;
    std::string error;  // empty: any text
  };
  const auto output = [](Value structured) {
    return Value(std::make_shared<vemo_inference::LMOutput>("", std::move(structured)));
  };
  // Validation covers the whole reply: a usable node does not help when `relationships` is
  // missing, though a null there is accepted further down. The KeyError case expects quotes
  // because such an error prints its key in quoted form. The last two fail in the call itself,
  // before there is a reply.
  Case cases[] = {
      {"no nodes", Scripted::reply(reply("", "")), "No nodes found in root data"},
      {"null nodes", Scripted::reply(R"({"nodes": null, "relationships": []})"), "No nodes found in root data"},
      {"missing member", Scripted::reply(R"({"nodes": [{"id": "R", "type": "T"}]})"), ""},
      {"ill-formed node", Scripted::reply(reply(R"({"id": "R"})", "")), ""},
      {"no JSON at all", Scripted::reply("I cannot help with that."), ""},
      {"a JSON array", Scripted::reply("[1, 2]"), ""},
      {"structured list", Scripted::reply(output(List{1})), "Unexpected structured output type: <class 'list'>"},
      {"neither text nor output", Scripted::reply(Value(42)), "Unexpected LM Invoker response type: <class 'int'>"},
      {"key error in the call", Scripted::raise(vemo_core::KeyError(Value("input"))), "'input'"},
      {"value error in the call", Scripted::raise(vemo_core::ValueError("bad")), "bad"},
  };
  const auto owner = transformer();
  LMBasedMindMapTransformer& mindmap = *owner;
  const GraphDocument doc = document({node("Alpha")});
  for (Case& c : cases) {
    invoker->push(c.scripted);
    // Clears the previous case's warning, so the count of one below belongs to this case.
    log.clear();
    EXPECT_EQ(vemo_testing::run(mindmap._generate_missing_root_node(doc)), doc) << c.what;
    const std::vector<std::string> warnings = log.messages(LogLevel::WARNING);
    // Filtered to warnings because the notice about generating a root is logged at INFO before the
    // call.
    ASSERT_EQ(warnings.size(), 1u) << c.what;
    EXPECT_THAT(warnings[0], testing::StartsWith(FAILED)) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(warnings[0], FAILED + c.error) << c.what;
    }
  }

  // A null relationship list is read as none.
  invoker->push(Scripted::reply(R"({"nodes": [{"id": "R", "type": "CentralTheme"}], "relationships": null})"));
  // The new root stands in front of the document's node, with no edge between them.
  EXPECT_EQ(ids(vemo_testing::run(mindmap._generate_missing_root_node(doc))), (std::vector<std::string>{"R", "Alpha"}));

  // Other errors are not the reply's fault: they fail the call.
  invoker->push(Scripted::raise(vemo_core::ConnectionError("down")));
  // Absorption is limited to value and key errors, so a lost connection reaches the caller instead
  // of passing as a document without a root.
  EXPECT_EQ(
      message_of<vemo_core::ConnectionError>([&] { vemo_testing::run(mindmap._generate_missing_root_node(doc)); }),
      "down");
}

// A rootless document without a source chunk cannot be logged: that is no reply failure, so it is not absorbed and
// no request is made. A document with a root needs no source.
TEST_F(RootCompletion, ARootlessDocumentWithoutASourceFailsBeforeTheRequest) {
  const auto owner = transformer();
  LMBasedMindMapTransformer& mindmap = *owner;
  // The null source is passed explicitly because the helper would otherwise supply a chunk.
  EXPECT_EQ(message_of<vemo_core::AttributeError>([&] {
              vemo_testing::run(mindmap._generate_missing_root_node(document({node("Alpha")}, {}, nullptr)));
            }),
            "'NoneType' object has no attribute 'content'");
  // The log message reads the chunk's text ahead of the LM call, so the failure costs no request.
  EXPECT_EQ(invoker->call_count(), 0u);
  EXPECT_TRUE(log.messages().empty());
  const GraphDocument rooted = document({node("Topic", "CentralTheme")}, {}, nullptr);
  // The root check returns before the source is read.
  EXPECT_EQ(vemo_testing::run(mindmap._generate_missing_root_node(rooted)), rooted);
}

// ---------------------------------------------------------------------------------------------------------------
// Merging and pruning

class MergeAndPrune : public testing::Test {
 protected:
  // Members are built before this body runs, so it removes the root-type notice logged by the
  // transformer's constructor.
  MergeAndPrune() { log.clear(); }

  // Declared before the transformer because members are initialised in this order, and the capture
  // must already be listening when the constructor logs.
  vemo_testing::LogCapture log{LOGGER};
  LMBasedMindMapTransformer mindmap{{.lm_invoker = scripted()}};
};

TEST_F(MergeAndPrune, MergingFoldsRootsIntoTheBestConnectedOne) {
  struct Case {
    const char* what;
    GraphDocument doc;
    std::vector<std::string> node_ids;
    std::vector<std::string> edges;
  };
  // In the first case A has 2 links and B has 3, so A -> X becomes B -> X, while A -> B turns into
  // a loop on B and goes. In the second both roots have 1 link, giving keys (1, 0) for Z and (1,
  // -1) for A: Z wins by position, not by name. A counts as a root despite its lower case.
  Case cases[] = {
      {"B has more links and takes over A's",
       document({node("A", "CentralTheme"), node("B", "CentralTheme"), node("X"), node("Y"), node("Z")},
                {{"A", "X", "H"}, {"A", "B", "H"}, {"B", "Y", "H"}, {"Z", "B", "H"}}),
       {"B", "X", "Y", "Z"},
       {"B -H-> X", "B -H-> Y", "Z -H-> B"}},
      {"equal counts: the first listed wins; other loops go too",
       document({node("Z", "CentralTheme"), node("A", "centraltheme"), node("M"), node("N")},
                {{"Z", "M", "H"}, {"A", "N", "H"}, {"M", "M", "LOOP"}}),
       {"Z", "M", "N"},
       {"Z -H-> M", "Z -H-> N"}},
      {"a non-root node with a losing id goes; duplicates stay",
       document({node("W", "CENTRALTHEME"), node("L", "CentralTheme"), node("K", "CentralTheme"), node("L"), node("X")},
                {{"W", "X", "H"}, {"W", "L", "H"}, {"W", "K", "H"}, {"L", "X", "H"}, {"K", "X", "H"}}),
       {"W", "X"},
       {"W -H-> X", "W -H-> X", "W -H-> X"}},
      {"a root's own loop counts once",
       document({node("A", "CentralTheme"), node("B", "CentralTheme"), node("X"), node("Y"), node("Z")},
                {{"A", "A", "LOOP"}, {"A", "X", "H"}, {"B", "X", "H"}, {"B", "Y", "H"}, {"B", "Z", "H"}}),
       {"B", "X", "Y", "Z"},
       {"B -H-> X", "B -H-> X", "B -H-> Y", "B -H-> Z"}},
  };
  // In the third case W has 3 links against 2 for L and K. Their edges to X are re-drawn, leaving
  // three equal ones, and W's edges to them become loops. In the fourth, A's loop and its edge to
  // X make 2 against B's 3; counting the loop at both ends would give 3 each and let A win as the
  // first listed.
  for (const Case& c : cases) {
    const GraphDocument merged = mindmap._merge_root_nodes(c.doc);
    EXPECT_EQ(ids(merged), c.node_ids) << c.what;
    EXPECT_EQ(edges(merged), c.edges) << c.what;
    EXPECT_EQ(merged.source, c.doc.source) << c.what;
  }

  // No root or one root: the document as it is, loops and duplicates included.
  const GraphDocument one =
      document({node("A", "CentralTheme"), node("X")}, {{"A", "X", "H"}, {"A", "X", "H"}, {"X", "X", "LOOP"}});
  // Loops and duplicates survive because the cleaning is part of folding several roots together
  // and does not run for a single one.
  EXPECT_EQ(mindmap._merge_root_nodes(one), one);
  const GraphDocument none = document({node("X")}, {{"X", "X", "LOOP"}});
  EXPECT_EQ(mindmap._merge_root_nodes(none), none);
}

TEST_F(MergeAndPrune, SelectionKeyRanksByConnectionsThenPosition) {
  // A is listed twice to show how repeated nodes are placed; the counts are given per id, so both
  // entries share one.
  const std::vector<Node> roots{node("A", "CentralTheme"), node("B", "CentralTheme"), node("A", "CentralTheme")};
  const std::unordered_map<std::string, std::int64_t> counts{{"A", 2}, {"B", 3}};
  EXPECT_EQ(mindmap._get_root_node_selection_key(roots[0], roots, counts),
            (std::pair<std::int64_t, std::int64_t>{2, 0}));
  // B is at position 1, negated to -1 so that an earlier place ranks higher. Connections are
  // compared first: (3, -1) beats A's (2, 0).
  EXPECT_EQ(mindmap._get_root_node_selection_key(roots[1], roots, counts),
            (std::pair<std::int64_t, std::int64_t>{3, -1}));
  // An identical record ranks at its first position.
  EXPECT_EQ(mindmap._get_root_node_selection_key(roots[2], roots, counts),
            (std::pair<std::int64_t, std::int64_t>{2, 0}));
}

TEST_F(MergeAndPrune, PruningKeepsWhatIsReachableFromTheRootInEitherDirection) {
  // Out is reached along an edge and In against one. The id ghost is in no node list, yet it links
  // Out to Via. P and Q are joined to each other but not to the root, and Alone has no edge, so
  // these three go.
  const GraphDocument doc = document(
      {node("Root", "centraltheme"), node("In"), node("Out"), node("Via"), node("Alone"), node("P"), node("Q")},
      {{"Root", "Out", "H"}, {"In", "Root", "H"}, {"Out", "ghost", "H"}, {"ghost", "Via", "H"}, {"P", "Q", "H"}});
  const GraphDocument pruned = mindmap._prune_disconnected_graph(doc);
  // The kept nodes stay in document order, not in the order the search reaches them, and ghost is
  // not added to the list.
  EXPECT_EQ(ids(pruned), (std::vector<std::string>{"Root", "In", "Out", "Via"}));
  // An edge is kept when its ends are reachable, even though ghost is not a listed node.
  EXPECT_EQ(edges(pruned),
            (std::vector<std::string>{"Root -H-> Out", "In -H-> Root", "Out -H-> ghost", "ghost -H-> Via"}));
  EXPECT_EQ(pruned.source, doc.source);

  const GraphDocument connected = document({node("Root", "CentralTheme"), node("X")}, {{"Root", "X", "H"}});
  // With everything reachable the result equals the input in content and order, and nothing is
  // logged.
  EXPECT_EQ(mindmap._prune_disconnected_graph(connected), connected);
  EXPECT_TRUE(log.messages().empty());

  const GraphDocument rootless = document({node("X"), node("Y")}, {{"X", "Y", "H"}});
  const GraphDocument empty = mindmap._prune_disconnected_graph(rootless);
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_TRUE(empty.relationships.empty());
  // The emptied document still carries its chunk, so a caller can tell which text gave no mind
  // map.
  EXPECT_EQ(empty.source, rootless.source);
  EXPECT_EQ(
      log.messages(LogLevel::INFO),
      std::vector<std::string>{"No root node found in graph document during pruning. Returning empty graph document."});
}

// ---------------------------------------------------------------------------------------------------------------
// Conversion

TEST(MindMapConversion, EveryDocumentHangsFromOneRoot) {
  const auto invoker = scripted();
  // Replies are chosen by the request's content instead of a fixed script, because extractions run
  // concurrently and root requests use the same invoker.
  invoker->set_responder([](const vemo_inference::testing::LMCall& call) {
    if (call.text(MessageRole::SYSTEM).starts_with("You are a mind map fixer")) {
      return Scripted::reply(reply(reply_node("Generated"), reply_edge("Generated", "Lone Idea", "HAS_MAIN_IDEA")));
    }
    // Cuts off the fixed part of the user template, which leaves the chunk's text.
    const std::string content = call.text().substr(std::string("Input: ").size());
    if (content == "two themes") {
      return Scripted::reply(reply(
          reply_node("First") + ", " + reply_node("Second") + ", " + reply_node("Idea A", "MainIdea") + ", " +
              reply_node("Idea B", "MainIdea"),
          reply_edge("First", "Idea A", "HAS_MAIN_IDEA") + ", " + reply_edge("Second", "Idea B", "HAS_MAIN_IDEA")));
    }
    // No central theme here, so this is the one document that triggers a root request, whose edge
    // targets the same id, Lone Idea.
    if (content == "no theme") return Scripted::reply(reply(reply_node("Lone Idea", "MainIdea"), ""));
    return Scripted::reply(
        reply(reply_node("Theme") + ", " + reply_node("Kept", "MainIdea") + ", " + reply_node("Stray", "MainIdea"),
              reply_edge("Theme", "Kept", "HAS_MAIN_IDEA")));
  });
  LMBasedMindMapTransformer mindmap({.lm_invoker = invoker});
  const std::vector<ChunkPtr> chunks{chunk("two themes"), chunk("no theme"), chunk("stray idea")};
  const std::vector<GraphDocument> docs = vemo_testing::run(mindmap.convert_to_graph_documents(chunks));
  ASSERT_EQ(docs.size(), 3u);
  // First and Second have one link each, so the keys are (1, 0) and (1, -1): First stays and takes
  // over the edge to Idea B.
  EXPECT_EQ(ids(docs[0]), (std::vector<std::string>{"First", "Idea A", "Idea B"}));
  EXPECT_EQ(edges(docs[0]),
            (std::vector<std::string>{"First -HAS_MAIN_IDEA-> Idea A", "First -HAS_MAIN_IDEA-> Idea B"}));
  EXPECT_EQ(ids(docs[1]), (std::vector<std::string>{"Generated", "Lone Idea"}));
  // Stray is extracted without any edge, so pruning removes it.
  EXPECT_EQ(ids(docs[2]), (std::vector<std::string>{"Theme", "Kept"}));
  // Compares pointers: each result refers to the very chunk at its position in the input.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(docs[i].source, chunks[i]);

  // Three extractions and one root request; every extraction shows the same system prompt, braces undoubled.
  const auto calls = invoker->calls();
  ASSERT_EQ(calls.size(), 4u);
  const std::string system =
      vemo_inference::PromptBuilder(std::string(MINDMAP_DEFAULT_TRANSFORMER_PROMPT), "").format_system({});
  // The root request comes last because root completion starts after the extractions are finished,
  // so indexes 0 to 2 are the extractions.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i].text(MessageRole::SYSTEM), system);
  EXPECT_EQ(calls[1].text(), "Input: no theme");

  // No chunks give no documents, not an error.
  EXPECT_TRUE(vemo_testing::run(mindmap.convert_to_graph_documents({})).empty());
}

TEST(MindMapConversion, AnErrorRootCompletionDoesNotAbsorbFailsTheCall) {
  const auto invoker = scripted();
  // Counts root requests separately from extractions; the responder changes it by reference, so it
  // must outlive the conversion.
  int root_requests = 0;
  // Each of the three extractions returns an idea without a theme, so all three documents would
  // need a root request.
  invoker->set_responder([&](const vemo_inference::testing::LMCall& call) {
    if (!call.text(MessageRole::SYSTEM).starts_with("You are a mind map fixer")) {
      return Scripted::reply(reply(reply_node("Idea", "MainIdea"), ""));
    }
    // The second request fails with an error that is neither a value nor a key error. The first
    // document was already completed by then, but the call throws and its result is not returned.
    if (++root_requests == 2) return Scripted::raise(vemo_core::TimeoutError("slow"));
    return Scripted::reply(reply(reply_node("Root"), ""));
  });
  LMBasedMindMapTransformer mindmap({.lm_invoker = invoker});
  EXPECT_EQ(message_of<vemo_core::TimeoutError>([&] {
              vemo_testing::run(mindmap.convert_to_graph_documents({chunk("a"), chunk("b"), chunk("c")}));
            }),
            "slow");
  EXPECT_EQ(root_requests, 2);  // the third document was never touched
}

}  // namespace
}  // namespace vemo_ruva::graph_transformer

#endif  // VEMO_WITH_JSON_REPAIR
