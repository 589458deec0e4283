/*
 * Pins down the local index's ranking and then the router built on it: which route wins, what is
 * refused, and how a given index is filled or synced. A table encoder supplies hand-picked
 * vectors, so each expected answer can be worked out by cosine on paper, and its call count shows
 * when the router encodes. The two helpers build a fresh encoder and fresh routes for each use, so
 * tests share no state. A recording index stands in for a remote one; its fixed answer differs
 * from what the table's vectors would give, which reveals who answered.
 */
#include "vemo_semantic_router/router.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_semantic_router/testing/table_encoder.hpp"
#include "vemo_testing/errors.hpp"

namespace vemo_semantic_router {
namespace {

using testing::TableEncoder;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;
using vemo_testing::message_of;

// Greeting vectors lean on the first axis, billing on the second and the image on the third, so
// routes are nearly orthogonal. "greetings" belongs to no route and serves only as a query. "zero"
// has no direction, so its cosine with anything is 0/0, a NaN. A text missing from this table
// raises `KeyError` once it is encoded.
std::shared_ptr<TableEncoder> encoder(double threshold = 0.5) {
  return std::make_shared<TableEncoder>(std::vector<std::pair<Value, Embedding>>{
                                            {"hello", {1, 0, 0}},
                                            {"hi there", {0.9, 0.1, 0}},
                                            {"invoice", {0, 1, 0}},
                                            {"refund", {0, 0.8, 0.2}},
                                            {Value(vemo_core::Bytes("\x89PNG")), {0, 0, 1}},
                                            {"greetings", {0.95, 0.05, 0}},
                                            {"zero", {0, 0, 0}},
                                        },
                                        threshold);
}

std::vector<RoutePtr> routes() {
  return {std::make_shared<Route>("greeting", List{"hello", "hi there"}),
          std::make_shared<Route>("billing", List{"invoice", "refund"}),
          std::make_shared<Route>("image", List{Value(vemo_core::Bytes("\x89PNG"))})};
}

TEST(LocalIndex, RanksByCosineWithNaNLastAndChecksWidths) {
  LocalIndex index;
  // Against the query {1, 0} the cosines are 1 for "x", NaN for "zero", 0 for "y" and about 0.71
  // for "w", which gives the order a, a, b, z.
  index.add({{1, 0}, {0, 0}, {0, 1}, {1, 1}}, {"a", "z", "b", "a"}, List{"x", "zero", "y", "w"});
  EXPECT_EQ(index.length(), 4u);
  const QueryResult hits = index.query(std::vector<double>{1, 0}, 4);
  EXPECT_THAT(hits.route_names, ::testing::ElementsAre("a", "a", "b", "z"));
  EXPECT_TRUE(std::isnan(hits.scores.back()));
  // The filter applies before the cut to two hits: "y" comes back although its cosine is 0 and two
  // "a" entries rank above it.
  EXPECT_THAT(index.query(std::vector<double>{1, 0}, 2, std::vector<std::string>{"b"}).route_names,
              ::testing::ElementsAre("b"));
  EXPECT_THROW(index.query(std::vector<double>{1, 0, 0}), vemo_core::ValueError);
  // The stored width is 2, so a vector of 3 is refused; the next line gives two route names for
  // one vector. The grouping below shows no "q", so neither refused call left an entry behind.
  EXPECT_THROW(index.add({{1, 0, 0}}, {"a"}, List{"q"}), vemo_core::ValueError);
  EXPECT_THROW(index.add({{1, 0}}, {"a", "b"}, List{"q"}), vemo_core::ValueError);
  // Routes come in the order they first appeared, and "w" joins "x" under "a" although other
  // routes were added between them.
  const Dict grouped = index.get_routes();
  EXPECT_EQ(vemo_core::repr(grouped), "{'a': ['x', 'w'], 'z': ['zero'], 'b': ['y']}");
  // An empty list for "a" removes the whole route, not zero of its utterances.
  index._remove_and_sync(Dict{{"a", List()}});
  EXPECT_EQ(vemo_core::repr(index.get_routes()), "{'z': ['zero'], 'b': ['y']}");
  // Asking for 5 of the 2 remaining entries yields both, with the NaN still last.
  EXPECT_THAT(index.query(std::vector<double>{0, 1}, 5).route_names, ::testing::ElementsAre("b", "z"));
}

TEST(SemanticRouter, ChoosesTheClosestRouteAboveItsThreshold) {
  auto enc = encoder();
  SemanticRouter router(enc, routes());
  EXPECT_EQ(enc->calls(), 1u);  // all utterances in one call
  struct Case {
    Value input;
    RouteFilter filter;
    std::string expected;
  };
  // An empty filter means no restriction, not that nothing may answer. For "refund" the hits
  // "refund" (1.0) and "invoice" (about 0.97) sum under billing, and the best single hit clears
  // the 0.5 threshold.
  const Case cases[] = {
      {"greetings", std::nullopt, "greeting"},
      {"greetings", std::vector<std::string>{}, "greeting"},
      {"greetings", std::vector<std::string>{"billing"}, ""},  // only billing may answer, and it scores 0.05
      {"refund", std::nullopt, "billing"},
      {Value(vemo_core::Bytes("\x89PNG")), std::nullopt, "image"},
      {"zero", std::nullopt, ""},  // every score NaN
  };
  for (const Case& c : cases) {
    EXPECT_EQ(router(c.input, c.filter).name, c.expected) << vemo_core::repr(c.input);
  }
}

TEST(SemanticRouter, RouteThresholdOverridesTheEncoders) {
  // The cosine of "greetings" {0.95, 0.05, 0} with "hello" is 0.95 / 0.9513, about 0.9986. That
  // passes the encoder's 0.0 but not the route's own 0.999, while "hello" itself scores 1.
  auto strict = std::make_shared<Route>("greeting", List{"hello"}, std::nullopt, 0.999);
  SemanticRouter router(encoder(0.0), {strict});
  EXPECT_EQ(router(Value("greetings")).name, "");
  EXPECT_EQ(router(Value("hello")).name, "greeting");
}

TEST(SemanticRouter, RejectsBadConfigurationAndAnswers) {
  auto enc = encoder();
  EXPECT_EQ(message_of<vemo_core::ValueError>([&] { SemanticRouter(enc, routes(), nullptr, "remote"); }),
            "Unsupported auto_sync mode 'remote': the supported mode is 'local'.");
  EXPECT_EQ(message_of<vemo_core::TypeError>([&] { SemanticRouter(enc, routes(), nullptr, "local", {{"colour", 1}}); }),
            "SemanticRouter() got an unexpected keyword argument 'colour'");
  EXPECT_THROW(SemanticRouter(enc, routes(), nullptr, "local", {{"top_k", 0}}), vemo_core::ValueError);
  EXPECT_THROW(SemanticRouter(nullptr, routes()), vemo_core::ValueError);
  SemanticRouter router(enc, routes());
  // These calls hand over the vectors directly, so "x" is never looked up in the table; the errors
  // come from the vector count and the width alone.
  EXPECT_THROW(router(Value("x"), std::vector<Embedding>{}), vemo_core::ValueError);
  EXPECT_THROW(router(Value("x"), std::vector<Embedding>{{1, 0}}), vemo_core::ValueError);  // another width
}

// An index that syncs: it records the calls and answers a fixed route.
class SyncingIndex : public BaseIndex {
 public:
  SyncingIndex() : BaseIndex({}, true) {}
  Dict get_routes() override { return Dict(); }
  // Answers "billing" at 0.9 whatever the query is, which passes the default threshold of 0.5.
  QueryResult query(std::span<const double>, std::int64_t top_k, const RouteFilter&) override {
    last_top_k = top_k;
    return {{0.9}, {"billing"}};
  }
  void add(const std::vector<Embedding>&, const std::vector<std::string>&, const List&, const std::optional<List>&,
           const std::optional<List>&) override {
    ++adds;
  }
  // Names "image" as a route to delete, so the router must follow up with `_remove_and_sync`.
  SyncResult _sync_index(const std::vector<std::string>& names, const List& utterances, std::int64_t) override {
    ++syncs;
    return {{}, {"image"}, group_routes(names, utterances)};
  }
  void _remove_and_sync(const Dict& routes_to_delete) override { deleted = routes_to_delete; }
  std::optional<std::size_t> length() const override { return std::nullopt; }

