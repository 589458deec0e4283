/*
 * Tests the index against an in-memory store whose embeddings come from a fixed table, so rankings
 * can be worked out by hand. The tests follow pairs into the store and back, check that filtering
 * happens after the search, and pin down which thread `_run_sync` uses and which error it reports.
 * One test puts the index under a semantic router inside a running loop. The last group loads
 * routes from values and from temporary files, comparing exact error messages and checking that
 * failed loads leave the store empty.
 */
#include "vemo_ruva/router/aurelio_semantic_router/index/vector_store_adapter_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/testing/scripted_em_invoker.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/aurelio_semantic_router.hpp"
#include "vemo_semantic_router/testing/table_encoder.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::index {
namespace {

using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;
using vemo_core::ValueError;
using vemo_inference::testing::ScriptedEMInvoker;
using vemo_testing::message_of;

// A store that embeds by a table, so that test utterances land where the test wants them.
struct Fixture {
  // Members are built in declaration order and each one feeds the next, so invoker, store and
  // index must stay in this order. "AQI=" is in the table because the bytes 01 02 are embedded in
  // that base64 form, and "" because one test stores an empty text.
  std::shared_ptr<ScriptedEMInvoker> invoker = std::make_shared<ScriptedEMInvoker>(
      std::vector<std::pair<Value, vemo_core::Embedding>>{{"hello", {1, 0}},   {"hey", {0.9, 0.1}},
                                                          {"invoice", {0, 1}}, {"refund", {0.1, 0.9}},
                                                          {"AQI=", {0.5, 0.5}}, {"x", {1, 1}},
                                                          {"", {0.3, 0.3}}});
  std::shared_ptr<vemo_datastore::InMemoryVectorDataStore> store =
      std::make_shared<vemo_datastore::InMemoryVectorDataStore>(invoker);
  std::shared_ptr<VectorStoreAdapterIndex> index = std::make_shared<VectorStoreAdapterIndex>(store);
};

TEST(VectorStoreAdapterIndex, StoresPairsAsChunksAndReadsThemBack) {
  Fixture f;
  EXPECT_FALSE(f.index->is_ready());
  EXPECT_EQ(f.index->length(), 0u);
  EXPECT_EQ(message_of<vemo_core::AssertionError>([&] { f.index->add({"a"}, List{"x", "y"}); }),
            "`routes` and `utterances` must have same length.");
  // The length check comes before any chunk reaches the store, so nothing was embedded.
  EXPECT_EQ(f.invoker->call_count(), 0u);
  f.index->add({}, List());  // one store call with nothing
  f.index->add({{9.0}}, {"greeting", "billing", "greeting", "image"}, List{"hello", "invoice", "hey", Bytes("\x01\x02")});
  // The count also covers the empty `add` above, which reached the store without asking for an
  // embedding.
  EXPECT_EQ(f.invoker->call_count(), 1u);  // one batch; the given vectors are not used
  EXPECT_TRUE(f.index->is_ready());
  // The second greeting joins the first one's list instead of opening a new key, and the bytes
  // come back as base64 text.
  EXPECT_EQ(vemo_core::repr(f.index->get_routes()),
            "{'greeting': ['hello', 'hey'], 'billing': ['invoice'], 'image': ['AQI=']}");
  const auto stored = vemo_testing::run(f.store->get_by_metadata(Dict{{"sr_route", "image"}}));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(vemo_core::repr(stored[0]->content()), "'AQI='");
  EXPECT_EQ(vemo_core::repr(stored[0]->metadata), "{'sr_route': 'image', 'sr_utterance': 'AQI='}");
  EXPECT_THROW(f.index->add({"a"}, List{5}), ValueError);  // a chunk holds texts or bytes only

  auto [all, none] = f.index->_get_all();
  // The rejected 5 above left nothing behind: the four earlier utterances are still all there is,
  // in the order they were added.
  EXPECT_EQ(vemo_core::repr(all), "['hello', 'invoice', 'hey', 'AQI=']");
  EXPECT_TRUE(none.empty());
  auto [prefixed, metadata] = f.index->_get_all("he", true);
  EXPECT_EQ(vemo_core::repr(prefixed), "['hello', 'hey']");
  // Metadata is gathered only for chunks that pass the prefix test, so it has one entry for each
  // of the two utterances.
  EXPECT_EQ(metadata.size(), 2u);
}

TEST(VectorStoreAdapterIndex, FiltersTheStoresTopKAfterTheSearch) {
  Fixture f;
  EXPECT_TRUE(f.index->query(std::vector<double>{1, 0}).scores.empty());
  f.index->add({"greeting", "greeting", "billing"}, List{"hello", "hey", "invoice"});
  // The empty vector is a filter that is present but names nothing, and it must act like no
  // filter.
  QueryResult all = f.index->query(std::vector<double>{1, 0}, 2, std::vector<std::string>{});
  EXPECT_THAT(all.route_names, ::testing::ElementsAre("greeting", "greeting"));
  EXPECT_DOUBLE_EQ(all.scores[0], 1.0);
  // billing is third in the store's ranking: a top 2 filtered to billing holds nothing.
  EXPECT_TRUE(f.index->query(std::vector<double>{1, 0}, 2, std::vector<std::string>{"billing"}).route_names.empty());
  // With all three chunks in the result, billing's lowest-ranked one is there for the filter to
  // keep.
  EXPECT_THAT(f.index->query(std::vector<double>{1, 0}, 3, std::vector<std::string>{"billing"}).route_names,
              ::testing::ElementsAre("billing"));
  // By cosine with (1, 0), hello scores 1, hey about 0.994 (0.9 / √0.82) and invoice 0, so two of
  // the three pass the 0.95 threshold.
  EXPECT_EQ(f.index->query(std::vector<double>{1, 0}, 3, std::nullopt, Dict{{"threshold", 0.95}}).scores.size(), 2u);
}

TEST(VectorStoreAdapterIndex, AisReadyFailsOnlyWhenAwaited) {
  Fixture f;
  auto pending = f.index->ais_ready();  // made, not awaited: nothing happens
  EXPECT_EQ(message_of<vemo_core::NotImplementedError>([&] { vemo_testing::run(std::move(pending)); }),
            "The method `VectorStoreAdapterIndex.ais_ready` is not implemented. Async is not currently supported for "
            "this class.");
}

TEST(VectorStoreAdapterIndex, RunSyncUsesAWorkerOnlyUnderARunningLoop) {
  // Reports the thread its body runs on, which shows the path `_run_sync` took.
  const auto thread_of_work = []() -> vemo_core::Task<std::thread::id> { co_return std::this_thread::get_id(); };
  EXPECT_EQ(VectorStoreAdapterIndex::_run_sync(thread_of_work), std::this_thread::get_id());
  const auto from_a_coroutine = [&]() -> vemo_core::Task<bool> {
    // `run` has a loop going on this thread, so the work moves to a worker. This thread waits
    // meanwhile, so the two ids cannot be equal through reuse.
    co_return VectorStoreAdapterIndex::_run_sync(thread_of_work) != std::this_thread::get_id();
  };
  EXPECT_TRUE(vemo_testing::run(from_a_coroutine()));

  // Under a running loop, a runtime error of the store leads to the fresh-loop attempt, refused on this thread.
  std::atomic<int> calls{0};
  // Counts how often the body starts, not how often the task is made; the unreachable `co_return`
  // keeps the lambda a coroutine.
  const auto failing = [&]() -> vemo_core::Task<int> {
    ++calls;
    throw vemo_core::RuntimeError("store down");
    co_return 0;
  };
  const auto refused = [&]() -> vemo_core::Task<std::string> {
    try {
      VectorStoreAdapterIndex::_run_sync(failing);
    } catch (const vemo_core::RuntimeError& e) {
      // Joins the error that arrived with its cause, so one comparison shows that the refusal is
      // on top and the store's error beneath it.
      co_return std::string(e.what()) + " / " + vemo_core::describe(vemo_core::cause_of(e));
    }
    co_return "";
  };
  EXPECT_EQ(vemo_testing::run(refused()),
            "EventLoop::run_fresh cannot be called while an event loop runs on this thread / RuntimeError: store down");
  // The second attempt makes another task, but the refusal comes before its body starts, so the
  // count stays at one.
  EXPECT_EQ(calls.load(), 1);
  // With no loop running there is no earlier error to attach, so the store's own error passes
  // through unchanged.
  EXPECT_THROW(VectorStoreAdapterIndex::_run_sync(failing), vemo_core::RuntimeError);  // no loop: one plain run
  EXPECT_EQ(calls.load(), 2);
}

TEST(VectorStoreAdapterIndex, ServesTheSemanticRouterFromInsideItsLoop) {
  Fixture f;
  // "hi" lies next to hello at (1, 0), and "money back" next to invoice at (0, 1) and refund at
  // (0.1, 0.9), so the nearest route is never in doubt.
  auto encoder = std::make_shared<vemo_semantic_router::testing::TableEncoder>(
      std::vector<std::pair<Value, vemo_core::Embedding>>{
          {"hi", {1, 0.05}}, {"money back", {0.05, 1}}, {"hello", {1, 0}}});
  // Routes given beside an empty store still route; the same store, filled, is read back by the next router.
  AurelioSemanticRouter beside_empty("other", {"greeting", "billing", "other"}, encoder,
                                     Dict{{"greeting", List{"hello"}}}, f.index);
  EXPECT_EQ(vemo_testing::run(beside_empty.route("hi")), "greeting");
  f.index->load_routes_from_dict(Dict{{"greeting", List{"hello", "hey"}}, {"billing", List{"invoice", "refund"}}});
  auto router = std::make_shared<AurelioSemanticRouter>("other", RouteSet{"greeting", "billing", "other"}, encoder,
                                                        Value(), f.index);
  // This router is given no routes of its own, so both come from the store. "other" is a permitted
  // answer without stored utterances and is not counted.
  EXPECT_EQ(router->route_layer()->routes().size(), 2u);
  EXPECT_EQ(vemo_testing::run(router->run({{"source", "money back"}})), Value("billing"));
  EXPECT_EQ(vemo_testing::run(router->run({{"source", "hi"}})), Value("greeting"));
}

// ---------------------------------------------------------------------------------------------------------------
// Route loading

class RouteLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from writing to, or removing,
    // each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("vemo_route_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    // Binary mode writes the bytes as given, which the byte-order-mark and bad-encoding cases
    // depend on. The temporary stream closes at the end of this statement, so the file is complete
    // before its path is used.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  // Reads through `get_routes`, so an empty stored utterance would not show up here.
  std::string stored() const {
    return vemo_core::repr(f.index->get_routes());
  }
  // GoogleTest builds a new object for each test, so every test starts with an empty store.
  Fixture f;
  std::filesystem::path dir_;
};

