/*
 * Tests the graph transformer without a real model: a scripted invoker plays back replies, and a
 * spy stands in for the builder that turns a model id into an invoker. The construction tests
 * cover the choice of invoker, the prompt, the schema and the fallback to text. The conversion
 * tests run the coroutines to completion and check filtering, order, concurrency and failure.
 * Several tests check which calls did not happen, so spies and log captures are created before the
 * transformer they observe.
 */
#include "vemo_ruva/graph_transformer/lm_based_graph_transformer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/optional_package.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_inference/schema.hpp"
#include "vemo_inference/testing/lm_invoker_builder_spy.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"
#include "vemo_ruva/graph_transformer/utils.hpp"

namespace vemo_ruva::graph_transformer {
namespace {

using std::chrono::milliseconds;
using vemo_core::Chunk;
using vemo_core::ChunkPtr;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::Tuple;
using vemo_core::Value;
using vemo_inference::testing::LMInvokerBuilderSpy;
using vemo_inference::testing::Scripted;
using vemo_inference::testing::ScriptedLMInvoker;
using vemo_testing::message_of;

constexpr const char* LOGGER = "vemo_ruva.graph_transformer.lm_based_graph_transformer";
// One reply serves several tests. It holds lower-case ids and a type with a space, which come back
// as Alice and WORKS_AT, and an edge to bob, who is not among the nodes.
constexpr const char* ALICE_AT_ACME =
    R"({"nodes": [{"id": "alice", "type": "Person"}, {"id": "acme", "type": "Company"}],
  "relationships": [
    {"source_node_id": "alice", "source_node_type": "Person", "target_node_id": "acme", "target_node_type": "Company",
     "type": "works at"},
    {"source_node_id": "alice", "source_node_type": "Person", "target_node_id": "bob", "target_node_type": "Person",
     "type": "knows"}]})";

// Passing false for structured gives an invoker that refuses a response schema, which triggers the
// fallback.
std::shared_ptr<ScriptedLMInvoker> scripted(std::vector<Scripted> script = {}, bool structured = true) {
  return std::make_shared<ScriptedLMInvoker>(std::move(script), structured);
}

ChunkPtr chunk(const char* text) { return std::make_shared<Chunk>(text); }

TEST(GraphTransformerConstruction, NeedsExactlyOneOfInvokerAndModelId) {
  LMInvokerBuilderSpy spy;
  EXPECT_EQ(message_of<vemo_core::ValueError>([] { LMBasedGraphTransformer({}); }),
            "Provide one of lm_invoker or model_id");
  EXPECT_EQ(message_of<vemo_core::ValueError>(
                [] { LMBasedGraphTransformer({.lm_invoker = scripted(), .model_id = "google/gemini-2.5-flash"}); }),
            "Provide one of lm_invoker or model_id");
  // Both bad inputs were rejected before any attempt to build an invoker.
  EXPECT_TRUE(spy.calls().empty());
  // Presence alone counts: an empty model id reaches the builder.
  LMBasedGraphTransformer transformer({.model_id = ""});
  ASSERT_EQ(spy.calls().size(), 1u);
  EXPECT_EQ(spy.calls()[0].at("model_id"), Value(""));
}

