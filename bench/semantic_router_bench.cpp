// One call of the semantic-routing layer's router object with a given query vector (no encoder cost) over a local
// index of 1,000 and 10,000 routes × 10 utterances of 768 dimensions, top_k 5, no filter; and numpy doing the same
// steps on the same data (similarity, argpartition top-k, per-route sum, threshold) when a python3 with numpy is at
// hand, once with the row norms precomputed and once recomputing them per query, as semantic-routing libraries do.
// Both sides report the median of their calls after a warm-up, on one processor; numpy runs with
// OPENBLAS_NUM_THREADS=1 and names the BLAS it loaded.
//
// The call is bound by the similarity scan, which reads the whole index matrix: beside it, the scan alone, a plain
// read of the same matrix and numpy's matrix-vector product (BLAS dgemv) are printed as bandwidths (best of their
// repeats), to tell what the memory system gives a single thread in this run. Both sides keep the matrix on huge
// pages, as numpy does for its arrays and the index for its matrix.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/huge_pages.hpp"
#include "vemo_core/similarity.hpp"
#include "vemo_semantic_router/router.hpp"

namespace {

using vemo_core::Embedding;

constexpr std::int64_t ROUTE_COUNTS[] = {1'000, 10'000};
constexpr std::size_t PER_ROUTE = 10;
constexpr std::size_t DIMENSIONS = 768;
constexpr std::int64_t TOP_K = 5;
constexpr int WARM_UP = 10;

// Fewer calls for the larger index: each reads 614 MB.
int calls_for(std::size_t routes) { return routes <= 1'000 ? 300 : 60; }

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
  std::vector<double> matrix;  // the index's rows, one after another: route r holds rows r*10 .. r*10+9
  std::vector<double> norms;
  std::shared_ptr<vemo_semantic_router::SemanticRouter> router;
};

// Uniform in [-1, 1) from a fixed seed per size, built on first use.
const Data& data_for(std::size_t route_count) {
  static std::map<std::size_t, std::unique_ptr<Data>> cache;
  std::unique_ptr<Data>& slot = cache[route_count];
  if (slot) return *slot;
  slot = std::make_unique<Data>();
  Data& d = *slot;
  std::mt19937_64 rng(20261226 + route_count);
  auto next = [&rng] { return static_cast<double>(rng() >> 11) * 0x1.0p-52 - 1.0; };
  d.query.resize(DIMENSIONS);
  for (double& x : d.query) x = next();
  const std::size_t rows = route_count * PER_ROUTE;
  vemo_core::reserve_on_huge_pages(d.matrix, rows * DIMENSIONS);  // on the storage the index keeps its matrix on
  d.matrix.resize(rows * DIMENSIONS);
  for (double& x : d.matrix) x = next();

  std::vector<vemo_semantic_router::RoutePtr> routes;
  std::vector<Embedding> embeddings;
  std::vector<std::string> names;
  vemo_core::List utterances;
  embeddings.reserve(rows);
  for (std::size_t r = 0; r < route_count; ++r) {
    vemo_core::List own;
    for (std::size_t u = 0; u < PER_ROUTE; ++u) {
      const double* row = d.matrix.data() + (r * PER_ROUTE + u) * DIMENSIONS;
      embeddings.emplace_back(row, row + DIMENSIONS);
      d.norms.push_back(vemo_core::vector_norm(embeddings.back()));
      names.push_back("route_" + std::to_string(r));
      own.append("u" + std::to_string(r) + "_" + std::to_string(u));
      utterances.append(own[u]);
    }
    routes.push_back(std::make_shared<vemo_semantic_router::Route>("route_" + std::to_string(r), own));
  }
  auto index = std::make_shared<vemo_semantic_router::LocalIndex>();
  index->add(embeddings, names, utterances);
  d.router = std::make_shared<vemo_semantic_router::SemanticRouter>(std::make_shared<NoEncoder>(), routes, index,
                                                                    "local", vemo_core::Kwargs{{"top_k", TOP_K}});
  return d;
}

void BM_RouterCall(benchmark::State& state) {
  const Data& d = data_for(static_cast<std::size_t>(state.range(0)));
  const std::vector<Embedding> vector{d.query};
  for (auto _ : state) {
    vemo_semantic_router::RouteChoice choice = (*d.router)(vemo_core::Value("q"), vector);
    benchmark::DoNotOptimize(choice.name.data());
  }
}
BENCHMARK(BM_RouterCall)
    ->Arg(ROUTE_COUNTS[0])
    ->Arg(ROUTE_COUNTS[1])
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", vemo_bench::min_of)
    ->DisplayAggregatesOnly(true);

double our_median(std::size_t routes) {
  const Data& d = data_for(routes);
  const std::vector<Embedding> vector{d.query};
  const int calls = calls_for(routes);
  std::vector<double> seconds;
  for (int i = 0; i < WARM_UP + calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    vemo_semantic_router::RouteChoice choice = (*d.router)(vemo_core::Value("q"), vector);
    benchmark::DoNotOptimize(choice.name.data());
    const auto end = std::chrono::steady_clock::now();
    if (i >= WARM_UP) seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  std::nth_element(seconds.begin(), seconds.begin() + calls / 2, seconds.end());
  return seconds[calls / 2];
}

// A plain read of the matrix: one stream, four vector sums, nothing else.
double plain_read(const std::vector<double>& matrix) {
  using Vec4 = double __attribute__((vector_size(32)));
  Vec4 a0{}, a1{}, a2{}, a3{};
  for (std::size_t i = 0; i + 16 <= matrix.size(); i += 16) {
    Vec4 x0, x1, x2, x3;
    std::memcpy(&x0, matrix.data() + i, sizeof x0);
    std::memcpy(&x1, matrix.data() + i + 4, sizeof x1);
    std::memcpy(&x2, matrix.data() + i + 8, sizeof x2);
    std::memcpy(&x3, matrix.data() + i + 12, sizeof x3);
    a0 += x0;
    a1 += x1;
    a2 += x2;
    a3 += x3;
  }
  const Vec4 a = (a0 + a1) + (a2 + a3);
  return (a[0] + a[1]) + (a[2] + a[3]);
}

struct OurScan {
  double scan;   // vemo_core::cosine_similarities over the matrix with its norms
  double plain;  // plain_read
};

OurScan our_scan(std::size_t routes) {
  const Data& d = data_for(routes);
  const int loops = routes <= 1'000 ? 50 : 10;
  return {vemo_bench::best_seconds_per_call([&] { return vemo_core::cosine_similarities(d.query, d.matrix, d.norms); },
                                            loops),
          vemo_bench::best_seconds_per_call([&] { return plain_read(d.matrix); }, loops)};
}

// The numpy side. Arguments: utterances per route, dimensions, top_k, warm-up calls, then "routes:calls" per size;
// the data arrives on standard input size by size (the query, then the rows) and is read into arrays numpy
// allocates, as an application's index would be. Prints per size: routes, the two medians, the best dgemv.
constexpr const char* NUMPY_SCRIPT = R"PY(
import sys, time
import numpy as np

per, dim, top_k, warm_up = map(int, sys.argv[1:5])
threshold = 0.0

for size in sys.argv[5:]:
    routes, calls = map(int, size.split(":"))
    q = read_array(dim)
    index = read_array(routes * per, dim)
    names = np.array(["route_%d" % (i // per) for i in range(routes * per)])
    norms_once = np.linalg.norm(index, axis=1)

    def call(norms):
        sim = np.dot(index, q) / (norms() * np.linalg.norm(q))
        idx = np.argpartition(sim, -top_k)[-top_k:]
        idx = idx[np.argsort(-sim[idx])]
        scores, hits = sim[idx], names[idx]
        totals, best_of = {}, {}
        for s, r in zip(scores, hits):
            totals[r] = totals.get(r, 0.0) + s
            best_of[r] = max(best_of.get(r, s), s)
        top = max(totals, key=totals.get)
        return top if best_of[top] >= threshold else ""

    def median(norms):
        times = []
        for i in range(warm_up + calls):
            start = time.perf_counter()
            call(norms)
            end = time.perf_counter()
            if i >= warm_up:
                times.append(end - start)
        return float(np.median(times))

    precomputed = median(lambda: norms_once)
    recomputed = median(lambda: np.linalg.norm(index, axis=1))
    dgemv = best(lambda: np.dot(index, q))
    print(routes, precomputed, recomputed, dgemv, flush=True)
    del index, norms_once, names
)PY";

struct NumpyTimes {
  double precomputed;
  double recomputed;
  double dgemv;
};

std::map<std::size_t, NumpyTimes> time_numpy(const std::string& python, const std::vector<std::size_t>& sizes) {
  std::vector<std::string> args{std::to_string(PER_ROUTE), std::to_string(DIMENSIONS), std::to_string(TOP_K),
                                std::to_string(WARM_UP)};
  std::string input;
  for (std::size_t routes : sizes) {
    args.push_back(std::to_string(routes) + ":" + std::to_string(calls_for(routes)));
    const Data& d = data_for(routes);
    input.append(reinterpret_cast<const char*>(d.query.data()), d.query.size() * sizeof(double));
    input.append(reinterpret_cast<const char*>(d.matrix.data()), d.matrix.size() * sizeof(double));
  }
  std::map<std::size_t, NumpyTimes> times;
  const auto output = vemo_bench::run_numpy_peer(python, NUMPY_SCRIPT, args, input);
  if (!output) return times;
  std::istringstream in(*output);
  std::size_t routes;
  NumpyTimes t;
  while (in >> routes >> t.precomputed >> t.recomputed >> t.dgemv) times[routes] = t;
  return times;
}

void compare_with_numpy(const std::map<std::string, double>& best) {
  std::vector<std::size_t> sizes;
  for (const auto& [name, seconds] : best) sizes.push_back(std::stoul(name.substr(name.rfind('/') + 1)));
  std::sort(sizes.begin(), sizes.end());
  std::map<std::size_t, double> ours;
  std::map<std::size_t, OurScan> scans;
  for (std::size_t routes : sizes) {
    ours[routes] = our_median(routes);
    scans[routes] = our_scan(routes);
  }
  const std::string python = vemo_bench::find_python("numpy");
  std::map<std::size_t, NumpyTimes> numpy;
  std::printf("\n");
  if (python.empty()) {
    std::printf("numpy comparison skipped: no python3 with numpy (install python3-numpy)\n");
  } else {
    numpy = time_numpy(python, sizes);
    if (numpy.empty()) std::printf("numpy comparison failed\n");
  }

  std::printf("router call, %zu utterances per route, %zu dimensions, top_k %lld (medians after %d warm-up calls)\n",
              PER_ROUTE, DIMENSIONS, static_cast<long long>(TOP_K), WARM_UP);
  std::printf("%7s %6s %11s %24s %7s %24s %7s\n", "routes", "calls", "ours (us)", "numpy precomputed (us)", "ratio",
              "numpy recomputed (us)", "ratio");
  for (std::size_t routes : sizes) {
    std::printf("%7zu %6d %11.1f", routes, calls_for(routes), ours[routes] * 1e6);
    if (const auto it = numpy.find(routes); it != numpy.end()) {
      const NumpyTimes& t = it->second;
      std::printf(" %24.1f %6.2fx %24.1f %6.2fx", t.precomputed * 1e6, t.precomputed / ours[routes], t.recomputed * 1e6,
                  t.recomputed / ours[routes]);
    }
    std::printf("\n");
  }
  std::printf("ratio = numpy time / ours (above 1: ours is faster)\n");

  std::printf(
      "\nreading the index matrix, GB/s (best of repeats): our scan (cosine_similarities, norms given), a\n"
      "plain one-stream read of the same matrix, numpy's dot(index, q) (BLAS dgemv)\n");
  std::printf("%7s %10s %10s %12s %12s\n", "routes", "matrix MB", "our scan", "plain read", "numpy dgemv");
  for (std::size_t routes : sizes) {
    const double bytes = static_cast<double>(data_for(routes).matrix.size() * sizeof(double));
    std::printf("%7zu %10.0f %10.2f %12.2f", routes, bytes / 1e6, bytes / scans[routes].scan / 1e9,
                bytes / scans[routes].plain / 1e9);
    if (const auto it = numpy.find(routes); it != numpy.end()) std::printf(" %12.2f", bytes / it->second.dgemv / 1e9);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  vemo_bench::stay_on_one_processor();
  return vemo_bench::run_benchmarks(argc, argv, compare_with_numpy);
}
