// The repacker on a long retrieval result: sides order, chunk mode, 10,000 chunks of 200 code points each, with a
// size limit of half their total, so that half the chunks are trimmed before the ordering.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/peer.hpp"
#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_ruva/context_manipulator/repacker/repacker.hpp"

namespace {

using vemo_core::Chunk;
using vemo_core::List;
using vemo_ruva::context_manipulator::repacker::Repacker;

constexpr std::int64_t CHUNKS = 10'000;
constexpr std::int64_t CODE_POINTS = 200;

// Mostly ASCII with one two-byte letter per chunk, so counting code points is not a byte count.
List make_chunks() {
  List chunks;
  for (std::int64_t i = 0; i < CHUNKS; ++i) {
    std::string text = "\u00e9" + std::to_string(i) + " ";
    while (static_cast<std::int64_t>(text.size()) < CODE_POINTS + 1) text.push_back(static_cast<char>('a' + i % 26));
    chunks.append(std::make_shared<Chunk>(std::move(text)));
  }
  return chunks;
}

void BM_RepackSidesChunkMode(benchmark::State& state) {
  const List chunks = make_chunks();
  Repacker repacker("sides", "chunk", "\n\n", vemo_ruva::context_manipulator::repacker::content_length,
                    CHUNKS * CODE_POINTS / 2);
  vemo_core::EventLoop loop;
  std::size_t kept = 0;
  for (auto _ : state) {
    const vemo_core::Value result = loop.run_until_complete(repacker.repack(chunks));
    kept = result.as_list().size();
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(state.iterations() * CHUNKS);
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_RepackSidesChunkMode)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", vemo_bench::min_of)
    ->DisplayAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return vemo_bench::run_benchmarks(argc, argv, [](const std::map<std::string, double>& best) {
    if (const auto it = best.find("BM_RepackSidesChunkMode"); it != best.end()) {
      std::printf(
          "\nrepacker, sides, chunk mode, %lld chunks of %lld code points, limit half the total: %.1f ns per "
          "chunk (best of 5)\n",
          static_cast<long long>(CHUNKS), static_cast<long long>(CODE_POINTS),
          it->second * 1e9 / static_cast<double>(CHUNKS));
    }
  });
}