TEST(GraphTransformerConstruction, AttributesFromTheAllowedTypes) {
  const auto invoker = scripted();
  LMBasedGraphTransformer plain({.lm_invoker = invoker});
  EXPECT_TRUE(plain.allowed_nodes.empty());
  // An absent relationship list is stored as an empty list, so later code has no None to handle.
  EXPECT_EQ(plain.allowed_relationships, Value(List{}));
  EXPECT_EQ(plain._relationship_type, std::nullopt);
  EXPECT_EQ(plain._response_schema, nullptr);
  // With structured output off, the caller's invoker is not asked to take a schema.
  EXPECT_TRUE(invoker->schema_requests().empty());
  EXPECT_EQ(plain.lm_invoker, invoker);
  EXPECT_EQ(plain.prompt_builder->system_template(), get_default_prompt()->system_template());

  LMBasedGraphTransformer typed({.lm_invoker = scripted(),
                                 .allowed_nodes = {"Person", "Company"},
                                 .allowed_relationships = List{Tuple{"Person", "WORKS_AT", "Company"}}});
  EXPECT_EQ(typed._relationship_type, RelationshipTypeFormat::TUPLE);
  // The allowed triples are written into the prompt text itself, so the model is told the limits
  // before any filtering happens.
  EXPECT_THAT(typed.prompt_builder->system_template(), testing::HasSubstr("Provided schema is [('Person'"));

  const auto own = std::make_shared<vemo_inference::PromptBuilder>("S", "U {input}");
  // The caller's builder is kept as the same object and replaces the default prompt.
  EXPECT_EQ(LMBasedGraphTransformer({.lm_invoker = scripted(), .prompt_builder = own}).prompt_builder, own);

  // A non-empty text is truthy, so it is not replaced by an empty list and reaches the validation.
  EXPECT_EQ(message_of<vemo_core::ValueError>(
                [] { LMBasedGraphTransformer({.lm_invoker = scripted(), .allowed_relationships = "WORKS_AT"}); }),
            "`allowed_relationships` attribute must be a list.");
}

TEST(GraphTransformerConstruction, ResponseSchemaForStructuredOutput) {
  const auto bare = scripted();
  LMBasedGraphTransformer untyped({.lm_invoker = bare, .use_structured_output = true});
  // With no allowed types there is nothing to constrain, so the general response type is used as
  // it is.
  EXPECT_EQ(untyped._response_schema, GraphResponse::record_type());
  EXPECT_EQ(bare->schema_requests(), (std::vector<vemo_core::RecordTypePtr>{GraphResponse::record_type()}));

  const auto typed_invoker = scripted();
  LMBasedGraphTransformer typed(
      {.lm_invoker = typed_invoker, .allowed_nodes = {"Person"}, .use_structured_output = true});
  ASSERT_NE(typed._response_schema, nullptr);
  // One non-empty list is enough to get a schema built for the allowed types.
  EXPECT_EQ(typed._response_schema->name(), "EnumConstrainedGraphResponse");
  EXPECT_EQ(typed_invoker->response_schema(), typed._response_schema);
  EXPECT_TRUE(typed.use_structured_output);
}

TEST(GraphTransformerConstruction, GivenInvokerWithoutStructuredOutputFallsBack) {
  vemo_testing::LogCapture log{LOGGER};
  const auto invoker = scripted({}, false);
  LMBasedGraphTransformer transformer({.lm_invoker = invoker, .use_structured_output = true});
  EXPECT_FALSE(transformer.use_structured_output);
  EXPECT_EQ(transformer.lm_invoker, invoker);
  // The schema remains set after the fallback, so use_structured_output is the member that tells
  // how replies arrive.
  EXPECT_EQ(transformer._response_schema, GraphResponse::record_type());
  const std::vector<std::string> warnings = log.messages(LogLevel::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], testing::StartsWith("The LLM does not support structured output: "));
  EXPECT_THAT(warnings[0], testing::EndsWith(". Falling back to unstructured output."));

  // After the fallback replies are text, so the tolerant reader is required.
  vemo_testing::ScopedOptionalPackage absent("json_repair", false);
  EXPECT_THAT(message_of<vemo_core::ImportError>(
                  [] { LMBasedGraphTransformer({.lm_invoker = scripted({}, false), .use_structured_output = true}); }),
              testing::HasSubstr("json_repair"));
  EXPECT_THROW(LMBasedGraphTransformer({.lm_invoker = scripted()}), vemo_core::ImportError);
  // Here the invoker accepts the schema, the flag stays on and the missing reader does not matter.
  EXPECT_NO_THROW(LMBasedGraphTransformer({.lm_invoker = scripted(), .use_structured_output = true}));
}

