// The rule-based router against a hand-written peer on one text that matches nothing, so that every keyword of
// every route is tried.
//
// Setting: 50 routes, each one case-insensitive rule of 10 keywords (other flags at their defaults, no split
// rules), and a fixed 287-character ASCII text. The peer filters and lower-cases the text once and then looks for
// the 500 keywords with std::string_view::find. Target: the router within 1.5 times the peer; the benchmark
// "RouterToPeer" reports the ratio measured in one run as its counter "ratio".
//
// RE2::Set (compiled outside the loop, literal, case-insensitive, over the filtered text) is there for information
// only: the router keeps no compiled state, since its host may change the rule records between selections.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_ruva/router/rule_based_router.hpp"

#ifdef VEMO_BENCH_WITH_RE2
#include <re2/re2.h>
#include <re2/set.h>
#endif

namespace {

using vemo_ruva::router::RouterRule;
using vemo_ruva::router::RouterRuleset;
using vemo_ruva::router::RouteSet;
using vemo_ruva::router::RuleBasedRouter;
using vemo_ruva::router::RulesetMap;

constexpr std::string_view TEXT =
    "Hello team, I ordered a pair of running shoes last Tuesday (order #48213) and the tracking page still says the "
    "parcel is being prepared. Could you tell me when it will leave your warehouse? I'd also like to change the "
    "delivery address to my office if that's possible. Many thanks, Maria!";
static_assert(TEXT.size() == 287);

constexpr int ROUTES = 50;
constexpr int KEYWORDS_PER_ROUTE = 10;

// The peer's processing: the alphanumeric filter and ASCII lower-casing in one pass.
std::string filtered(std::string_view text, bool lower) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    const bool kept = letter || (u >= '0' && u <= '9') || (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x20);
    if (!kept) continue;
    out.push_back(lower && u >= 'A' && u <= 'Z' ? static_cast<char>(u + 32) : c);
  }
  return out;
}

// Word-like keywords of 5 to 9 letters from common letters, none of which occurs in the text; every third one
// capitalised, as a host writing case-insensitive rules might.
std::vector<std::string> make_keywords() {
  const std::string processed = filtered(TEXT, true);
  constexpr std::string_view LETTERS = "etaoinshrdlcumwfgyp";
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>(state >> 33);
  };
  std::vector<std::string> keywords;
  while (keywords.size() < static_cast<std::size_t>(ROUTES * KEYWORDS_PER_ROUTE)) {
    std::string word;
    const std::size_t length = 5 + next() % 5;
    for (std::size_t i = 0; i < length; ++i) word.push_back(LETTERS[next() % LETTERS.size()]);
    if (processed.find(word) != std::string::npos) continue;
    if (keywords.size() % 3 == 0) word[0] = static_cast<char>(word[0] - 32);
    keywords.push_back(std::move(word));
  }
  return keywords;
}

const std::vector<std::string>& keywords() {
  static const std::vector<std::string> words = make_keywords();
  return words;
}

struct Setup {
  RulesetMap map;
  RouteSet valid_routes{"general"};

  Setup() {
    for (int r = 0; r < ROUTES; ++r) {
      std::vector<std::string> words(keywords().begin() + r * KEYWORDS_PER_ROUTE,
                                     keywords().begin() + (r + 1) * KEYWORDS_PER_ROUTE);
      auto rule = std::make_shared<RouterRule>(RouterRule{.keywords = std::move(words), .case_sensitive = false});
      const std::string route = "route_" + std::to_string(r);
      map.set(route, std::make_shared<RouterRuleset>(RouterRuleset{.rules = {std::move(rule)}}));
      valid_routes.insert(route);
    }
  }
};

// Routes `iterations` times inside one coroutine, as a host awaiting the router in a loop would.
vemo_core::Task<void> route_repeatedly(RuleBasedRouter& router, std::int64_t iterations, bool& all_default) {
  for (std::int64_t i = 0; i < iterations; ++i) {
    std::string route = co_await router.route(std::string(TEXT));
    all_default = all_default && route == "general";
    benchmark::DoNotOptimize(route);
  }
}

std::vector<std::string> lowered_keywords() {
  std::vector<std::string> out;
  for (const std::string& k : keywords()) out.push_back(filtered(k, true));
  return out;
}

bool peer(const std::vector<std::string>& lowered) {
  const std::string processed = filtered(TEXT, true);
  const std::string_view view = processed;
  for (const std::string& keyword : lowered) {
    if (view.find(keyword) != std::string_view::npos) return true;
  }
  return false;
}

void Peer(benchmark::State& state) {
  const std::vector<std::string> lowered = lowered_keywords();
  for (auto _ : state) {
    bool matched = peer(lowered);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(Peer);

vemo_core::Task<void> route_each_iteration(RuleBasedRouter& router, benchmark::State& state, bool& all_default) {
  for (auto _ : state) {
    std::string route = co_await router.route(std::string(TEXT));
    all_default = all_default && route == "general";
    benchmark::DoNotOptimize(route);
  }
}

void Router(benchmark::State& state) {
  Setup setup;
  RuleBasedRouter router(setup.map, "general", setup.valid_routes);
  bool all_default = true;
  vemo_core::EventLoop::run_fresh(route_each_iteration(router, state, all_default));
  if (!all_default) state.SkipWithError("a keyword matched the text");
}
BENCHMARK(Router);

// Both in one run, interleaved in batches so that clock and cache drift hit them alike.
void RouterToPeer(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Setup setup;
  RuleBasedRouter router(setup.map, "general", setup.valid_routes);
  const std::vector<std::string> lowered = lowered_keywords();
  constexpr std::int64_t BATCH = 64;
  Clock::duration router_time{};
  Clock::duration peer_time{};
  bool all_default = true;
  vemo_core::EventLoop loop;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    loop.run_until_complete(route_repeatedly(router, BATCH, all_default));
    const auto t1 = Clock::now();
    for (std::int64_t i = 0; i < BATCH; ++i) {
      bool matched = peer(lowered);
      benchmark::DoNotOptimize(matched);
    }
    peer_time += Clock::now() - t1;
    router_time += t1 - t0;
  }
  if (!all_default) state.SkipWithError("a keyword matched the text");
  const auto batches = static_cast<double>(state.iterations() * BATCH);
  state.counters["router_ns"] = std::chrono::duration<double, std::nano>(router_time).count() / batches;
  state.counters["peer_ns"] = std::chrono::duration<double, std::nano>(peer_time).count() / batches;
  state.counters["ratio"] =
      std::chrono::duration<double>(router_time).count() / std::chrono::duration<double>(peer_time).count();
}
BENCHMARK(RouterToPeer);

#ifdef VEMO_BENCH_WITH_RE2
void Re2Set(benchmark::State& state) {
  RE2::Options options;
  options.set_literal(true);
  options.set_case_sensitive(false);
  RE2::Set set(options, RE2::UNANCHORED);
  for (const std::string& keyword : keywords()) {
    if (set.Add(keyword, nullptr) < 0) state.SkipWithError("RE2 refused a keyword");
  }
  if (!set.Compile()) state.SkipWithError("RE2 could not compile the set");
  std::vector<int> hits;
  for (auto _ : state) {
    const std::string processed = filtered(TEXT, false);
    bool matched = set.Match(processed, &hits);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(Re2Set);
#endif

}  // namespace
