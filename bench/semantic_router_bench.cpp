// One call of the semantic-routing layer's router object with a given query vector (no encoder cost) over a local
// index of 1,000 routes × 5 utterances of 768 dimensions, top_k 5, no filter; and numpy doing the same steps on
// the same data (similarity, argpartition top-k, per-route sum, threshold) when a python3 with numpy is at hand,
// once with the row norms precomputed and once recomputing them per query, as semantic-routing libraries do.
// Both sides report the median of 300 calls after a warm-up; numpy runs with OPENBLAS_NUM_THREADS=1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_semantic_router/router.hpp"

namespace {

using vemo_core::Embedding;

constexpr std::size_t ROUTES = 1'000;
constexpr std::size_t PER_ROUTE = 5;
constexpr std::size_t DIMENSIONS = 768;
constexpr std::int64_t TOP_K = 5;
constexpr int WARM_UP = 30;
constexpr int CALLS = 300;

// The index is filled directly; the router must never need to encode.
class NoEncoder : public vemo_semantic_router::DenseEncoder {
 public:
  NoEncoder() : DenseEncoder("none", 0.0) {}
  std::vector<Embedding> operator()(const vemo_core::List&) override {
    throw vemo_core::RuntimeError("the benchmark encodes nothing");
  }
};

struct Data {
  Embedding query;
  std::vector<Embedding> rows;  // route r holds rows r*5 .. r*5+4
  std::vector<std::string> names;
  std::shared_ptr<vemo_semantic_router::SemanticRouter> router;
};

const Data& data() {
  static const Data built = [] {
    Data d;
    std::mt19937_64 rng(20261226);
    auto next = [&rng] { return static_cast<double>(rng() >> 11) * 0x1.0p-52 - 1.0; };
    auto vector = [&] {
      Embedding v(DIMENSIONS);
      for (double& x : v) x = next();
      return v;
    };
    d.query = vector();
    std::vector<vemo_semantic_router::RoutePtr> routes;
    vemo_core::List utterances;
    for (std::size_t r = 0; r < ROUTES; ++r) {
      vemo_core::List own;
      for (std::size_t u = 0; u < PER_ROUTE; ++u) {
        d.rows.push_back(vector());
        d.names.push_back("route_" + std::to_string(r));
        own.append("u" + std::to_string(r) + "_" + std::to_string(u));
        utterances.append(own[u]);
      }
      routes.push_back(std::make_shared<vemo_semantic_router::Route>("route_" + std::to_string(r), own));
    }
    auto index = std::make_shared<vemo_semantic_router::LocalIndex>();
    index->add(d.rows, d.names, utterances);
    d.router = std::make_shared<vemo_semantic_router::SemanticRouter>(std::make_shared<NoEncoder>(), routes, index,
                                                                      "local", vemo_core::Kwargs{{"top_k", TOP_K}});
    return d;
  }();
  return built;
}

void BM_RouterCall(benchmark::State& state) {
  const Data& d = data();
  const std::vector<Embedding> vector{d.query};
  for (auto _ : state) {
    vemo_semantic_router::RouteChoice choice = (*d.router)(vemo_core::Value("q"), vector);
    benchmark::DoNotOptimize(choice.name.data());
  }
}
BENCHMARK(BM_RouterCall)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ComputeStatistics("min", vemo_bench::min_of)
    ->DisplayAggregatesOnly(true);

double our_median() {
  const Data& d = data();
  const std::vector<Embedding> vector{d.query};
  std::vector<double> seconds;
  for (int i = 0; i < WARM_UP + CALLS; ++i) {
    const auto start = std::chrono::steady_clock::now();
    vemo_semantic_router::RouteChoice choice = (*d.router)(vemo_core::Value("q"), vector);
    benchmark::DoNotOptimize(choice.name.data());
    const auto end = std::chrono::steady_clock::now();
    if (i >= WARM_UP) seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  std::nth_element(seconds.begin(), seconds.begin() + CALLS / 2, seconds.end());
  return seconds[CALLS / 2];
}

constexpr const char* NUMPY_SCRIPT = R"PY(
import sys, time
import numpy as np

routes, per, dim, top_k, warm_up, calls = map(int, sys.argv[1:7])
raw = sys.stdin.buffer.read()
values = np.frombuffer(raw, dtype=np.float64)
q = values[:dim].copy()
index = values[dim:].reshape(routes * per, dim).copy()
names = np.array(["route_%d" % (i // per) for i in range(routes * per)])
norms_once = np.linalg.norm(index, axis=1)
threshold = 0.0

def call(norms):
    sim = np.dot(index, q) / (norms() * np.linalg.norm(q))
    idx = np.argpartition(sim, -top_k)[-top_k:]
    idx = idx[np.argsort(-sim[idx])]
    scores, hits = sim[idx], names[idx]
    totals, best = {}, {}
    for s, r in zip(scores, hits):
        totals[r] = totals.get(r, 0.0) + s
        best[r] = max(best.get(r, s), s)
    top = max(totals, key=totals.get)
    return top if best[top] >= threshold else ""

def median(norms):
    times = []
    for i in range(warm_up + calls):
        start = time.perf_counter()
        call(norms)
        end = time.perf_counter()
        if i >= warm_up:
            times.append(end - start)
    return float(np.median(times))

print(median(lambda: norms_once), median(lambda: np.linalg.norm(index, axis=1)), flush=True)
)PY";

void compare_with_numpy(double ours) {
  const std::string python = vemo_bench::find_python("numpy");
  if (python.empty()) {
    std::printf("\nnumpy comparison skipped: no python3 with numpy (install python3-numpy)\n");
    return;
  }
  const Data& d = data();
  std::string input(reinterpret_cast<const char*>(d.query.data()), d.query.size() * sizeof(double));
  for (const Embedding& row : d.rows) input.append(reinterpret_cast<const char*>(row.data()), row.size() * sizeof(double));
  ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
  const auto output = vemo_bench::run_python(
      python, NUMPY_SCRIPT,
      {std::to_string(ROUTES), std::to_string(PER_ROUTE), std::to_string(DIMENSIONS), std::to_string(TOP_K),
       std::to_string(WARM_UP), std::to_string(CALLS)},
      input);
  double precomputed = 0;
  double recomputed = 0;
  if (!output || !(std::istringstream(*output) >> precomputed >> recomputed)) {
    std::printf("\nnumpy comparison failed\n");
    return;
  }
  std::printf("\nrouter call, %zu routes x %zu utterances, %zu dimensions, top_k %lld (medians of %d calls)\n", ROUTES,
              PER_ROUTE, DIMENSIONS, static_cast<long long>(TOP_K), CALLS);
  std::printf("%-36s %10.1f us\n", "ours", ours * 1e6);
  std::printf("%-36s %10.1f us   ratio %.2fx\n", "numpy, norms precomputed", precomputed * 1e6, precomputed / ours);
  std::printf("%-36s %10.1f us   ratio %.2fx\n", "numpy, norms recomputed per query", recomputed * 1e6,
              recomputed / ours);
  std::printf("ratio = numpy time / ours (above 1: ours is faster)\n");
}

}  // namespace

int main(int argc, char** argv) {
  return vemo_bench::run_benchmarks(argc, argv, [](const std::map<std::string, double>&) {
    compare_with_numpy(our_median());
  });
}
