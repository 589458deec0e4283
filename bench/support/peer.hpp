// What the benchmarks share: the best time per run, and a python3 peer timed in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vemo_bench {

// The best of a run's repetitions, as the python side takes the best of five timeit repeats.
double min_of(const std::vector<double>& values);

// Console output as usual, and the best wall-clock seconds per iteration of each run, by run name
// ("BM_Cosine/1000"), taken from single runs or from the "min" aggregate of repeated runs.
class BestTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  std::map<std::string, double> best;
};

// The whole main() of a benchmark with a peer: runs the registered benchmarks with a BestTimeReporter, then hands
// its best times to `compare` (which times the peer and prints the ratios).
int run_benchmarks(int argc, char** argv, const std::function<void(const std::map<std::string, double>&)>& compare);

// The best seconds per call of `f` over `loops` timed loops of `calls` calls each; what `f` returns is kept from the
// optimizer.
template <class F>
double best_seconds_per_call(F f, int loops, int calls = 1) {
  double best = 1e300;
  for (int loop = 0; loop < loops; ++loop) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        f();
      } else {
        benchmark::DoNotOptimize(f());
      }
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls);
  }
  return best;
}

// Keeps the calling process on the processor it runs on; a peer it starts afterwards inherits that, so that both
// sides of a single-threaded comparison meet the same neighbours on a shared machine. Prints the processor.
void stay_on_one_processor();

std::string shell_quote(const std::string& text);

// A python3 that can import `module` (any python3 when empty): VEMO_BENCH_PYTHON if set, else the system's
// /usr/bin/python3 (where Debian's python modules live), else python3 on PATH; empty when there is none.
std::string find_python(const std::string& module = "");

// Runs `script` under `python` with `args`, feeding `input` to its standard input; its standard output, or nothing
// when it could not run or failed.
std::optional<std::string> run_python(const std::string& python, const std::string& script,
                                      const std::vector<std::string>& args, std::string_view input = {});

// The python helper that scripts use to time a statement: best(f) is the best of 5 timeit repeats of an
// autoranged loop, in seconds per call.
inline constexpr const char* PYTHON_BEST = R"PY(
import timeit
def best(f):
    timer = timeit.Timer(f)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=5, number=number)) / number
)PY";

// Runs a numpy peer: `script` under `python` with OPENBLAS_NUM_THREADS=1, after PYTHON_BEST and read_array(*shape)
// (the next doubles of standard input, in an array of that shape that numpy allocates, as an application's own
// arrays are); then prints the BLAS numpy loaded, as the peer's own /proc/self/maps names it (Debian's numpy takes
// whichever libblas.so.3 the alternatives system points to, so no setting tells), and returns the rest of the
// peer's standard output, or nothing when it could not run or failed.
std::optional<std::string> run_numpy_peer(const std::string& python, const std::string& script,
                                          const std::vector<std::string>& args, std::string_view input = {});

}  // namespace vemo_bench
