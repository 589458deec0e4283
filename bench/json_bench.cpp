// JSON reading and writing of a 10 MB document into and out of `Value`, against python3's json.loads / json.dumps
// and nlohmann::ordered_json in the same run; and the tolerant reader on the same text cut before its last bracket,
// and on an object holding it cut before its final brace, each against the strict reader on the valid text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <utility>
#include <string>

#include "support/peer.hpp"
#include "vemo_core/json.hpp"
#include "vemo_json_repair/json_repair.hpp"

namespace {

using vemo_core::Value;

// Records the way an application stores LM exchanges: ids, texts with escapes and non-ASCII characters, numbers of
// every kind, nested metadata.
const std::string& document() {
  static const std::string text = [] {
    std::mt19937 random(18);
    // Mostly plain words, one in eight needing an escape or a non-ASCII character.
    const char* words[] = {"the",   "model", "answered", "with",        "a",     "graph", "node",      "edge",
                           "query", "of",    "context",  "caf\xc3\xa9", "reply", "tools", "retrieval", "chunk",
                           "and",   "an",    "line\\nbreak", "summary", "is",    "to",    "\xe2\x82\xac", "user",
                           "token", "in",    "quote \\\"x\\\"", "for", "cache", "the", "\xf0\x9f\x98\x80", "data"};
    std::string out = "[";
    for (int record = 0; record < 22500; ++record) {
      if (record > 0) out += ", ";
      out += "{\"id\": \"msg-" + std::to_string(1000000 + record) + "\", \"role\": \"";
      out += record % 2 ? "assistant" : "user";
      out += "\", \"content\": \"";
      const int n = 20 + static_cast<int>(random() % 40);
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += words[random() % std::size(words)];
      }
      out += "\", \"metadata\": {\"score\": " + std::to_string((random() % 100000) / 1000.0) +
             ", \"tokens\": " + std::to_string(random() % 4000) + ", \"tags\": [\"a\", \"b" +
             std::to_string(random() % 10) + "\"], \"cached\": " + (random() % 2 ? "true" : "false") +
             ", \"parent\": null, \"position\": [" + std::to_string(record) + ", " + std::to_string(-record) +
             "]}, \"created_at\": \"2026-12-26 22:00:00.000000\"}";
    }
    out += "]";
    return out;
  }();
  return text;
}

// The text valid but for its last bracket, as an LM reply cut short.
const std::string& cut_document() {
  static const std::string text = document().substr(0, document().size() - 1);
  return text;
}

// The records inside an object whose last member is an object too, so that the text cut before its final brace
// still ends with a brace.
const std::string& object_document() {
  static const std::string text = "{\"records\": " + document() + ", \"summary\": {\"count\": 22500}}";
  return text;
}
const std::string& cut_object_document() {
  static const std::string text = object_document().substr(0, object_document().size() - 1);
  return text;
}

template <class F>
void each(benchmark::State& state, F f) {
  for (auto _ : state) f();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_ReadOurs(benchmark::State& state) {
  each(state, [] { benchmark::DoNotOptimize(vemo_core::parse_json(document())); });
}
void BM_ReadNlohmann(benchmark::State& state) {
  each(state, [] { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(document())); });
}
void BM_WriteOurs(benchmark::State& state) {
  const Value value = vemo_core::parse_json(document());
  each(state, [&] { benchmark::DoNotOptimize(vemo_core::to_json(value)); });
}
void BM_WriteNlohmann(benchmark::State& state) {
  const auto value = nlohmann::ordered_json::parse(document());
  // ASCII-only, as ours and python's by default.
  each(state, [&] { benchmark::DoNotOptimize(value.dump(-1, ' ', true)); });
}
void BM_TolerantCut(benchmark::State& state) {
  each(state, [] { benchmark::DoNotOptimize(vemo_json_repair::loads(cut_document())); });
}
void BM_ReadObject(benchmark::State& state) {
  each(state, [] { benchmark::DoNotOptimize(vemo_core::parse_json(object_document())); });
}
void BM_TolerantCutObject(benchmark::State& state) {
  each(state, [] { benchmark::DoNotOptimize(vemo_json_repair::loads(cut_object_document())); });
}
void BM_TolerantValid(benchmark::State& state) {
  each(state, [] { benchmark::DoNotOptimize(vemo_json_repair::loads(document())); });
}

