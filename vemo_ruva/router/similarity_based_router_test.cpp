/*
 * Runs the router against a scripted invoker that answers small vectors from a table and records
 * its calls, so the tests can check both the chosen route and what was embedded, in which order.
 * The fixture holds the invoker, the examples and a log capture. A test may replace `examples`
 * before it calls `make`, since a router takes its own copy when built. Routers built in one test
 * share the fixture's invoker, so its vectors and call count carry over from one to the next.
 */
#include "vemo_ruva/router/similarity_based_router.hpp"

#include <gtest/gtest.h>
#include <asio/error.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_inference/testing/scripted_em_invoker.hpp"

namespace vemo_ruva::router {
namespace {

using vemo_core::Bytes;
using vemo_core::Embedding;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::Value;
using vemo_core::ValueError;
using vemo_inference::testing::ScriptedEmbeddings;
using vemo_inference::testing::ScriptedEMInvoker;
using vemo_testing::message_of;
using Texts = std::vector<std::string>;

// The text names the default route, so it fits only routers whose default is general.
const std::string FALLBACK =
    "An error occurred while processing the similarity-based routing. Falling back to the default route: general.\n"
    "Error message: ";

// Examples and sources in two dimensions: billing lies along x, general along y, support in between.
struct SimilarityRouterTest : ::testing::Test {
  // A text missing from this table makes the invoker raise an error that reads as the quoted text;
  // several tests use that to force a failure.
  std::shared_ptr<ScriptedEMInvoker> invoker =
      std::make_shared<ScriptedEMInvoker>(std::vector<std::pair<Value, Embedding>>{{"invoice", {1, 0}},
                                                                                   {"refund", {0.8, 0.6}},
                                                                                   {"hello", {0, 1}},
                                                                                   {"help me", {0.6, 0.8}},
                                                                                   {"my bill", {1, 0.1}},
                                                                                   {"hi there", {0.1, 1}},
                                                                                   {"diagonal", {1, 1}},
                                                                                   {"away", {1, -1}}});
  // The order matters: the tests expect the example calls as billing, general, support.
  RouteExamples examples{{"billing", {"invoice", "refund"}}, {"general", {"hello"}}, {"support", {"help me"}}};
  // The name must equal the one the constructor derives from the class, since its checks log
  // before the base exists.
  vemo_testing::LogCapture log{"SimilarityBasedRouter"};

  SimilarityBasedRouter make(double threshold = 0.5) { return {invoker, examples, "general", threshold}; }
  // Calls the selection directly, past the checks that `route` makes first.
  static std::string select(SimilarityBasedRouter& router, RouteSource source,
                            std::optional<RouteSet> filter = std::nullopt) {
    return vemo_testing::run(router._select_route(std::move(source), std::move(filter))).as_str();
  }
};

TEST_F(SimilarityRouterTest, ConstructorChecksInOrderLoggingEachFailure) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Several cases break two rules at once to fix the order of the checks: no examples with
  // threshold 2.0 reports the examples, and the unknown default 'x' is reported before the empty
  // list of general. In the last case the second a replaces the first one's examples, so a counts
  // as empty and is still named before b.
  struct Case {
    RouteExamples examples;
    std::string default_route;
    double threshold;
    const char* message;
  } cases[] = {
      {{},
       "general",
       0.5,
       "route_examples must be a non-empty dictionary mapping route names to lists of example texts."},
      {{},
       "general",
       2.0,
       "route_examples must be a non-empty dictionary mapping route names to lists of example texts."},
      {{{"a", {"x"}}}, "a", 1.5, "The similarity threshold must be between 0 and 1."},
      {{{"a", {"x"}}}, "a", -0.1, "The similarity threshold must be between 0 and 1."},
      {{{"a", {"x"}}}, "a", nan, "The similarity threshold must be between 0 and 1."},
      {{{"billing", {"x"}}, {"general", {}}},
       "x",
       0.5,
       "The default route 'x' must be present in route_examples keys: {'billing', 'general'}"},
      {{{"a", {"x"}}, {"b", {}}, {"c", {}}}, "a", 0.5, "Empty example lists found for routes: ['b', 'c']"},
      {{{"a", {"x"}}, {"b", {}}, {"a", {}}}, "a", 0.5, "Empty example lists found for routes: ['a', 'b']"},
  };
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(message_of<ValueError>([&] { SimilarityBasedRouter(invoker, c.examples, c.default_route, c.threshold); }),
              c.message);
    EXPECT_EQ(log.messages(LogLevel::ERROR), Texts{c.message});
  }
  // Both ends of the range are allowed.
  for (double threshold : {0.0, 1.0}) {
    const SimilarityBasedRouter router = make(threshold);
    EXPECT_EQ(router.similarity_threshold(), threshold);
    EXPECT_EQ(router.valid_routes(), (RouteSet{"billing", "general", "support"}));
  }
  EXPECT_EQ(invoker->call_count(), 0u);
}