  int adds = 0;
  int syncs = 0;
  std::int64_t last_top_k = 0;
  Dict deleted;
};

TEST(SemanticRouter, SyncsWithASyncingIndexWithoutAddingOrEncoding) {
  auto enc = encoder();
  auto index = std::make_shared<SyncingIndex>();
  SemanticRouter router(enc, routes(), index, "local", {{"top_k", 3}});
  EXPECT_EQ(index->syncs, 1);
  EXPECT_EQ(index->adds, 0);
  // Construction alone must not encode; the first encoder call comes from routing "hello" below.
  EXPECT_EQ(enc->calls(), 0u);
  EXPECT_EQ(vemo_core::repr(index->deleted), "{'image': [b'\\x89PNG']}");
  // By cosine "hello" would be a greeting, so "billing" can only come from the syncing index.
  EXPECT_EQ(router(Value("hello")).name, "billing");  // the index answers, since it reports no size
  EXPECT_EQ(index->last_top_k, 3);
}

TEST(SemanticRouter, AddsOnlyWhatAnIndexLacksAndFallsBackToItsOwnRoutesBesideAnEmptyOne) {
  auto enc = encoder();
  auto index = std::make_shared<LocalIndex>();
  // One of the routes' five utterances is present beforehand, so four are added and the length
  // ends at 5; adding all of them would give 6.
  index->add({{1, 0, 0}}, {"greeting"}, List{"hello"});
  SemanticRouter router(enc, routes(), index);
  EXPECT_EQ(index->length(), 5u);  // "hello" was there already
  EXPECT_EQ(router(Value("refund")).name, "billing");

  // With `sync` set nothing is added, so this index stays at length 0 and the router has to answer
  // from its own local index.
  auto empty_syncing = std::make_shared<LocalIndex>(IndexFields{.sync = true});
  SemanticRouter beside_empty(enc, routes(), empty_syncing);
  EXPECT_EQ(empty_syncing->length(), 0u);
  EXPECT_EQ(beside_empty(Value("greetings")).name, "greeting");
}

}  // namespace
}  // namespace vemo_semantic_router
