/*
 * Checks a filter that keeps the text chunks whose embedding has a high enough cosine similarity
 * to the query's. A scripted embedder maps fixed texts to fixed vectors, so each similarity is
 * known beforehand and the recorded calls show what was embedded and in which order. A filter run
 * embeds the query first, unless it is the cached one, and then the chunk texts as one batch. The
 * later cases of the failure test build on the cache left by the earlier ones, so their order
 * matters.
 */
#include "vemo_ruva/context_manipulator/relevance_filter/similarity_based_relevance_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_inference/testing/scripted_em_invoker.hpp"

namespace vemo_ruva::context_manipulator::relevance_filter {
namespace {

using vemo_core::Bytes;
using vemo_core::Chunk;
using vemo_core::Embedding;
using vemo_core::List;
using vemo_core::Value;
using vemo_inference::testing::ScriptedEmbeddings;
using vemo_inference::testing::ScriptedEMInvoker;

// Content may be text or `Bytes`; the filter treats the two kinds differently, so tests mix them
// freely here.
List chunks_of(std::initializer_list<Value> contents) {
  List list;
  for (const Value& content : contents) list.append(std::make_shared<Chunk>(content));
  return list;
}

std::vector<std::string> contents(const List& list) {
  std::vector<std::string> out;
  for (const Value& chunk : list) out.push_back(chunk.as<Chunk>()->text());
  return out;
}

// The query points along the first axis; each chunk text names its cosine with it.
std::shared_ptr<ScriptedEMInvoker> invoker() {
  // "q" and " q" share a vector but are separate texts, so only the recorded calls can tell
  // whether the cache treats them as one. "half" has length 2 and a dot product of 1 with "q",
  // giving exactly 0.5, which lets a test hit the threshold without rounding. "short" has two
  // components instead of four to provoke the length error.
  return std::make_shared<ScriptedEMInvoker>(std::vector<std::pair<Value, Embedding>>{
      {"q", {1, 0, 0, 0}},
      {" q", {1, 0, 0, 0}},
      {"other query", {0, 1, 0, 0}},
      {"same", {2, 0, 0, 0}},
      {"half", {1, 1, 1, 1}},
      {"orthogonal", {0, 0, 3, 0}},
      {"opposite", {-1, 0, 0, 0}},
      {"zero", {0, 0, 0, 0}},
      {"short", {1, 0}},
  });
}

// Drives the coroutine to its end, so an exception raised inside the filter surfaces from this
// plain call, where the throwing tests expect it.
List filter(SimilarityBasedRelevanceFilter& f, List chunks, std::string query = "q") {
  return vemo_testing::run(f.filter(std::move(chunks), std::move(query)));
}

TEST(SimilarityBasedRelevanceFilter, KeepsTextChunksFromTheThresholdUpInInputOrder) {
  struct Case {
    double threshold;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {1.0, {"same"}},
      {0.5, {"half", "same"}},                // a similarity equal to the threshold passes
      {0.0, {"half", "orthogonal", "same"}},  // negative similarity and NaN (the zero vector) stay out
  };
  for (const Case& c : cases) {
    // A fresh embedder per case keeps the recorded calls, and a fresh filter keeps the query
    // cache, from carrying over to the next threshold.
    auto em = invoker();
    SimilarityBasedRelevanceFilter f(em, c.threshold);
    const List given = chunks_of({"half", "opposite", Bytes("img"), "orthogonal", "zero", "same"});
    const List result = filter(f, given);
    EXPECT_EQ(contents(result), c.kept) << c.threshold;
    EXPECT_EQ(given.size(), 6u);
    // "same" has similarity 1 and passes each threshold used here, so the last result must be the
    // sixth given chunk.
    EXPECT_TRUE(vemo_core::same_object(result[result.size() - 1], given[5])) << "the caller's chunks, not copies";
    // Two calls: the query as a single text, then one list of the texts in input order. The bytes
    // chunk is left out of the batch.
    EXPECT_EQ(em->calls(), (std::vector<Value>{"q", List{"half", "opposite", "orthogonal", "zero", "same"}}));
  }
}

TEST(SimilarityBasedRelevanceFilter, NoTextChunkMeansNoEmbeddingCall) {
  auto em = invoker();
  SimilarityBasedRelevanceFilter f(em);
  for (const List& given : {List(), chunks_of({Bytes("a"), Bytes("b")})}) {
    const List result = filter(f, given);
    // Even when nothing is kept, the caller gets a list of its own rather than the one passed in.
    EXPECT_TRUE(result.empty() && !result.is(given));
  }
  EXPECT_EQ(em->call_count(), 0u);
  // The query is not embedded either, so the cache stays unset.
  EXPECT_FALSE(f._query);
  EXPECT_FALSE(f._query_embedding);
}

TEST(SimilarityBasedRelevanceFilter, CachesTheLastQueryItEmbedded) {
  auto em = invoker();
  SimilarityBasedRelevanceFilter f(em);
  for (const char* query : {"q", "q", "other query", "q", " q"}) filter(f, chunks_of({"same"}), query);
  std::vector<Value> queries;
  for (const Value& call : em->calls()) {
    if (call.is_str()) queries.push_back(call);
  }
  // The repeat is served from the cache; A, B, A embeds A twice; surrounding blanks make another text.
  EXPECT_EQ(queries, (std::vector<Value>{"q", "other query", "q", " q"}));
  // Four query calls, plus one chunk batch for each of the five filter runs; chunk embeddings are
  // not cached.
  EXPECT_EQ(em->call_count(), 4u + 5u);
}

TEST(SimilarityBasedRelevanceFilter, FailuresPassThroughAndTheCacheHoldsWhatWasEmbedded) {
  auto em = invoker();
  SimilarityBasedRelevanceFilter f(em);
  // A pushed reply is used by the next embedder call, ahead of the table of texts. The cache is
  // still empty, so that call is the query's.
  em->push(ScriptedEmbeddings::raise(vemo_core::RuntimeError("down")));
  EXPECT_THROW(filter(f, chunks_of({"same"})), vemo_core::RuntimeError);
  EXPECT_FALSE(f._query) << "a failed query call leaves the cache as it was";

  // The first reply answers the query and the second fails the chunk batch, which places the
  // failure after the cache has been filled.
  em->push(ScriptedEmbeddings::reply({{1, 0, 0, 0}}));
  em->push(ScriptedEmbeddings::raise(vemo_core::RuntimeError("down")));
  EXPECT_THROW(filter(f, chunks_of({"same"})), vemo_core::RuntimeError);
  EXPECT_EQ(f._query, "q") << "a failure after the query call keeps the new query";
  EXPECT_EQ(f._query_embedding, (Embedding{1, 0, 0, 0}));

  // "q" is cached by now, so only the chunk batch is embedded, from the table: a query of 4
  // components meets "short" with 2.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] {
              filter(f, chunks_of({"same", "short"}));
            }),
            "Vectors must have the same length: 4 and 2");
  // With the query cached, this single vector answers the batch of two texts. Without the cache it
  // would be spent on the query and the count error would not appear.
  em->push(ScriptedEmbeddings::reply({{1, 0, 0, 0}}));
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] {
              filter(f, chunks_of({"same", "half"}));
            }),
            "The embedding invoker gave 1 vectors for 2 text chunks.");
}

