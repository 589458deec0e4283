// The similarity-based relevance filter on 1,000 chunks with 768-dimension embeddings and the query cached, without
// the time of its embedding calls, against a scalar dot-product loop over the same vector<vector<double>> built
// with the same flags, in the same run. Target: at most twice the loop's time.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/peer.hpp"
#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_inference/em_invoker.hpp"
#include "vemo_ruva/context_manipulator/relevance_filter/similarity_based_relevance_filter.hpp"

namespace {

using vemo_core::Embedding;
using vemo_core::List;
using vemo_core::Task;
using vemo_ruva::context_manipulator::relevance_filter::SimilarityBasedRelevanceFilter;

constexpr std::size_t CHUNKS = 1'000;
constexpr std::size_t DIMENSIONS = 768;

struct Data {
  Embedding query;
  std::vector<Embedding> rows;
  List chunks;
};

const Data& data() {
  static const Data d = [] {
    Data out;
    std::mt19937_64 rng(20240607);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    auto vector = [&] {
      Embedding v(DIMENSIONS);
      for (double& x : v) x = uniform(rng);
      return v;
    };
    out.query = vector();
    for (std::size_t i = 0; i < CHUNKS; ++i) {
      out.rows.push_back(vector());
      std::string text = "chunk ";  // appended, not "chunk " + ...: g++ 12 warns falsely on that form at -O3
      text += std::to_string(i);
      out.chunks.append(std::make_shared<vemo_core::Chunk>(std::move(text)));
    }
    return out;
  }();
  return d;
}

// Hands over vectors prepared outside the timed region, so that the filter's time leaves out its embedding calls.
class PreparedEMInvoker : public vemo_inference::BaseEMInvoker {
 public:
  std::vector<Embedding> next;

 protected:
  Task<Embedding> _invoke_one(vemo_core::Value) override { co_return data().query; }
  Task<std::vector<Embedding>> _invoke_many(List) override { co_return std::move(next); }
};

void BM_SimilarityFilter(benchmark::State& state) {
  const Data& d = data();
  auto invoker = std::make_shared<PreparedEMInvoker>();
  SimilarityBasedRelevanceFilter filter(invoker, 0.05);
  vemo_core::EventLoop loop;
  // A first call embeds the query; from then on it is cached and each call embeds the chunks only.
  invoker->next = d.rows;
  loop.run_until_complete(filter.filter(d.chunks, "q"));
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    invoker->next = d.rows;
    state.ResumeTiming();
    const List result = loop.run_until_complete(filter.filter(d.chunks, "q"));
    kept = result.size();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_SimilarityFilter)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", vemo_bench::min_of)
    ->DisplayAggregatesOnly(true);

// The peer: the cosine of each row with the query by plain scalar loops, and the rows at or above the threshold.
void BM_ScalarDotProducts(benchmark::State& state) {
  const Data& d = data();
  std::size_t kept = 0;
  for (auto _ : state) {
    double query_norm = 0;
    for (double x : d.query) query_norm += x * x;
    query_norm = std::sqrt(query_norm);
    std::vector<std::size_t> passing;
    for (std::size_t r = 0; r < d.rows.size(); ++r) {
      const Embedding& row = d.rows[r];
      double dot = 0;
      double norm = 0;
      for (std::size_t i = 0; i < row.size(); ++i) {
        dot += d.query[i] * row[i];
        norm += row[i] * row[i];
      }
      if (dot / (query_norm * std::sqrt(norm)) >= 0.05) passing.push_back(r);
    }
    kept = passing.size();
    benchmark::DoNotOptimize(passing.data());
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_ScalarDotProducts)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", vemo_bench::min_of)
    ->DisplayAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the process: each run hands the filter 6 MB of fresh vectors, and pages given back to the
  // kernel and faulted in again would time the allocator, not the filter.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  return vemo_bench::run_benchmarks(argc, argv, [](const std::map<std::string, double>& best) {
    const auto ours = best.find("BM_SimilarityFilter");
    const auto peer = best.find("BM_ScalarDotProducts");
    if (ours != best.end() && peer != best.end()) {
      std::printf(
          "\nsimilarity filter, %zu chunks x %zu dimensions, query cached, its embedding call left out: "
          "%.1f us; scalar loop %.1f us; filter / loop %.2fx (target at most 2x)\n",
          CHUNKS, DIMENSIONS, ours->second * 1e6, peer->second * 1e6, ours->second / peer->second);
    }
  });
}
