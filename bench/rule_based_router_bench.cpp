// The rule-based router against a hand-written peer on one text that matches nothing, so that every keyword of
// every route is tried.
//
// Setting: 50 routes, each one case-insensitive rule of 10 keywords (other flags at their defaults, no split
// rules), and a fixed 287-character ASCII text. The peer filters and lower-cases the text once and then looks for
// the 500 keywords with std::string_view::find. Target: the router within 1.5 times the peer (best of 5 each,
// printed after the table).
//
// RE2::Set (compiled outside the loop, literal, case-insensitive, over the filtered text) is there for information
// only: the router keeps no compiled state, since its host may change the rule records between selections.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/peer.hpp"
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

void BM_Peer(benchmark::State& state) {
  const std::vector<std::string> lowered = lowered_keywords();
  for (auto _ : state) {
    bool matched = peer(lowered);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_Peer)->Repetitions(5)->ComputeStatistics("min", vemo_bench::min_of)->DisplayAggregatesOnly(true);

vemo_core::Task<void> route_each_iteration(RuleBasedRouter& router, benchmark::State& state, bool& all_default) {
  for (auto _ : state) {
    std::string route = co_await router.route(std::string(TEXT));
    all_default = all_default && route == "general";
    benchmark::DoNotOptimize(route);
  }
}

void BM_RuleBasedRouter(benchmark::State& state) {
  Setup setup;
  RuleBasedRouter router(setup.map, "general", setup.valid_routes);
  bool all_default = true;
  vemo_core::EventLoop::run_fresh(route_each_iteration(router, state, all_default));
  if (!all_default) state.SkipWithError("a keyword matched the text");
}
BENCHMARK(BM_RuleBasedRouter)
    ->Repetitions(5)
    ->ComputeStatistics("min", vemo_bench::min_of)
    ->DisplayAggregatesOnly(true);

#ifdef VEMO_BENCH_WITH_RE2
void BM_RE2Set(benchmark::State& state) {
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
BENCHMARK(BM_RE2Set)->Repetitions(5)->ComputeStatistics("min", vemo_bench::min_of)->DisplayAggregatesOnly(true);
#endif

vemo_core::Task<void> route_batch(RuleBasedRouter& router, int count) {
  for (int i = 0; i < count; ++i) {
    std::string route = co_await router.route(std::string(TEXT));
    benchmark::DoNotOptimize(route);
  }
}

// Seconds per call of the router and of the peer, timed in alternating batches so that a busy machine slows both
// alike; the best batch of each.
std::pair<double, double> interleaved_best() {
  using Clock = std::chrono::steady_clock;
  Setup setup;
  RuleBasedRouter router(setup.map, "general", setup.valid_routes);
  const std::vector<std::string> lowered = lowered_keywords();
  vemo_core::EventLoop loop;
  constexpr int ROUNDS = 40;
  constexpr int BATCH = 50;
  double best_router = std::numeric_limits<double>::infinity();
  double best_peer = best_router;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto t0 = Clock::now();
    loop.run_until_complete(route_batch(router, BATCH));
    const auto t1 = Clock::now();
    for (int i = 0; i < BATCH; ++i) {
      bool matched = peer(lowered);
      benchmark::DoNotOptimize(matched);
    }
    const auto t2 = Clock::now();
    best_router = std::min(best_router, std::chrono::duration<double>(t1 - t0).count() / BATCH);
    best_peer = std::min(best_peer, std::chrono::duration<double>(t2 - t1).count() / BATCH);
  }
  return {best_router, best_peer};
}

void print_ratios(const std::map<std::string, double>& best) {
  const auto time_of = [&best](const char* name) {
    const auto it = best.find(name);
    return it == best.end() ? 0.0 : it->second;
  };
  const double router = time_of("BM_RuleBasedRouter");
  const double peer = time_of("BM_Peer");
  if (router <= 0 || peer <= 0) return;
  std::printf("\nrule-based router, %d routes x %d keywords, %zu-character text (best of 5)\n", ROUTES,
              KEYWORDS_PER_ROUTE, TEXT.size());
  std::printf("  separate runs: router %.1f us, peer (filter once + find) %.1f us: router / peer = %.2f\n",
              router * 1e6, peer * 1e6, router / peer);
  const auto [router_batch, peer_batch] = interleaved_best();
  std::printf("  alternating batches: router %.1f us, peer %.1f us: router / peer = %.2f (target <= 1.50)\n",
              router_batch * 1e6, peer_batch * 1e6, router_batch / peer_batch);
  if (const double re2 = time_of("BM_RE2Set"); re2 > 0) {
    std::printf("  RE2::Set %.2f us, for information: router / RE2::Set = %.1f\n", re2 * 1e6, router / re2);
  }
}

}  // namespace

int main(int argc, char** argv) { return vemo_bench::run_benchmarks(argc, argv, print_ratios); }
