/*
 * Tests the model-based relevance filter without a real model. A test queues replies in a scripted
 * request processor, or installs a responder, runs the filter to its end, and then checks the
 * chunks kept, the requests recorded and the warnings logged. The batches go out one after
 * another, so queued replies are used up in batch order. Rendering is also checked directly,
 * without any request, and one test goes through the prompt builder, model invoker and output
 * parser to join the pieces.
 */
#include "vemo_ruva/context_manipulator/relevance_filter/lm_based_relevance_filter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/output_parser.hpp"
#include "vemo_inference/prompt_builder.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"
#include "vemo_inference/testing/scripted_request_processor.hpp"

namespace vemo_ruva::context_manipulator::relevance_filter {
namespace {

using vemo_core::Bytes;
using vemo_core::Chunk;
using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::Value;
using vemo_inference::ProcessArgs;
using vemo_inference::testing::Scripted;
using vemo_inference::testing::ScriptedLMRequestProcessor;

// Each text becomes a separate Chunk with no metadata given, so a batch rendered from this list
// shows no metadata section.
List chunks_of(std::initializer_list<const char*> contents) {
  List list;
  for (const char* content : contents) list.append(std::make_shared<Chunk>(content));
  return list;
}

// Takes the texts out in list order, so one comparison with plain strings checks both which chunks
// were kept and their order.
std::vector<std::string> contents(const List& list) {
  std::vector<std::string> out;
  for (const Value& chunk : list) out.push_back(chunk.as<Chunk>()->text());
  return out;
}

// Builds a well-formed reply with one entry per verdict: {true, false} gives {"results":
// [{"is_relevant": true}, {"is_relevant": false}]}. The number of verdicts must equal the size of
// the batch it answers, unless the test wants a mismatch.
Value results_of(std::vector<Value> verdicts) {
  List results;
  for (Value& verdict : verdicts) results.append(Dict{{"is_relevant", std::move(verdict)}});
  return Dict{{"results", results}};
}

// Judges each chunk of a rendered batch by its text: relevant when it holds "keep".
Scripted judge(const ProcessArgs& args) {
  const std::string context = args.prompt_kwargs.at("context").as_str();
  std::vector<Value> verdicts;
  // Each turn handles one chunk, from its "[CHUNK]" marker up to the next. The inner search starts
  // at `at + 1`, since a search from `at` would find the same marker again and never end.
  for (std::size_t at = context.find("[CHUNK]"); at != std::string::npos;) {
    const std::size_t next = context.find("[CHUNK]", at + 1);
    // For the last chunk `next` is npos, so the length is larger than the text left and `substr`
    // stops at the end of the string.
    verdicts.emplace_back(context.substr(at, next - at).find("keep") != std::string::npos);
    at = next;
  }
  return Scripted::reply(results_of(std::move(verdicts)));
}

struct Fixture {
  // Shared with the filter under test, so the test can queue replies beforehand and read the
  // recorded calls afterwards.
  std::shared_ptr<ScriptedLMRequestProcessor> processor = std::make_shared<ScriptedLMRequestProcessor>();
  vemo_testing::LogCapture log{"LMBasedRelevanceFilter"};