TEST_F(RouteLoading, MergesRoutesAndStoresEverythingInOneCall) {
  const Value records = List{Value(std::make_shared<vemo_semantic_router::Route>("a", List{"hello"})),
                             Value(std::make_shared<vemo_semantic_router::Route>("b", List{"invoice"})),
                             Value(std::make_shared<vemo_semantic_router::Route>("a", List{"hey"}))};
  // The two records named "a" are not adjacent, which shows that merging goes by name and keeps
  // the place of the first.
  EXPECT_EQ(vemo_core::repr(f.index->_parse_routes(records)), "{'a': ['hello', 'hey'], 'b': ['invoice']}");
  f.index->load_routes_from_dict(records);
  EXPECT_EQ(f.invoker->call_count(), 1u);
  EXPECT_EQ(stored(), "{'a': ['hello', 'hey'], 'b': ['invoice']}");
  // None of these four loads yields a pair, so the length stays at 3. "[]" is accepted because it
  // has no element that could fail the route check, and "c" leaves no trace because a route exists
  // in the store only through its utterances.
  for (const Value& empty : {Value(Dict()), Value(List())}) f.index->load_routes_from_dict(empty);
  f.index->load_routes_from_json(write("empty.json", "[]"));
  f.index->load_routes_from_dict(Dict{{"c", List()}});
  EXPECT_EQ(f.index->length(), 3u);
  const Dict mapping{{"x", List{"hello"}}};
  // Checks identity, not just equality: a mapping comes back as the same object.
  EXPECT_TRUE(f.index->_parse_routes(mapping).is(mapping));
}