// Five rounds, each running every benchmark once in turn, so that a change in the machine's load meets them alike;
// the best run of each counts.
void register_runs() {
  for (int round = 0; round < 5; ++round) {
    for (auto [name, f] : {std::pair{"BM_ReadOurs", &BM_ReadOurs}, std::pair{"BM_ReadNlohmann", &BM_ReadNlohmann},
                           std::pair{"BM_WriteOurs", &BM_WriteOurs}, std::pair{"BM_WriteNlohmann", &BM_WriteNlohmann},
                           std::pair{"BM_TolerantValid", &BM_TolerantValid},
                           std::pair{"BM_TolerantCut", &BM_TolerantCut}, std::pair{"BM_ReadObject", &BM_ReadObject},
                           std::pair{"BM_TolerantCutObject", &BM_TolerantCutObject}}) {
      benchmark::RegisterBenchmark(name, f)->Unit(benchmark::kMillisecond);
    }
  }
}

constexpr const char* PYTHON_JSON = R"PY(
import json, sys
text = sys.stdin.read()
value = json.loads(text)
print(best(lambda: json.loads(text)), best(lambda: json.dumps(value)))
)PY";

void compare(const std::map<std::string, double>& ours) {
  double read = ours.at("BM_ReadOurs");
  double write = ours.at("BM_WriteOurs");
  double cut = ours.at("BM_TolerantCut");
  double read_object = ours.at("BM_ReadObject");
  double cut_object = ours.at("BM_TolerantCutObject");
  std::printf("\nJSON, %.1f MB document (best of 5 runs taken in turn; ratio = peer time / ours)\n",
              document().size() / 1e6);
  std::printf("read:  ours %.1f ms, nlohmann::ordered_json %.1f ms, ratio %.2fx (target 1.5x)\n", read * 1e3,
              ours.at("BM_ReadNlohmann") * 1e3, ours.at("BM_ReadNlohmann") / read);
  std::printf("write: ours %.1f ms, nlohmann dump %.1f ms, ratio %.2fx (target 1x)\n", write * 1e3,
              ours.at("BM_WriteNlohmann") * 1e3, ours.at("BM_WriteNlohmann") / write);
  // The strict reader on each valid text and the tolerant one on the same text cut, call after call.
  const auto once = [](auto f) { return vemo_bench::best_seconds_per_call(f, 1); };
  for (int i = 0; i < 20; ++i) {
    read = std::min(read, once([] { return vemo_core::parse_json(document()); }));
    cut = std::min(cut, once([] { return vemo_json_repair::loads(cut_document()); }));
    read_object = std::min(read_object, once([] { return vemo_core::parse_json(object_document()); }));
    cut_object = std::min(cut_object, once([] { return vemo_json_repair::loads(cut_object_document()); }));
  }
  std::printf("tolerant reader (best of its runs and of 20 calls in turn with the strict reader; target at most "
              "1.2x the strict reader on the valid text):\n");
  std::printf("  array cut before its last bracket: %.1f ms, %.2fx\n", cut * 1e3, cut / read);
  std::printf("  object missing its final brace:    %.1f ms, %.2fx\n", cut_object * 1e3, cut_object / read_object);
  const std::string python = vemo_bench::find_python();
  if (python.empty()) {
    std::printf("python comparison skipped: no python3\n");
    return;
  }
  // Python and ours alternate for three rounds, so that both meet the same load of a shared machine; each side
  // keeps its best time.
  double py_read = 1e9;
  double py_write = 1e9;
  const Value value = vemo_core::parse_json(document());
  for (int round = 0; round < 3; ++round) {
    const auto output =
        vemo_bench::run_python(python, std::string(vemo_bench::PYTHON_BEST) + PYTHON_JSON, {}, document());
    double r = 0;
    double w = 0;
    if (!output || !(std::istringstream(*output) >> r >> w)) return;
    py_read = std::min(py_read, r);
    py_write = std::min(py_write, w);
    read = std::min(read, vemo_bench::best_seconds_per_call([] { return vemo_core::parse_json(document()); }, 5));
    write = std::min(write, vemo_bench::best_seconds_per_call([&] { return vemo_core::to_json(value); }, 5));
  }
  std::printf("against python3 (best of 3 interleaved rounds)\n");
  std::printf("read:  ours %.1f ms, python json.loads %.1f ms, ratio %.2fx (target 2x)\n", read * 1e3, py_read * 1e3,
              py_read / read);
  std::printf("write: ours %.1f ms, python json.dumps %.1f ms, ratio %.2fx (target 2x)\n", write * 1e3,
              py_write * 1e3, py_write / write);
}

}  // namespace

int main(int argc, char** argv) {
  vemo_bench::stay_on_one_processor();
  register_runs();
  return vemo_bench::run_benchmarks(argc, argv, [](const std::map<std::string, double>& best) {
    for (const char* name : {"BM_ReadOurs", "BM_ReadNlohmann", "BM_WriteOurs", "BM_WriteNlohmann", "BM_TolerantCut",
                             "BM_ReadObject", "BM_TolerantCutObject"}) {
      if (!best.count(name)) return;
    }
    compare(best);
  });
}
