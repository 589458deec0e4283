// Key texts of the cache manager: canonical text + SHA-256 of a mapping key and of a tuple key, against the same
// work in python3 (json.dumps(k, sort_keys=True, ensure_ascii=True) / str(k), each + hashlib.sha256) in the same run.
#include <benchmark/benchmark.h>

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

Value mapping_key() {
  return Dict{{"b", 1},
              {"a", List{1, 2.5, Value(), true}},
              {"c", Dict{{"y", "\xc3\xa9"}, {"x", "\n"}}},
              {"d", "some text"}};
}

Value tuple_key() { return Tuple{"user", 42, 1.0, Value(), true, Tuple{"x"}}; }

void BM_MappingKey(benchmark::State& state) {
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

void compare_with_python(const std::map<std::string, double>& ours) {
  const std::string python = vemo_bench::find_python();
  if (python.empty()) {
    std::printf("\npython comparison skipped: no python3\n");
    return;
  }
  const auto output = vemo_bench::run_python(python, std::string(vemo_bench::PYTHON_BEST) + PYTHON_KEYS, {});
  double py_mapping = 0;
  double py_tuple = 0;
  if (!output || !(std::istringstream(*output) >> py_mapping >> py_tuple)) return;
  const double mapping = ours.at("BM_MappingKey");
  const double tuple = ours.at("BM_TupleKey");
  std::printf("\ncache key texts against python3 (best of 5; ratio = python time / ours)\n");
  std::printf("mapping: ours %.0f ns, python %.0f ns, ratio %.1fx (target 10x)\n", mapping * 1e9, py_mapping * 1e9,
              py_mapping / mapping);
  std::printf("tuple:   ours %.0f ns, python %.0f ns, ratio %.1fx (target 5x)\n", tuple * 1e9, py_tuple * 1e9,
              py_tuple / tuple);
}

}  // namespace

int main(int argc, char** argv) {
  return vemo_bench::run_benchmarks(argc, argv, [](const std::map<std::string, double>& best) {
    if (best.count("BM_MappingKey") && best.count("BM_TupleKey")) compare_with_python(best);
  });
}