TEST_F(RouteLoading, ChecksNamesUtterancesAndTransformsWithTheirMessages) {
  const auto boom = [](const Value&) -> Value { throw vemo_core::RuntimeError("boom"); };
  const auto to_int = [](const Value&) -> Value { return 5; };
  const auto to_empty = [](const Value&) -> Value { return ""; };
  struct Case {
    Value routes;
    UtteranceTransform transform;
    std::string message;
  };
  // The cases fail at different stages: route name, list type, utterance, transform and the shape
  // of the whole input. The 5 after a valid "x" shows that the index in the message is the
  // position within the route.
  const Case cases[] = {
      {Dict{{"  ", List{"x"}}}, nullptr, "Invalid route name: expected non-empty string, got: '  '"},
      {Dict{{"a", "x"}}, nullptr, "Expected a list of utterances for route 'a', but got str."},
      {Dict{{"a", vemo_core::Tuple{"x"}}}, nullptr, "Expected a list of utterances for route 'a', but got tuple."},
      {Dict{{"a", List{"   "}}}, nullptr, "Invalid utterance at route 'a' index 0: expected non-empty string or bytes, got '   '"},
      {Dict{{"a", List{"x", 5}}}, nullptr, "Invalid utterance at route 'a' index 1: expected non-empty string or bytes, got 5"},
      {Dict{{"a", List{"x"}}}, to_int, "Processed utterance at route 'a' index 0 must be str or bytes, but got int."},
      {Dict{{"a", List{"x"}}}, boom, "Error preprocessing utterance at route 'a' index 0: boom"},
      {List{Value(std::make_shared<vemo_semantic_router::Route>("a", List{"x"})), Dict()}, nullptr,
       "Expected list of Route but got list of dict"},
      {vemo_core::Tuple{}, nullptr,
       "Invalid routes format: expected a list of `Route` objects or a dict[str, list], but got tuple."},
      {Value(), nullptr,
       "Invalid routes format: expected a list of `Route` objects or a dict[str, list], but got NoneType."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of<ValueError>([&] { f.index->load_routes_from_dict(c.routes, c.transform); }), c.message)
        << vemo_core::repr(c.routes);
  }
  try {
    f.index->load_routes_from_dict(Dict{{"a", List{"x"}}}, boom);
  } catch (const ValueError& e) {
    // The wrapping `ValueError` must still carry the transform's own exception as its cause.
    EXPECT_EQ(vemo_core::describe(vemo_core::cause_of(e)), "RuntimeError: boom");
  }
  // This covers the case where "x" had passed before 5 failed: a pair already gathered is dropped
  // with the rest.
  EXPECT_EQ(f.index->length(), 0u);  // nothing stored by a failed load

  std::vector<Value> seen;
  const auto recording = [&seen](const Value& u) -> Value {
    seen.push_back(u);
    return u;
  };
  EXPECT_THROW(f.index->load_routes_from_dict(Dict{{"a", List{"hello", "hey"}}, {"b", List{"  "}}}, recording),
               ValueError);
  EXPECT_EQ(seen.size(), 2u);  // the first route was transformed before the second failed
  // Two rules meet here: the blank check applies to texts, not bytes, and a transform's result is
  // checked for type alone.
  f.index->load_routes_from_dict(Dict{{"a", List{Bytes("")}}}, to_empty);  // empty bytes pass; "" is stored
  // Read with `_get_all` because `get_routes` skips empty utterances and would show nothing.
  EXPECT_EQ(vemo_core::repr(f.index->_get_all().first), "['']");
}

