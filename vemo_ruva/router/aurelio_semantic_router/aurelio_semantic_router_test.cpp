#include "vemo_ruva/router/aurelio_semantic_router/aurelio_semantic_router.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_ruva/router.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/bytes_compat_route.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/index/aurelio_index.hpp"
#include "vemo_semantic_router/testing/table_encoder.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"

namespace vemo_ruva::router::aurelio_semantic_router {
namespace {

using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Value;
using vemo_core::ValueError;
using vemo_semantic_router::Embedding;
using vemo_semantic_router::Route;
using vemo_semantic_router::testing::TableEncoder;
using vemo_testing::message_of;

// "hello" and "hey" lie close to the first axis, "invoice" and "bill me" close to the second, and
// the bytes value on the third, so each group matches itself. "nowhere" has a negative dot product
// with every other entry, for example -1 with "hello", which makes it the input that no route can
// claim.
std::shared_ptr<TableEncoder> table_encoder() {
  return std::make_shared<TableEncoder>(std::vector<std::pair<Value, Embedding>>{
      {"hello", {1, 0, 0}},
      {"hey", {0.9, 0.1, 0}},
      {"invoice", {0, 1, 0}},
      {"bill me", {0.1, 0.9, 0}},
      {Value(Bytes("\x89PNG")), {0, 0, 1}},
      {"nowhere", {-1, -1, -1}},
  });
}

// Error messages print this set in alphabetical order, so adding a name here changes the expected
// texts below.
const RouteSet VALID{"greeting", "billing", "other"};

// A read-only index that holds fixed routes and records what the router object asks it.
class FixedIndex : public index::BaseAurelioIndex {
 public:
  // The size is given apart from the routes, so that a test can pair stored routes with a size of
  // 0, or report no size at all with `nullopt`.
  explicit FixedIndex(Dict routes, std::optional<std::size_t> size) : routes_(std::move(routes)), size_(size) {}
  Dict get_routes() override {
    ++get_routes_calls;
    return routes_;
  }
  vemo_semantic_router::QueryResult query(std::span<const double>, std::int64_t,
                                          const vemo_semantic_router::RouteFilter& route_filter) override {
    // The answer is "billing" whatever the vector or filter, so tests on this index check what was
    // passed in, not how a match is found.
    filters.push_back(route_filter);
    return {{0.9}, {"billing"}};
  }
  std::optional<std::size_t> length() const override { return size_; }

  int get_routes_calls = 0;
  std::vector<vemo_semantic_router::RouteFilter> filters;