TEST_F(SimilarityRouterTest, SelectsTheBestScoringCandidate) {
  SimilarityBasedRouter router = make();
  // Computed with the router's own cosine function, about 0.98995, because a rounded literal could
  // fall on the wrong side of the comparison.
  const double diagonal_to_billing = vemo_core::cosine(Embedding{1, 1}, {{0.8, 0.6}})[0];
  // With billing filtered out, "my bill" scores about 0.68 for support and 0.10 for general, so
  // support wins at 0.5 while at 0.9 the default answers. "diagonal" reaches about 0.98995 at
  // best, through both refund and help me, which is under 0.999.
  struct Case {
    const char* name;
    std::string source;
    std::optional<RouteSet> filter;
    double threshold;
    std::string route;
  } cases[] = {
      {"nearest route", "my bill", std::nullopt, 0.5, "billing"},
      {"best example of a route counts", "hi there", std::nullopt, 0.5, "general"},
      {"empty filter is no filter", "my bill", RouteSet{}, 0.5, "billing"},
      {"only filtered routes compete", "my bill", RouteSet{"general", "support"}, 0.5, "support"},
      {"filtered below the threshold", "my bill", RouteSet{"general", "support"}, 0.9, "general"},
      {"close enough", "help me", std::nullopt, 0.99, "support"},
      {"best below the threshold", "diagonal", std::nullopt, 0.999, "general"},
      {"score equal to the threshold", "diagonal", RouteSet{"billing", "general"}, diagonal_to_billing, "billing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimilarityBasedRouter r = make(c.threshold);
    EXPECT_EQ(select(r, c.source, c.filter), c.route);
  }
  // General is also the fallback answer, so the silent log proves that those cases were decided by
  // score and not by a failure.
  EXPECT_TRUE(log.records().empty());

  // Through the component entry point.
  EXPECT_EQ(vemo_testing::run(router.run({{"source", "my bill"}})), Value("billing"));
}

TEST_F(SimilarityRouterTest, EqualScoresGoToTheEarlierRoute) {
  // "diagonal" is as close to x as to y, and far from general.
  examples = {{"y", {"hello"}}, {"x", {"invoice"}}, {"general", {"away"}}};
  // For "diagonal" y and x both score about 0.71 and general scores 0, so the low threshold leaves
  // the tie to decide. Listing y before x shows that the order given counts, not the alphabet.
  SimilarityBasedRouter router = make(0.1);
  EXPECT_EQ(select(router, "diagonal"), "y");
  EXPECT_EQ(select(router, "diagonal", RouteSet{"x", "y", "general"}), "y");
  EXPECT_EQ(select(router, "diagonal", RouteSet{"x", "general"}), "x");
}

TEST_F(SimilarityRouterTest, EmbedsExamplesOncePerRouteUntilTheCacheIsCleared) {
  SimilarityBasedRouter router = make();
  // One call for the source, then one list per route.
  const List first_round{"my bill", List{"invoice", "refund"}, List{"hello"}, List{"help me"}};
  select(router, "my bill", RouteSet{"general"});  // every route is embedded, not only the candidates
  EXPECT_EQ(invoker->calls(), first_round.items());
  EXPECT_EQ(router.route_embeddings().size(), 3u);
  EXPECT_EQ(router.route_embeddings().at("billing"), (std::vector<Embedding>{{1, 0}, {0.8, 0.6}}));

  select(router, "hi there");
  // Four calls from the first selection and one for the new source: the examples came from the
  // cache.
  EXPECT_EQ(invoker->call_count(), 5u);
  EXPECT_EQ(invoker->calls().back(), Value("hi there"));

  router.clear_cache();
  EXPECT_TRUE(router.route_embeddings().empty());
  select(router, "my bill");
  // Five calls so far, plus the source and three routes embedded anew.
  EXPECT_EQ(invoker->call_count(), 9u);
}

TEST_F(SimilarityRouterTest, AFailedExampleEmbeddingKeepsWhatWasStored) {
  // "unknown" has no vector, so the filling stops at the second route and support is not asked
  // for.
  examples = {{"billing", {"invoice"}}, {"general", {"unknown"}}, {"support", {"help me"}}};
  SimilarityBasedRouter router = make();
  // Billing would be nearest, so general here can only be the fallback.
  EXPECT_EQ(select(router, "my bill"), "general");
  // The cache filling logs its error before the selection logs its fallback.
  EXPECT_EQ(log.lines(), (Texts{"ERROR:SimilarityBasedRouter:Failed to generate route embeddings: 'unknown'",
                                "WARNING:SimilarityBasedRouter:" + FALLBACK + "'unknown'"}));
  EXPECT_EQ(router.route_embeddings().size(), 1u);
  EXPECT_EQ(invoker->call_count(), 3u);  // the source, billing, general

  invoker->set_vector("unknown", {0, 1});
  log.clear();
  EXPECT_EQ(select(router, "my bill"), "billing");
  EXPECT_TRUE(log.records().empty());
  // Billing is absent because its vectors survived the failure.
  const List second_round{"my bill", List{"unknown"}, List{"help me"}};
  // One copy supplies both iterators below, and skipping three calls leaves the second
  // selection's.
  const std::vector<Value> calls = invoker->calls();
  EXPECT_EQ(std::vector<Value>(calls.begin() + 3, calls.end()), second_round.items());
}

TEST_F(SimilarityRouterTest, FallsBackOnAnyFailureWhileEmbeddingOrScoring) {
  // The cases fail at different points: embedding the source, comparing three dimensions with two
  // after every route is embedded, and an error scripted for the next call, which is the source's.
  struct Case {
    const char* name;
    std::function<void(ScriptedEMInvoker&)> prepare;
    std::string source;
    std::string error;
  } cases[] = {
      {"source not embedded", [](ScriptedEMInvoker&) {}, "nobody knows me", "'nobody knows me'"},
      {"vectors of another length",
       [](ScriptedEMInvoker& inv) {
         inv.set_vector("odd", {1, 0, 0});
       },
       "odd", "Vectors must have the same length: 3 and 2"},
      {"the invoker's own error",
       [](ScriptedEMInvoker& inv) { inv.push(ScriptedEmbeddings::raise(vemo_core::ConnectionError("refused"))); },
       "my bill", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    c.prepare(*invoker);
    // A new router per case starts with an empty cache.
    SimilarityBasedRouter router = make();
    EXPECT_EQ(select(router, c.source), "general");
    EXPECT_EQ(log.messages(LogLevel::WARNING), Texts{FALLBACK + c.error});
  }

  // A source that fails to embed leaves the cache as it was.
  SimilarityBasedRouter router = make();
  EXPECT_EQ(select(router, "nobody knows me"), "general");
  EXPECT_TRUE(router.route_embeddings().empty());

  // Without an invoker there is nothing to embed with.
  log.clear();
  // The constructor accepts a null invoker; the lack of one shows only at the first selection.
  SimilarityBasedRouter without(nullptr, examples, "general");
  EXPECT_EQ(select(without, "my bill"), "general");
  EXPECT_EQ(log.messages(LogLevel::WARNING), Texts{FALLBACK + "'NoneType' object has no attribute 'invoke'"});
}

// Empties the router's cache while it fills the cache for the last route, as a `clear_cache` made meanwhile would.
class ClearingEMInvoker : public ScriptedEMInvoker {
 public:
  using ScriptedEMInvoker::ScriptedEMInvoker;
  // Set after the router is built, since the router needs its invoker first. Null turns the
  // clearing off.
  SimilarityBasedRouter* router = nullptr;

 protected:
  vemo_core::Task<std::vector<Embedding>> _invoke_many(List inputs) override {
    // Compared before `inputs` is moved from below.
    const bool last_route = Value(inputs) == Value(List{"help me"});
    std::vector<Embedding> vectors = co_await ScriptedEMInvoker::_invoke_many(std::move(inputs));
    // Clearing before the vectors are returned means the router stores support's into an already
    // emptied cache.
    if (last_route && router != nullptr) router->clear_cache();
    co_return vectors;
  }
};

TEST_F(SimilarityRouterTest, ACacheClearedDuringTheFillingFallsBack) {
  auto clearing = std::make_shared<ClearingEMInvoker>(std::vector<std::pair<Value, Embedding>>{
      {"invoice", {1, 0}}, {"refund", {0.8, 0.6}}, {"hello", {0, 1}}, {"help me", {0.6, 0.8}}, {"my bill", {1, 0.1}}});
  SimilarityBasedRouter router(clearing, examples, "general");
  clearing->router = &router;
  EXPECT_EQ(select(router, "my bill"), "general");
  // Scoring begins with billing, whose vectors are gone, so the key error names it.
  EXPECT_EQ(log.messages(LogLevel::WARNING), Texts{FALLBACK + "'billing'"});
  // The filling itself succeeded; only the scoring failed.
  EXPECT_TRUE(log.messages(LogLevel::ERROR).empty());
  // Only the route stored after the clearing is left; the next selection embeds the others again.
  EXPECT_EQ(router.route_embeddings().size(), 1u);
  clearing->router = nullptr;
  EXPECT_EQ(select(router, "my bill"), "billing");
  // Four calls in the first selection, then the source, billing and general.
  EXPECT_EQ(clearing->call_count(), 7u);
}

TEST_F(SimilarityRouterTest, BytesGoToTheInvokerUnchanged) {
  // The byte 0x89 cannot begin a UTF-8 sequence, so this source could not pass as text.
  invoker->set_vector(Bytes("\x89PNG"), {1, 0});
  SimilarityBasedRouter router = make();
  EXPECT_EQ(vemo_testing::run(router.run({{"source", Bytes("\x89PNG")}})), Value("billing"));
  EXPECT_EQ(invoker->calls().front(), Value(Bytes("\x89PNG")));
}

TEST_F(SimilarityRouterTest, ADirectCallRaisesOnAnInvalidFilter) {
  SimilarityBasedRouter router = make();
  // Only x is reported, since general is a valid route.
  EXPECT_EQ(message_of<ValueError>([&] {
              select(router, "my bill", RouteSet{"x", "general"});
            }),
            "Route filter contains invalid routes: {'x'}");
  EXPECT_EQ(log.messages(LogLevel::ERROR), Texts{"Route filter contains invalid routes: {'x'}"});
  // The filter is refused before anything is embedded.
  EXPECT_EQ(invoker->call_count(), 0u);
  // Through `route`, the base refuses it first with its own message.
  EXPECT_EQ(message_of<ValueError>([&] {
              vemo_testing::run(router.route("my bill", RouteSet{"x", "general"}));
            }),
            "The provided route filter contains invalid routes: ['x'].");
}

TEST_F(SimilarityRouterTest, ACancellationIsNotCaught) {
  // This is the error code asio gives to a cancelled operation. It strikes while the source is
  // embedded, so the selection's own handler must let it through.
  invoker->push(ScriptedEmbeddings::raise(std::system_error(asio::error::operation_aborted)));
  SimilarityBasedRouter router = make();
  EXPECT_THROW(select(router, "my bill"), std::system_error);
  // Neither an error nor the fallback warning may appear for a cancellation.
  EXPECT_TRUE(log.records().empty());
}

TEST_F(SimilarityRouterTest, ConstructorIsDeprecated) {
  // Other tests build routers too; the reset keeps an earlier notice from affecting this one.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  make();
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            Texts{"SimilarityBasedRouter is deprecated as of 0.8 and will be removed in 0.9. " +
                  std::string(DEPRECATION_MESSAGE)});
}

}  // namespace
}  // namespace vemo_ruva::router