  // Drives the task to completion. An error raised inside the task comes out of this call, which
  // the tests for failing calls rely on.
  List filter(LMBasedRelevanceFilter& f, List chunks, std::string query = "q") {
    return vemo_testing::run(f.filter(std::move(chunks), std::move(query)));
  }
  // One rendered context per recorded request, in the order the batches were sent.
  std::vector<std::string> contexts() const {
    std::vector<std::string> out;
    for (const ProcessArgs& call : processor->calls()) out.push_back(call.prompt_kwargs.at("context").as_str());
    return out;
  }
};

TEST(LMBasedRelevanceFilter, SendsConsecutiveBatchesAndKeepsInputOrder) {
  Fixture fx;
  // A responder rather than queued replies, because the right number of verdicts depends on how
  // the filter cut the batches.
  fx.processor->set_responder(judge);
  LMBasedRelevanceFilter filter(fx.processor);
  List chunks;
  // Numbers divisible by 3 are kept, so the batches 0-4 and 5-9 give two chunks each and the last
  // one, 10-11, gives none.
  for (int i = 0; i < 12; ++i)
    chunks.append(std::make_shared<Chunk>((i % 3 == 0 ? "keep " : "drop ") + std::to_string(i)));
  const List result = fx.filter(filter, chunks, " the query ");
  EXPECT_EQ(contents(result), (std::vector<std::string>{"keep 0", "keep 3", "keep 6", "keep 9"}));
  // Compares pointers, not texts: a copied chunk would fail here.
  EXPECT_TRUE(result[0].as<Chunk>() == chunks[0].as<Chunk>()) << "the caller's chunk objects";
  const auto calls = fx.processor->calls();
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const std::string& context : fx.contexts()) {
    std::size_t n = 0;
    for (std::size_t at = context.find("[CHUNK]"); at != std::string::npos; at = context.find("[CHUNK]", at + 1)) ++n;
    sizes.push_back(n);
  }
  // Twelve chunks at the default batch size of 5 leave a short last batch of 2.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 5, 2}));
  EXPECT_EQ(vemo_core::repr(calls[0].prompt_kwargs.keys()), "['query', 'context']");
  EXPECT_EQ(calls[0].prompt_kwargs.at("query"), Value(" the query "));
  // Without metadata each rendered chunk ends in one line break, and the blank-line join adds two
  // more, hence three between the chunks.
  EXPECT_EQ(fx.contexts()[2], "[CHUNK]\nContent:\ndrop 10\n\n\n[CHUNK]\nContent:\ndrop 11\n");
}

// The sizes 0 and -1 show that the empty list is answered before the batch size is checked.
TEST(LMBasedRelevanceFilter, AnEmptyListMakesNoRequestWhateverTheBatchSize) {
  for (std::int64_t size : {5, 0, -1}) {
    Fixture fx;
    LMBasedRelevanceFilter filter(fx.processor, size);
    const List given;
    const List result = fx.filter(filter, given);
    // The result must be a new list, not the caller's own handed back.
    EXPECT_TRUE(result.empty() && !result.is(given));
    EXPECT_EQ(fx.processor->call_count(), 0u);
  }
}

TEST(LMBasedRelevanceFilter, ABatchSizeBelowOneFailsBeforeAnyRequest) {
  for (std::int64_t size : {0, -1}) {
    Fixture fx;
    // Building with a bad size succeeds; the error comes only when `filter` is called with chunks.
    LMBasedRelevanceFilter filter(fx.processor, size, true);
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { fx.filter(filter, chunks_of({"a"})); }),
              "The batch size must be a positive integer.");
    EXPECT_EQ(fx.processor->call_count(), 0u);
  }
}

TEST(LMBasedRelevanceFilter, AMalformedReplyKeepsOrDropsItsBatchWithAWarning) {
  struct Case {
    const char* name;
    Value reply;
    const char* error;
  };
  // Each reply breaks a different rule: the number of entries, the type of the reply, the presence
  // of "results", and the type of "results".
  const Case cases[] = {
      {"short", results_of({true, true, true}), "Mismatch between LM response length (3) and batch size (5)"},
      {"text", "yes", "Unexpected LM response format: <class 'str'>"},
      {"list", List{}, "Unexpected LM response format: <class 'list'>"},
      {"no results", Dict{{"result", List{}}}, "Unexpected LM response format: <class 'dict'>"},
      {"results mapping", Dict{{"results", Dict{}}}, "Expected list for results, got <class 'dict'>"},
  };
  for (const Case& c : cases) {
    for (bool keep_all : {true, false}) {
      Fixture fx;
      fx.processor->push(Scripted::reply(c.reply));
      LMBasedRelevanceFilter filter(fx.processor, 5, keep_all);
      const List result = fx.filter(filter, chunks_of({"a", "b", "c", "d", "e"}));
      EXPECT_EQ(result.size(), keep_all ? 5u : 0u) << c.name;
      // Exactly one warning is expected, naming the batch size, the choice made and the text of
      // the error.
      EXPECT_EQ(fx.log.messages(LogLevel::WARNING),
                std::vector<std::string>{std::string("Failed to process a batch of 5 chunks; ") +
                                         (keep_all ? "keeping" : "dropping") + " them: " + c.error})
          << c.name;
    }
  }
}

// The batches are {a, b}, {c, d} and {e}. The first reply keeps a, the second raises and loses c
// and d, and the third keeps e, so a failure does not stop later batches. The ValueError comes
// from the request itself here, and is handled like a malformed reply.
TEST(LMBasedRelevanceFilter, OnlyTheFailedBatchIsDropped) {
  Fixture fx;
  fx.processor->push(Scripted::reply(results_of({true, false})));
  fx.processor->push(Scripted::raise(vemo_core::ValueError("bad reply")));
  fx.processor->push(Scripted::reply(results_of({true})));
  LMBasedRelevanceFilter filter(fx.processor, 2, false);
  EXPECT_EQ(contents(fx.filter(filter, chunks_of({"a", "b", "c", "d", "e"}))), (std::vector<std::string>{"a", "e"}));
}

