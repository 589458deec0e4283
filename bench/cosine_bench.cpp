// Cosine of one 768-dimension query against 1,000 and 100,000 stored vectors, and the same work done with numpy
// the way semantic-routing libraries do it, on the same data, when a python3 with numpy is at hand.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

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
// The best of five repetitions, as the numpy side takes the best of five timeit repeats.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
BENCHMARK(BM_Cosine)
    ->Arg(SIZES[0])
    ->Arg(SIZES[1])
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", min_of)
    ->DisplayAggregatesOnly(true);

// Keeps the console output and notes the best wall-clock time per call of each size for the comparison.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool best_of_repetitions = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (!(run.run_type == Run::RT_Iteration || best_of_repetitions) || run.error_occurred || run.iterations == 0) {
        continue;
      }
      const std::size_t size = std::stoul(run.run_name.args);
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [it, inserted] = best.try_emplace(size, seconds);
      if (!inserted) it->second = std::min(it->second, seconds);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::size_t, double> best;  // rows → seconds per call
};

// The numpy side. The data arrives on standard input as raw doubles, size by size: the query, then the rows.
// Each form is timed with timeit (best of 5 repeats of an autoranged loop); start-up and reading are not timed.
constexpr const char* NUMPY_SCRIPT = R"PY(
import sys, timeit
import numpy as np

dim = int(sys.argv[1])
source = sys.stdin.buffer

def read(count):
    buffer = bytearray(count * 8)
    view = memoryview(buffer)
    got = 0
    while got < len(buffer):
        n = source.readinto(view[got:])
        if not n:
            raise EOFError("data ended early")
        got += n
    return np.frombuffer(buffer, dtype=np.float64)

def best(f):
    timer = timeit.Timer(f)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=5, number=number)) / number

for n in map(int, sys.argv[2:]):
    q = read(dim)
    index = read(n * dim).reshape(n, dim)
    norms = np.linalg.norm(index, axis=1)
    routing = best(lambda: np.dot(index, q) / (np.linalg.norm(index, axis=1) * np.linalg.norm(q)))
    precomputed = best(lambda: np.dot(index, q) / (norms * np.linalg.norm(q)))
    print(n, routing, precomputed, flush=True)
    del index, norms
)PY";

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// VEMO_BENCH_PYTHON if set, else the system's python3 (where Debian's python3-numpy lives), else python3 on PATH.
std::string python_with_numpy() {
  std::vector<std::string> candidates;
  if (const char* chosen = std::getenv("VEMO_BENCH_PYTHON")) candidates.emplace_back(chosen);
  candidates.emplace_back("/usr/bin/python3");
  candidates.emplace_back("python3");
  for (const std::string& python : candidates) {
    const std::string probe = shell_quote(python) + " -c 'import numpy' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return {};
}

struct NumpyTimes {
  double routing;
  double precomputed;
};

std::map<std::size_t, NumpyTimes> time_numpy(const std::string& python, const std::vector<std::size_t>& sizes) {
  std::map<std::size_t, NumpyTimes> times;
  std::string dir_template = (std::filesystem::temp_directory_path() / "cosine_bench.XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) {
    std::perror("cosine_bench: mkdtemp");
    return times;
  }
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path script = dir / "numpy_cosine.py";
  const std::filesystem::path results = dir / "results.txt";
  std::ofstream(script) << NUMPY_SCRIPT;

  std::string command = shell_quote(python) + " " + shell_quote(script.string()) + " " + std::to_string(DIMENSIONS);
  for (std::size_t n : sizes) {
    command += ' ';  // appended piecewise: g++ 12 -O3 warns falsely (-Wrestrict) on " " + std::to_string(n)
    command += std::to_string(n);
  }
  command += " > ";
  command += shell_quote(results.string());
  if (FILE* pipe = popen(command.c_str(), "w")) {
    bool written = true;
    for (std::size_t n : sizes) {
      const Data& data = data_for(n);
      written = written && std::fwrite(data.query.data(), sizeof(double), DIMENSIONS, pipe) == DIMENSIONS;
      for (const Embedding& row : data.rows) {
        written = written && std::fwrite(row.data(), sizeof(double), DIMENSIONS, pipe) == DIMENSIONS;
      }
    }
    const int status = pclose(pipe);
    if (!written || status != 0) std::fprintf(stderr, "cosine_bench: the numpy run failed (status %d)\n", status);
  }
  std::ifstream in(results);
  std::size_t n;
  NumpyTimes t;
  while (in >> n >> t.routing >> t.precomputed) times[n] = t;
  std::filesystem::remove_all(dir);
  return times;
}

void compare_with_numpy(const std::map<std::size_t, double>& ours) {
  if (ours.empty()) return;
  const std::string python = python_with_numpy();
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  compare_with_numpy(reporter.best);
  benchmark::Shutdown();
  return 0;
}