TEST(GraphTransformerConstruction, ModelIdConfigurationIsCopied) {
  const Dict caller_config{{"timeout", 5}, {"response_schema", "the caller's"}};
  {
    LMInvokerBuilderSpy spy;
    LMBasedGraphTransformer off({.model_id = "google/m", .config = caller_config});
    EXPECT_EQ(spy.calls()[0].at("config"), Value(caller_config));  // the caller's entry travels unchanged
    LMBasedGraphTransformer none({.model_id = "google/m"});
    // A config that was not given reaches the builder as an empty dict, not as None.
    EXPECT_EQ(spy.calls()[1].at("config"), Value(Dict{}));
  }
  {
    LMInvokerBuilderSpy spy;
    LMBasedGraphTransformer on({.model_id = "google/m", .config = caller_config, .use_structured_output = true});
    // With structured output on, the transformer's schema replaces the caller's entry of the same
    // name in the copy.
    EXPECT_EQ(spy.calls()[0].at("config")["response_schema"],
              vemo_core::record_type_value(GraphResponse::record_type()));
    EXPECT_TRUE(on.use_structured_output);
  }
  {
    vemo_testing::LogCapture log{LOGGER};
    LMInvokerBuilderSpy spy(LMInvokerBuilderSpy::without_structured_output());
    LMBasedGraphTransformer fallback(
        {.model_id = "google/m", .credentials = "key", .config = caller_config, .use_structured_output = true});
    // The first build fails on the schema and the second runs without it, which makes two calls
    // for one transformer.
    ASSERT_EQ(spy.calls().size(), 2u);
    EXPECT_TRUE(spy.calls()[0].at("config").as_dict().contains("response_schema"));
    // The retry erases the whole response_schema entry. The caller's value had already been
    // overwritten in the copy, so only timeout is left.
    EXPECT_EQ(spy.calls()[1].at("config"), Value(Dict{{"timeout", 5}}));
    EXPECT_EQ(spy.calls()[1].at("credentials"), Value("key"));
    EXPECT_FALSE(fallback.use_structured_output);
    EXPECT_EQ(log.messages(LogLevel::WARNING).size(), 1u);
  }
  // After three constructions with this mapping, including the overwrite and the erase, the
  // caller's dict is as it was.
  EXPECT_EQ(Value(caller_config), Value(Dict{{"timeout", 5}, {"response_schema", "the caller's"}}));
}

TEST(GraphTransformerConversion, FiltersDanglingRelationshipsAndByTypeInStrictMode) {
  // The edge to bob is expected in no case, because dangling edges are dropped whatever the mode.
  struct Case {
    const char* what;
    GraphTransformerParams params;
    std::vector<std::string> node_ids;
    std::vector<std::string> relationship_types;
  };
  // Strict mode is the default, so the last two cases leave it out. With only Person allowed, Acme
  // is removed and the WORKS_AT edge goes with it. With only KNOWS allowed, both nodes stay, but
  // WORKS_AT is not admitted and the KNOWS edge was dangling, so no edge is left.
  Case cases[] = {
      {"strict without lists", {.strict_mode = true}, {"Alice", "Acme"}, {"WORKS_AT"}},
      {"not strict", {.allowed_nodes = {"Person"}, .strict_mode = false}, {"Alice", "Acme"}, {"WORKS_AT"}},
      {"strict with node types", {.allowed_nodes = {"Person"}}, {"Alice"}, {}},
      {"strict with relationship types", {.allowed_relationships = List{"KNOWS"}}, {"Alice", "Acme"}, {}},
  };
  for (Case& c : cases) {
    const auto invoker = scripted({Scripted::reply(ALICE_AT_ACME)});
    // Each case gets a fresh invoker with a single reply, so the call count below belongs to that
    // case alone.
    c.params.lm_invoker = invoker;
    LMBasedGraphTransformer transformer(c.params);
    const ChunkPtr source = chunk("Alice works at Acme and knows Bob.");
    const GraphDocument doc = vemo_testing::run(transformer.process_response(source));
    std::vector<std::string> ids, types;
    for (const Node& node : doc.nodes) ids.push_back(node.id);
    for (const Relationship& rel : doc.relationships) types.push_back(rel.type);
    EXPECT_EQ(ids, c.node_ids) << c.what;
    EXPECT_EQ(types, c.relationship_types) << c.what;
    EXPECT_EQ(doc.source, source) << c.what;
    ASSERT_EQ(invoker->call_count(), 1u);
    EXPECT_THAT(invoker->calls()[0].text(), testing::HasSubstr("Text: Alice works at Acme and knows Bob.\n\n"));
  }
}