TEST(LMBasedRelevanceFilter, JudgesIsRelevantByTheTruthOfParsedData) {
  // The chunk texts below are the positions in this list. True are true, "false", 2, the list
  // holding 0, and 0.5; empty texts, lists and mappings, zero, null and false are not.
  const std::vector<Value> verdicts = {true, false, "false", "", 0, 2, Value(), List{0}, List{}, Dict{}, 0.5};
  Fixture fx;
  fx.processor->push(Scripted::reply(results_of(verdicts)));
  // The batch size equals the number of verdicts, so the single queued reply covers all chunks.
  LMBasedRelevanceFilter filter(fx.processor, static_cast<std::int64_t>(verdicts.size()));
  EXPECT_EQ(contents(fx.filter(filter, chunks_of({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}))),
            (std::vector<std::string>{"0", "2", "5", "7", "10"}));
}

TEST(LMBasedRelevanceFilter, OtherErrorsEndTheCall) {
  struct Case {
    const char* name;
    Scripted second;
    const char* kind;
  };
  // The inner list is wrapped in a Value so that it stands as one entry of "results" that is not a
  // mapping.
  const Case cases[] = {
      {"entry without is_relevant", Scripted::reply(Dict{{"results", List{Dict{{"relevant", true}}}}}), "KeyError"},
      {"entry not a mapping", Scripted::reply(Dict{{"results", List{Value(List{true})}}}), "TypeError"},
      {"request failure", Scripted::raise(vemo_core::RuntimeError("quota")), "RuntimeError"},
  };
  for (const Case& c : cases) {
    Fixture fx;
    fx.processor->push(Scripted::reply(results_of({true})));
    fx.processor->push(c.second);
    // `on_failure_keep_all` keeps its default of true, which must not rescue a batch from these
    // kinds of error.
    LMBasedRelevanceFilter filter(fx.processor, 1);
    try {
      fx.filter(filter, chunks_of({"a", "b", "c"}));
      ADD_FAILURE() << c.name;
    } catch (const vemo_core::Error& e) {
      EXPECT_STREQ(e.kind(), c.kind) << c.name;
    }
    // With one chunk per batch the first request succeeds and the second fails; the third is never
    // sent.
    EXPECT_EQ(fx.processor->call_count(), 2u) << c.name;
    EXPECT_TRUE(fx.log.messages().empty()) << c.name;
  }
}

TEST(LMBasedRelevanceFilter, RendersChunksWithTheirMetadata) {
  // Needed only to build the filters; rendering sends no request.
  auto processor = std::make_shared<ScriptedLMRequestProcessor>();
  const Chunk with_source("C", Dict{{"source", "atlas"}, {"page", 3}});
  const Chunk only_source("C", Dict{{"source", "atlas"}});
  const Chunk bare("C");
  const Chunk bytes(Bytes("\x89PNG"), Dict{{"source", "scan"}});
  struct Case {
    const char* name;
    std::vector<std::string> fields;
    std::string chunk_format;
    // A reference, so the chunks above must outlive the table.
    const Chunk& chunk;
    const char* expected;
  };
  const std::string standard(DEFAULT_CHUNK_TEMPLATE);
  // Two cases are easy to misread. A template holding "{metadata}" gets no single field values, so
  // "{source}" there turns into "<empty>" although the chunk has a source. A configured field
  // named "content" takes the place of the chunk's text, and since the chunk lacks that field, the
  // result is "<empty>". Doubled braces come out as single ones.
  const Case cases[] = {
      {"default",
       {"source", "page"},
       standard,
       only_source,
       "[CHUNK]\nContent:\nC\n\nMetadata:\n- source: atlas\n- page: <empty>"},
      {"no fields", {}, standard, with_source, "[CHUNK]\nContent:\nC\n"},
      {"no metadata", {"source"}, standard, bare, "[CHUNK]\nContent:\nC\n"},
      {"bytes", {"source"}, standard, bytes, "[CHUNK]\nContent:\n(Binary content)\n\nMetadata:\n- source: scan"},
      {"field placeholders",
       {"source", "page"},
       "{content} ({source}, p. {page})",
       only_source,
       "C (atlas, p. <empty>)"},
      {"metadata hides fields",
       {"source"},
       "{content}|{source}|{metadata}",
       with_source,
       "C|<empty>|\nMetadata:\n- source: atlas"},
      {"one unknown placeholder", {}, "{content} {other} {{literal}}", bare, "C <empty> {literal}"},
      {"a field named content", {"content"}, "{content}", bare, "<empty>"},
      {"a value's text form", {"page"}, "{page}/{content}", with_source, "3/C"},
  };
  for (const Case& c : cases) {
    LMBasedRelevanceFilter filter(processor, 5, true, c.fields, c.chunk_format);
    EXPECT_EQ(filter._format_chunk_as_context(c.chunk), c.expected) << c.name;
  }
  // "{a}" uses up the one allowed "<empty>", so the error names "b".
  LMBasedRelevanceFilter two_unknown(processor, 5, true, std::nullopt, std::string("{a}{b}"));
  EXPECT_EQ(vemo_testing::message_of<vemo_core::KeyError>([&] { two_unknown._format_chunk_as_context(bare); }), "'b'");
  const Chunk* seen = nullptr;
  // The configured "source" field has no effect, since the function alone decides the text.
  LMBasedRelevanceFilter by_function(processor, 5, true, std::vector<std::string>{"source"},
                                     ChunkFormatter([&seen](const Chunk& chunk) {
                                       seen = &chunk;
                                       return std::string("mine");
                                     }));
  EXPECT_EQ(by_function._format_chunk_as_context(with_source), "mine");
  // The function gets the caller's chunk by reference, not a copy.
  EXPECT_EQ(seen, &with_source);
}

