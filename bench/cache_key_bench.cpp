// Key texts of the cache manager: canonical text + SHA-256 of a mapping key and of a tuple key, against the same
// work in python3 (json.dumps(k, sort_keys=True, ensure_ascii=True) / str(k), each + hashlib.sha256) in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "support/peer.hpp"
#include "vemo_ruva/cache_manager/cache_manager.hpp"

namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Tuple;
using vemo_core::Value;
using vemo_ruva::cache_manager::CacheManager;

// Must stay equal to `m` in `PYTHON_KEYS`, or the two sides time different work. The keys are
// given out of order so that sorting has something to do, and the bytes c3 a9 are the UTF-8 form
// of U+00E9, which python writes as an escape under `ensure_ascii`.
Value mapping_key() {
  return Dict{{"b", 1},
              {"a", List{1, 2.5, Value(), true}},
              {"c", Dict{{"y", "\xc3\xa9"}, {"x", "\n"}}},
              {"d", "some text"}};
}

// The counterpart of `t` in `PYTHON_KEYS`, to be changed together with it. The one-element inner
// tuple is a case of its own, since python's `str` writes it with a trailing comma, as ('x',).
Value tuple_key() { return Tuple{"user", 42, 1.0, Value(), true, Tuple{"x"}}; }

void BM_MappingKey(benchmark::State& state) {
  // Built outside the loop, so that only making the key text is timed.
  const Value key = mapping_key();
  for (auto _ : state) benchmark::DoNotOptimize(CacheManager::_stringify_key(key));
}
BENCHMARK(BM_MappingKey)->Repetitions(5)->ComputeStatistics("min", vemo_bench::min_of)->DisplayAggregatesOnly(true);

void BM_TupleKey(benchmark::State& state) {
  const Value key = tuple_key();
  for (auto _ : state) benchmark::DoNotOptimize(CacheManager::_stringify_key(key));
}
BENCHMARK(BM_TupleKey)->Repetitions(5)->ComputeStatistics("min", vemo_bench::min_of)->DisplayAggregatesOnly(true);

constexpr const char* PYTHON_KEYS = R"PY(
import hashlib, json
m = {"b": 1, "a": [1, 2.5, None, True], "c": {"y": "\u00e9", "x": "\n"}, "d": "some text"}
t = ("user", 42, 1.0, None, True, ("x",))
mapping = best(lambda: hashlib.sha256(json.dumps(m, sort_keys=True, ensure_ascii=True).encode()).hexdigest())
tuple_ = best(lambda: hashlib.sha256(str(t).encode()).hexdigest())
print(mapping, tuple_)
)PY";

// Python and ours alternate for a few rounds, so that both meet the same load of a shared machine; each side keeps
// its best time.
void compare_with_python(const std::map<std::string, double>& ours) {
  const std::string python = vemo_bench::find_python();
  if (python.empty()) {
    std::printf("\npython comparison skipped: no python3\n");
    return;
  }
  // Our side starts from the benchmark's own figures, which the rounds below can only lower. `at`
  // throws on a missing name, so the caller checks for both first.
  double mapping = ours.at("BM_MappingKey");
  double tuple = ours.at("BM_TupleKey");
  // In seconds, far above a real timing, so the first round replaces it.
  double py_mapping = 1e9;
  double py_tuple = 1e9;
  const Value mkey = mapping_key();
  const Value tkey = tuple_key();
  for (int round = 0; round < 5; ++round) {
    const auto output = vemo_bench::run_python(python, std::string(vemo_bench::PYTHON_BEST) + PYTHON_KEYS, {});
    double m = 0;
    double t = 0;
    // One failed round drops the whole comparison without a message, even if earlier rounds
    // succeeded.
    if (!output || !(std::istringstream(*output) >> m >> t)) return;
    py_mapping = std::min(py_mapping, m);
    py_tuple = std::min(py_tuple, t);
    const auto key_text = [](const Value& key) {
      return vemo_bench::best_seconds_per_call([&] { return CacheManager::_stringify_key(key); }, 5, 100000);
    };
    mapping = std::min(mapping, key_text(mkey));
    tuple = std::min(tuple, key_text(tkey));
  }
  std::printf("\ncache key texts against python3 (best of 5 interleaved rounds; ratio = python time / ours)\n");
  // Seconds become nanoseconds; 500 ns for ours against 6000 ns for python prints 12.0x. The
  // targets are only printed, and missing one does not change the exit status.
  std::printf("mapping: ours %.0f ns, python %.0f ns, ratio %.1fx (target 10x)\n", mapping * 1e9, py_mapping * 1e9,
              py_mapping / mapping);
  std::printf("tuple:   ours %.0f ns, python %.0f ns, ratio %.1fx (target 5x)\n", tuple * 1e9, py_tuple * 1e9,
              py_tuple / tuple);
}

}  // namespace

int main(int argc, char** argv) {
  vemo_bench::stay_on_one_processor();
  return vemo_bench::run_benchmarks(argc, argv, [](const std::map<std::string, double>& best) {
    // A benchmark filter may leave out either name, and then the comparison is skipped.
    if (best.count("BM_MappingKey") && best.count("BM_TupleKey")) compare_with_python(best);
  });
}