TEST(GraphTransformerConversion, StructuredRepliesAndUnreadableReplies) {
  // The null relationships check that a record may leave the list out and still yield its nodes.
  const Value record = vemo_core::Record::from_value(
      GraphResponse::record_type(),
      Dict{{"nodes", List{Dict{{"id", "x"}, {"type", "T"}}}}, {"relationships", Value()}});
  // The first reply has empty text, so its node can only come from the record. The second is plain
  // text that is not JSON, although structured output is on.
  const auto invoker =
      scripted({Scripted::reply(std::make_shared<vemo_inference::LMOutput>("", record)), Scripted::reply("not json")});
  LMBasedGraphTransformer transformer({.lm_invoker = invoker, .use_structured_output = true});
  const std::vector<ChunkPtr> chunks{chunk("one"), chunk("two")};
  const std::vector<GraphDocument> docs = vemo_testing::run(transformer.convert_to_graph_documents(chunks));
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].nodes, (std::vector<Node>{{.id = "X", .type = "T"}}));
  EXPECT_TRUE(docs[1].nodes.empty());
  // A document from an unreadable reply is empty but still linked to its chunk, and it does not
  // fail its neighbour.
  EXPECT_EQ(docs[1].source, chunks[1]);
}

TEST(GraphTransformerConversion, RunsChunksConcurrentlyAndKeepsTheirOrder) {
  const auto invoker = scripted();
  // The prompt holds the chunk after "Text: ", which is 6 characters long, so the single character
  // behind it identifies the chunk.
  invoker->set_responder([](const vemo_inference::testing::LMCall& call) {
    const std::string text = call.text();
    const std::string name = text.substr(text.find("Text: ") + 6, 1);
    // The delays make the replies finish in the order c, b, a, the reverse of the input. One after
    // another they would need at least 60 + 30 + 1 = 91 ms, and together about 60, so the 85 ms
    // limit below tells the two apart.
    const int delay = name == "a" ? 60 : name == "b" ? 30 : 1;
    return Scripted::reply(R"({"nodes": [{"id": ")" + name + R"(", "type": "T"}], "relationships": []})",
                           milliseconds(delay));
  });
  LMBasedGraphTransformer transformer({.lm_invoker = invoker});
  const std::vector<ChunkPtr> chunks{chunk("a"), chunk("b"), chunk("c")};
  const auto start = std::chrono::steady_clock::now();
  const std::vector<GraphDocument> docs = vemo_testing::run(transformer.convert_to_graph_documents(chunks));
  ASSERT_EQ(docs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(docs[i].source, chunks[i]);
    // The ids come back capitalised, so index 0 must hold A, the slowest reply.
    EXPECT_EQ(docs[i].nodes[0].id, std::string(1, static_cast<char>('A' + i)));
  }
  // All three calls were in flight together: the call took about as long as the slowest.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(85));

  // An empty input gives an empty result without calling the model, so the count stays at the
  // three calls made above.
  EXPECT_TRUE(vemo_testing::run(transformer.convert_to_graph_documents({})).empty());
  EXPECT_EQ(invoker->call_count(), 3u);
}

// The middle of three calls fails. Its error arrives with type and message unchanged, and the two
// good replies are not returned as a partial result.
TEST(GraphTransformerConversion, AFailedCallFailsTheWholeConversion) {
  const auto invoker = scripted({Scripted::reply(ALICE_AT_ACME), Scripted::raise(vemo_core::ConnectionError("down")),
                                 Scripted::reply(ALICE_AT_ACME)});
  LMBasedGraphTransformer transformer({.lm_invoker = invoker});
  EXPECT_EQ(message_of<vemo_core::ConnectionError>([&] {
              vemo_testing::run(transformer.convert_to_graph_documents({chunk("a"), chunk("b"), chunk("c")}));
            }),
            "down");
}

}  // namespace
}  // namespace vemo_ruva::graph_transformer