TEST(SimilarityBasedRelevanceFilter, TheThresholdLiesBetweenZeroAndOne) {
  for (double threshold : {0.0, 1.0}) EXPECT_NO_THROW(SimilarityBasedRelevanceFilter(invoker(), threshold));
  // NaN compares false with both bounds, so a check that only looks for values below 0 or above 1
  // would let it through.
  for (double threshold : {-0.01, 1.01, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(
        vemo_testing::message_of<vemo_core::ValueError>([&] { SimilarityBasedRelevanceFilter(invoker(), threshold); }),
        "The threshold must be between 0 and 1.");
  }
}

TEST(SimilarityBasedRelevanceFilter, SimilaritiesRunFromMinusOneToOne) {
  // Vector length must not matter: {5, 5} gives 5 / sqrt(50), about 0.707, the same as {1, 1}
  // would. The zero vector has no direction and yields NaN instead of an error.
  const std::vector<double> similarities =
      SimilarityBasedRelevanceFilter::_calculate_similarities(Embedding{1, 0}, {{-3, 0}, {0, 2}, {5, 5}, {0, 0}});
  ASSERT_EQ(similarities.size(), 4u);
  EXPECT_DOUBLE_EQ(similarities[0], -1.0);
  EXPECT_DOUBLE_EQ(similarities[1], 0.0);
  EXPECT_NEAR(similarities[2], std::sqrt(0.5), 1e-12);
  EXPECT_TRUE(std::isnan(similarities[3]));
}

TEST(SimilarityBasedRelevanceFilter, RunsWithNamedInputsAndIsDeprecated) {
  // Earlier tests in the same process may already have used up the notice, so it is reset, and the
  // capture is opened before the constructor that gives it.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  SimilarityBasedRelevanceFilter f(invoker(), 0.9);
  // "same" scores 1 and "half" 0.5, so a threshold of 0.9 keeps just the first.
  const Value result = vemo_testing::run(f.run({{"chunks", chunks_of({"same", "half"})}, {"query", "q"}}));
  EXPECT_EQ(contents(result.as_list()), std::vector<std::string>{"same"});
  EXPECT_EQ(
      warnings.messages("DeprecationWarning"),
      std::vector<std::string>{"SimilarityBasedRelevanceFilter is deprecated as of 0.8 and will be removed in 0.9. " +
                               std::string(DEPRECATION_MESSAGE)});
}

}  // namespace
}  // namespace vemo_ruva::context_manipulator::relevance_filter
