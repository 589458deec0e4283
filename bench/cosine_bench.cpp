// Cosine of one 768-dimension query against 1,000 and 100,000 stored vectors, and the same work done with numpy
// the way semantic-routing libraries do it, on the same data, when a python3 with numpy is at hand; both on one
// processor, numpy naming the BLAS it loaded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer.hpp"
#include "vemo_core/similarity.hpp"

namespace {

using vemo_core::Embedding;

constexpr std::size_t DIMENSIONS = 768;
constexpr std::int64_t SIZES[] = {1'000, 100'000};

struct Data {
  Embedding query;
  std::vector<Embedding> rows;
};

// Uniform in [-1, 1) from a fixed seed per size, built on first use and kept for the numpy pass.
const Data& data_for(std::size_t rows) {
  static std::map<std::size_t, Data> cache;
  auto [it, inserted] = cache.try_emplace(rows);
  if (inserted) {
    std::mt19937_64 rng(20240601 + rows);
    auto next = [&rng] { return static_cast<double>(rng() >> 11) * 0x1.0p-52 - 1.0; };
    auto vector = [&] {
      Embedding v(DIMENSIONS);
      for (double& x : v) x = next();
      return v;
    };
    it->second.query = vector();
    it->second.rows.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) it->second.rows.push_back(vector());
  }
  return it->second;
}

void BM_Cosine(benchmark::State& state) {
  const Data& data = data_for(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<double> scores = vemo_core::cosine(data.query, data.rows);
    benchmark::DoNotOptimize(scores.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Cosine)
    ->Arg(SIZES[0])
    ->Arg(SIZES[1])
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", vemo_bench::min_of)
    ->DisplayAggregatesOnly(true);

// The numpy side. The data arrives on standard input as raw doubles, size by size: the query, then the rows, read
// into arrays numpy allocates.
// Each form is timed with timeit (best of 5 repeats of an autoranged loop); start-up and reading are not timed.
constexpr const char* NUMPY_SCRIPT = R"PY(
import sys
import numpy as np

dim = int(sys.argv[1])
for n in map(int, sys.argv[2:]):
    q = read_array(dim)
    index = read_array(n, dim)
    norms = np.linalg.norm(index, axis=1)
    routing = best(lambda: np.dot(index, q) / (np.linalg.norm(index, axis=1) * np.linalg.norm(q)))
    precomputed = best(lambda: np.dot(index, q) / (norms * np.linalg.norm(q)))
    print(n, routing, precomputed, flush=True)
    del index, norms
)PY";

struct NumpyTimes {
  double routing;
  double precomputed;
};

std::map<std::size_t, NumpyTimes> time_numpy(const std::string& python, const std::vector<std::size_t>& sizes) {
  std::vector<std::string> args{std::to_string(DIMENSIONS)};
  std::string input;
  for (std::size_t n : sizes) {
    args.push_back(std::to_string(n));
    const Data& data = data_for(n);
    auto append = [&input](const Embedding& v) {
      input.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
    };
    append(data.query);
    for (const Embedding& row : data.rows) append(row);
  }
  std::map<std::size_t, NumpyTimes> times;
  const auto output = vemo_bench::run_numpy_peer(python, NUMPY_SCRIPT, args, input);
  if (!output) return times;
  std::istringstream in(*output);
  std::size_t n;
  NumpyTimes t;
  while (in >> n >> t.routing >> t.precomputed) times[n] = t;
  return times;
}

// "BM_Cosine/1000" -> 1000
std::map<std::size_t, double> by_size(const std::map<std::string, double>& best) {
  std::map<std::size_t, double> out;
  for (const auto& [name, seconds] : best) out[std::stoul(name.substr(name.rfind('/') + 1))] = seconds;
  return out;
}

void compare_with_numpy(const std::map<std::size_t, double>& ours) {
  if (ours.empty()) return;
  const std::string python = vemo_bench::find_python("numpy");
  if (python.empty()) {
    std::printf("\nnumpy comparison skipped: no python3 with numpy (install python3-numpy)\n");
    return;
  }
  std::vector<std::size_t> sizes;
  for (const auto& [n, seconds] : ours) sizes.push_back(n);
  const auto numpy = time_numpy(python, sizes);

  std::printf("\ncosine against numpy (%zu dimensions; numpy: best of 5 timeit repeats; ratio = numpy time / ours)\n",
              DIMENSIONS);
  std::printf("%8s %12s %22s %8s %22s %8s\n", "rows", "ours (us)", "numpy routing (us)", "ratio",
              "numpy precomputed (us)", "ratio");
  for (const auto& [n, seconds] : ours) {
    const auto it = numpy.find(n);
    if (it == numpy.end()) {
      std::printf("%8zu %12.1f %22s\n", n, seconds * 1e6, "(no numpy figure)");
      continue;
    }
    const NumpyTimes& t = it->second;
    std::printf("%8zu %12.1f %22.1f %7.2fx %22.1f %7.2fx\n", n, seconds * 1e6, t.routing * 1e6, t.routing / seconds,
                t.precomputed * 1e6, t.precomputed / seconds);
  }
  std::printf("routing: dot(index, q) / (norm(index, axis=1) * norm(q)); precomputed: row norms computed once\n");
}

}  // namespace

int main(int argc, char** argv) {
  vemo_bench::stay_on_one_processor();
  return vemo_bench::run_benchmarks(
      argc, argv, [](const std::map<std::string, double>& best) { compare_with_numpy(by_size(best)); });
}