 private:
  Dict routes_;
  std::optional<std::size_t> size_;
};

Value route_list(std::initializer_list<std::shared_ptr<Route>> routes) {
  List out;
  for (const auto& r : routes) out.append(Value(r));
  return out;
}

TEST(AurelioSemanticRouter, ParsesRoutesFromEachSource) {
  auto encoder = table_encoder();
  const auto greeting = std::make_shared<Route>("greeting", List{"hello"});
  const auto full_index =
      std::make_shared<FixedIndex>(Dict{{"billing", List{"invoice"}}, {"greeting", List{"hey"}}}, std::size_t{2});
  // It holds a route despite its size of 0: were the index read anyway, "billing" would turn up in
  // the results.
  const auto empty_index = std::make_shared<FixedIndex>(Dict{{"billing", List{"invoice"}}}, std::size_t{0});
  const auto sizeless_index = std::make_shared<FixedIndex>(Dict(), std::nullopt);
  struct Case {
    const char* name;
    Value routes;
    vemo_semantic_router::IndexPtr index;
    std::string expected;  // the routes' display forms, or the error message
  };
  const Case cases[] = {
      {"a list of routes", route_list({greeting}), nullptr, "[Route(name='greeting', utterances=['hello'])]"},
      {"a mapping", Dict{{"greeting", List{"hello"}}, {"billing", List{"invoice"}}}, nullptr,
       "[Route(name='greeting', utterances=['hello']), Route(name='billing', utterances=['invoice'])]"},
      {"a mapping with bytes: every route byte-safe", Dict{{"greeting", List{"hello"}}, {"other", List{Bytes("\x89PNG")}}},
       nullptr,
       "[BytesCompatRoute(name='greeting', utterances=['hello']), BytesCompatRoute(name='other', "
       "utterances=[b'\\x89PNG'])]"},
      {"an index wins over routes of any kind", Value("not routes"), full_index,
       "[Route(name='billing', utterances=['invoice']), Route(name='greeting', utterances=['hey'])]"},
      {"an index of size 0 counts as absent", route_list({greeting}), empty_index,
       "[Route(name='greeting', utterances=['hello'])]"},
      {"an index without a size counts as given", Value(), sizeless_index, "[]"},
      {"nothing", List(), nullptr, "At least one of `routes` or `index` must be provided."},
      {"an empty mapping beside an empty index", Dict(), empty_index,
       "At least one of `routes` or `index` must be provided."},
      {"a list holding a text", List{Value(greeting), "billing"}, nullptr,
       "If provided, the `routes` parameter must be either a list of Aurelio Labs Routes or a dictionary mapping "
       "from route names to the list of samples for the route."},
      {"a tuple", vemo_core::Tuple{Value(greeting)}, nullptr,
       "If provided, the `routes` parameter must be either a list of Aurelio Labs Routes or a dictionary mapping "
       "from route names to the list of samples for the route."},
      {"a route outside the valid routes", Dict{{"c", List{"hello"}}}, nullptr, "Invalid routes found: {'c'}"},
  };
  // Each case ends as one text, either the display form of the routes the router object holds or
  // the message of the `ValueError`. Any other exception type escapes the loop and fails the test.
  for (const Case& c : cases) {
    std::string got;
    try {
      // Parsing happens inside the constructor, so a bad case throws here and skips the index
      // comparison below.
      AurelioSemanticRouter router("other", VALID, encoder, c.routes, c.index);
      List shown;
      for (const auto& route : router.route_layer()->routes()) shown.append(Value(route));
      got = vemo_core::repr(shown);
      EXPECT_EQ(router.route_layer()->index(), c.index) << c.name;  // handed on in every case
    } catch (const ValueError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // One case uses the full index, and its routes are fetched exactly once. Two cases use the empty
  // index, and its size alone rules it out without a fetch.
  EXPECT_EQ(full_index->get_routes_calls, 1);
  EXPECT_EQ(empty_index->get_routes_calls, 0);
  // Both the default route and the routes are wrong here; the message shows that the default route
  // is checked before the routes are parsed.
  EXPECT_EQ(message_of<ValueError>([&] { AurelioSemanticRouter("x", VALID, encoder, Value("bad")); }),
            "The provided default route 'x' is not in the valid routes: {'billing', 'greeting', 'other'}.");
}

// The bytes 01 02 become "AQI=" and "a" becomes "YQ==", also inside a list or a mapping. The tuple
// is not entered, so its b'b' stays bytes in the mapping form.
TEST(AurelioSemanticRouter, ByteSafeRoutesWriteBase64AndKeepTheirBytes) {
  const BytesCompatRoute route("image", List{"text", Bytes("\x01\x02"), List{Bytes("")},
                                             Dict{{"k", Bytes("a")}}, vemo_core::Tuple{Bytes("b")}});
  EXPECT_EQ(vemo_core::repr(route.to_dict()),
            "{'name': 'image', 'utterances': ['text', 'AQI=', [''], {'k': 'YQ=='}, (b'b',)], 'metadata': {}, "
            "'score_threshold': None}");
  EXPECT_EQ(vemo_core::repr(route.utterances[1]), "b'\\x01\\x02'");
}

TEST(AurelioSemanticRouter, HandsTheFilterOnAsAListAndFallsBackToTheDefaultRoute) {
  // With no reported size the index counts as given, so the router can be built without routes of
  // its own.
  auto index = std::make_shared<FixedIndex>(Dict{{"billing", List{"invoice"}}}, std::nullopt);
  AurelioSemanticRouter router("other", VALID, table_encoder(), Value(), index);
  EXPECT_EQ(vemo_testing::run(router._select_route("hello", RouteSet{"billing", "other"})), Value("billing"));
  EXPECT_EQ(vemo_testing::run(router._select_route("hello", RouteSet{})), Value("billing"));
  EXPECT_EQ(vemo_testing::run(router._select_route("hello")), Value("billing"));
  ASSERT_EQ(index->filters.size(), 3u);
  // The filter starts as a set, so the order of the resulting list is not part of the check.
  EXPECT_THAT(*index->filters[0], ::testing::UnorderedElementsAre("billing", "other"));
  // An empty filter must arrive as a present but empty list, distinct from the absent filter of
  // the third call.
  ASSERT_TRUE(index->filters[1].has_value());
  EXPECT_TRUE(index->filters[1]->empty());
  EXPECT_FALSE(index->filters[2].has_value());

  // Without an index of its own, this router has to find the match from the encoder's vectors.
  AurelioSemanticRouter local("other", VALID, table_encoder(),
                              Dict{{"greeting", List{"hello"}}, {"billing", List{"invoice"}}});
  EXPECT_EQ(vemo_testing::run(local._select_route("nowhere")), Value("other"));  // no route passes 0.5
  // The vector of "hey" has a cosine of about 0.99 with "hello" and about 0.11 with "invoice", so
  // only "greeting" clears the threshold.
  EXPECT_EQ(vemo_testing::run(local._select_route("hey")), Value("greeting"));
}

TEST(AurelioSemanticRouter, RoutesEndToEndThroughRunFromACoroutine) {
  vemo_testing::WarningCapture warnings;
  // A notice is given once per type until this reset, so it has to come before the construction;
  // otherwise earlier tests could have used the notices up. Three routes are rebuilt as byte-safe
  // ones below, yet they add only one warning.
  vemo_core::reset_deprecation_notices();
  auto router = std::make_shared<AurelioSemanticRouter>(
      "other", VALID, table_encoder(),
      Dict{{"greeting", List{"hello", "hey"}}, {"billing", List{"invoice", "bill me"}},
           {"other", List{Bytes("\x89PNG")}}});
  EXPECT_EQ(warnings.messages("DeprecationWarning").size(), 2u);  // the router and its byte-safe routes
  const auto route = [&](Kwargs inputs) { return vemo_testing::run(router->run(std::move(inputs))); };
  EXPECT_EQ(route({{"source", "hello"}}), Value("greeting"));
  EXPECT_EQ(route({{"source", "bill me"}, {"route_filter", vemo_core::Set{"billing", "other"}}}), Value("billing"));
  // With "greeting" filtered out, the best cosine left for "hello" is about 0.11, with "bill me".
  // That is under 0.5, so the default route is the answer.
  EXPECT_EQ(route({{"source", "hello"}, {"route_filter", vemo_core::Set{"billing", "other"}}}), Value("other"));
  EXPECT_EQ(route({{"source", Bytes("\x89PNG")}}), Value("other"));
}

// Gives each test a private directory for configuration files and a clip model that needs no
// download. Both are undone in `TearDown`, because the factory is shared by the whole process.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    vemo_semantic_router::set_clip_factory([](const std::string&) -> vemo_semantic_router::ClipModel {
      return [](const List& docs) {
        std::vector<Embedding> out;
        // Texts containing "cat" all get the vector (1, 0.1), so "my cat" matches the utterance "a
        // cat" exactly; other texts get (0, 0.1).
        for (const Value& doc : docs) out.push_back({doc.as_str().find("cat") != std::string::npos ? 1.0 : 0.0, 0.1});
        return out;
      };
    });
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("vemo_asr_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    vemo_semantic_router::set_clip_factory(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is handed out.
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  std::filesystem::path dir_;
};

TEST_F(ConfigFiles, LoadsJsonAndYamlAndRefusesOtherExtensions) {
  const std::string json = write("routes.json", R"({"encoder": {"type": "clip"},
      "routes": [{"name": "pets", "utterances": ["a cat"]}]})");
  const std::string yaml = write("routes.yaml", "encoder: {type: clip}\nroutes:\n  - name: pets\n    utterances: [a cat]\n");
  for (const std::string& path : {json, yaml}) {
    // "pets" is no valid route: from_file does not check, and `route` falls back to the default route.
    auto router = AurelioSemanticRouter::from_file("other", {"other", "cats"}, path);
    EXPECT_EQ(vemo_testing::run(router->_select_route("my cat")), Value("pets")) << path;
    EXPECT_EQ(vemo_testing::run(router->route("my cat")), "other") << path;
  }
  struct Case {
    std::string path;
    std::string message;
  };
  // The test writes none of these files: the refusal rests on the suffix of the path text, and
  // ".JSON" fails because letter case counts.
  const Case cases[] = {
      {"routes.yml", "Unsupported file extension: 'routes.yml'. The extension must be either '.json' or '.yaml'."},
      {"routes.JSON", "Unsupported file extension: 'routes.JSON'. The extension must be either '.json' or '.yaml'."},
      {"routes", "Unsupported file extension: 'routes'. The extension must be either '.json' or '.yaml'."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of<ValueError>([&] { AurelioSemanticRouter::from_file("other", VALID, c.path); }), c.message);
  }
  // Default route and suffix are both wrong, and the default route is reported, so that check
  // precedes the look at the path.
  EXPECT_EQ(message_of<ValueError>([&] { AurelioSemanticRouter::from_file("x", VALID, "routes.yml"); }),
            "The provided default route 'x' is not in the valid routes: {'billing', 'greeting', 'other'}.");
}

TEST(AurelioSemanticRouter, FromNamedArgumentsHandsUnknownNamesToTheRouterObject) {
  const Kwargs base{{"default_route", "other"},
                    {"valid_routes", vemo_core::Set{"other", "greeting"}},
                    {"encoder", Value(table_encoder())},
                    {"routes", Dict{{"greeting", List{"hello"}}}}};
  Kwargs with_top_k = base;
  with_top_k.set("top_k", 2);
  EXPECT_EQ(AurelioSemanticRouter::from_kwargs(with_top_k)->route_layer()->top_k(), 2);
  Kwargs unknown = base;
  unknown.set("colour", "red");
  // The prefix of the message tells which layer refused: an unknown name gets as far as the router
  // object, while a missing "encoder" is reported under the name of `AurelioSemanticRouter`.
  EXPECT_EQ(message_of<vemo_core::TypeError>([&] { AurelioSemanticRouter::from_kwargs(unknown); }),
            "SemanticRouter() got an unexpected keyword argument 'colour'");
  Kwargs without_encoder = base;
  without_encoder.erase("encoder");
  EXPECT_EQ(message_of<vemo_core::TypeError>([&] { AurelioSemanticRouter::from_kwargs(without_encoder); }),
            "AurelioSemanticRouter() missing required argument: 'encoder'");
}

TEST(AurelioSemanticRouter, TheLayerLoggerSharesTheDefaultLoggersHandlers) {
  AurelioSemanticRouter router("other", VALID, table_encoder(), Dict{{"greeting", List{"hello"}}});
  // The capture is installed after the router is built, and a message logged through the layer's
  // own logger must still reach it.
  vemo_testing::LogCapture capture;  // on the default logger's handler list
  vemo_semantic_router::logger()->warning("from the layer");
  EXPECT_TRUE(capture.contains(vemo_core::LogLevel::WARNING, "from the layer"));
  EXPECT_EQ(vemo_semantic_router::logger()->handlers(), vemo_core::LoggerManager().get_logger()->handlers());
}

// These are compile-time checks: a broken export or a newly unimplemented virtual method stops the
// build instead of failing at run time.
TEST(RoutingPackage, PublishesTheSemanticRouterFirst) {
  static_assert(std::is_same_v<router::AurelioSemanticRouter, AurelioSemanticRouter>);
  static_assert(std::is_base_of_v<BaseRouter, AurelioSemanticRouter> && !std::is_abstract_v<AurelioSemanticRouter>);
  static_assert(std::is_abstract_v<index::BaseAurelioIndex>);
}

}  // namespace
}  // namespace vemo_ruva::router::aurelio_semantic_router