TEST(LMBasedRelevanceFilter, TemplateFaultsFailAsTheirKindSays) {
  // A stray brace is a ValueError of the rendering: every batch falls back, and the warnings tell why.
  Fixture fx;
  LMBasedRelevanceFilter stray(fx.processor, 1, true, std::nullopt, std::string("{content"));
  EXPECT_EQ(fx.filter(stray, chunks_of({"a", "b"})).size(), 2u);
  // Rendering fails before the model is asked, so no request is recorded.
  EXPECT_EQ(fx.processor->call_count(), 0u);
  EXPECT_EQ(fx.log.messages(LogLevel::WARNING).size(), 2u);
  // A second missing placeholder is a KeyError, which ends the call.
  LMBasedRelevanceFilter two_unknown(fx.processor, 1, true, std::nullopt, std::string("{a}{b}"));
  EXPECT_THROW(fx.filter(two_unknown, chunks_of({"a"})), vemo_core::KeyError);
}

TEST(LMBasedRelevanceFilter, IsBuiltFromLMComponentsAndRunsWithNamedInputs) {
  auto builder = std::make_shared<vemo_inference::PromptBuilder>("Judge.", "{query}\n{context}");
  auto invoker = std::make_shared<vemo_inference::testing::ScriptedLMInvoker>();
  // Raw JSON text this time, which the output parser must turn into the mapping the filter reads.
  invoker->push(Scripted::reply(R"({"results": [{"is_relevant": true}, {"is_relevant": false}]})"));
  auto filter = LMBasedRelevanceFilter::from_lm_components(
      builder, invoker, std::make_shared<vemo_inference::JSONOutputParser>(),
      Kwargs{{"batch_size", 2}, {"metadata", List{"source"}}, {"chunk_format", "<{content}>"}});
  EXPECT_EQ(filter->batch_size, 2);
  EXPECT_EQ(filter->metadata, std::vector<std::string>{"source"});
  const List chunks = chunks_of({"a", "b"});
  const Value result = vemo_testing::run(filter->run({{"chunks", chunks}, {"query", "q"}}));
  EXPECT_EQ(contents(result.as_list()), std::vector<std::string>{"a"});
  // "source" is configured, but the template has no placeholder for it, so it leaves no trace in
  // the prompt.
  EXPECT_EQ(invoker->calls()[0].text(), "q\n<a>\n\n<b>");
  // A bare text in place of a list of fields is refused when the filter is built.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([&] {
              LMBasedRelevanceFilter::from_lm_components(builder, invoker, nullptr, Kwargs{{"metadata", "source"}});
            }),
            "LMBasedRelevanceFilter() argument 'metadata' must be list, not str");
}

TEST(LMBasedRelevanceFilter, TheConstructorIsDeprecated) {
  // Clears notices already given, so the check does not depend on filters that earlier tests built
  // in the same process.
  vemo_core::reset_deprecation_notices();
  // Must exist before the filter, because the constructor gives the warning.
  vemo_testing::WarningCapture warnings;
  LMBasedRelevanceFilter filter(std::make_shared<ScriptedLMRequestProcessor>());
  EXPECT_TRUE(filter.metadata.empty());
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            std::vector<std::string>{"LMBasedRelevanceFilter is deprecated as of 0.8 and will be removed in 0.9. " +
                                     std::string(DEPRECATION_MESSAGE)});
}

}  // namespace
}  // namespace vemo_ruva::context_manipulator::relevance_filter