TEST_F(RouteLoading, ReadsRouteFilesByTheirSuffix) {
  struct Case {
    std::string path;
    std::string message;
  };
  // None of these files is created: the suffix is refused before any read. They cover letter case,
  // no dot, a leading dot, a later suffix and a dot that belongs to the directory.
  const Case cases[] = {
      {"routes.JSON", "Expected a '.json' file, got '.JSON' instead."},
      {"routes", "Expected a '.json' file, got '' instead."},
      {".json", "Expected a '.json' file, got '' instead."},
      {"routes.json.bak", "Expected a '.json' file, got '.bak' instead."},
      {"data.json/routes", "Expected a '.json' file, got '' instead."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of<ValueError>([&] { f.index->load_routes_from_json((dir_ / c.path).string()); }), c.message);
  }
  EXPECT_EQ(path_suffix("routes.prod.json"), ".json");
  EXPECT_EQ(path_suffix("dir.d/routes.json/"), ".json");

  f.index->load_routes_from_json(write("routes.prod.json", R"({"a": ["hello"], "b": ["invoice", "refund"]})"));
  EXPECT_EQ(stored(), "{'a': ['hello'], 'b': ['invoice', 'refund']}");
  // Here the suffix is right and the content parses, so the refusal comes from the shape of the
  // top-level value. JSON objects in a list stay mappings and are not taken for routes.
  const Case top_levels[] = {
      {write("r1.json", "[{}]"), "Expected list of Route but got list of dict"},
      {write("r2.json", "[1.5]"), "Expected list of Route but got list of float"},
      {write("r3.json", "\"a\""),
       "Invalid routes format: expected a list of `Route` objects or a dict[str, list], but got str."},
      {write("r4.json", "null"),
       "Invalid routes format: expected a list of `Route` objects or a dict[str, list], but got NoneType."},
  };
  for (const Case& c : top_levels) {
    EXPECT_EQ(message_of<ValueError>([&] { f.index->load_routes_from_json(c.path); }), c.message) << c.path;
  }
  // The byte order mark is valid UTF-8, so reading succeeds and the JSON parser is what refuses
  // it.
  EXPECT_THROW(f.index->load_routes_from_json(write("bom.json", "\xEF\xBB\xBF{}")), vemo_core::JSONDecodeError);
  // A lone E9 byte followed by a quote is not valid UTF-8, so this fails while the file is read,
  // before any parsing.
  EXPECT_THROW(f.index->load_routes_from_json(write("latin.json", "{\"a\": [\"\xE9\"]}")), vemo_core::UnicodeError);
  EXPECT_THROW(f.index->load_routes_from_json((dir_ / "missing.json").string()), vemo_core::FileNotFoundError);
}

}  // namespace
}  // namespace vemo_ruva::router::aurelio_semantic_router::index
