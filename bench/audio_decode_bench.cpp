// Decoding a whole signal into memory, the first step of the Whisper path's size reduction: 10 minutes of stereo
// 44.1 kHz 16-bit WAV (noise at -6 dBFS, fixed seed) into one vector of doubles per channel with `decode_signal`;
// beside it the same decode into nothing (`is_binary_data_audio`, which keeps one block), and python3-soundfile
// reading the same bytes into a numpy array in the same run, through the same libsndfile. Both sides run on one
// processor; the peer takes the best of five timeit repeats.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_fixtures_test.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"

namespace {

namespace att = vemo_ruva::multimodal_manager::audio_to_text;

constexpr double SECONDS = 600.0;
constexpr int RATE = 44100;
constexpr std::size_t FRAMES = static_cast<std::size_t>(SECONDS * RATE);

const std::string& input_wav() {
  static const std::string bytes = [] {
    std::vector<double> samples(FRAMES * 2);
    std::mt19937_64 rng(20261227);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    for (double& sample : samples) sample = noise(rng);
    return att::testing::audio_file_bytes(RATE, samples, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  }();
  return bytes;
}

void BM_DecodeSignal(benchmark::State& state) {
  const std::string& wav = input_wav();
  for (auto _ : state) {
    att::DecodedSignal signal = att::decode_signal(wav, 2);
    benchmark::DoNotOptimize(signal.channels.data());
  }
}
void BM_DecodeIntoNothing(benchmark::State& state) {
  const std::string& wav = input_wav();
  for (auto _ : state) benchmark::DoNotOptimize(att::is_binary_data_audio(wav));
}
// Five repetitions, as the python side takes the best of five repeats.
BENCHMARK(BM_DecodeSignal)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", vemo_bench::min_of)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_DecodeIntoNothing)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", vemo_bench::min_of)
    ->DisplayAggregatesOnly(true);

constexpr const char* SOUNDFILE_SCRIPT = R"PY(
import io, sys
import soundfile as sf

wav = sys.stdin.buffer.read()
print(best(lambda: sf.read(io.BytesIO(wav), dtype="float64")))
)PY";

void compare(const std::map<std::string, double>& best) {
  const auto ours = best.find("BM_DecodeSignal");
  if (ours == best.end()) return;
  std::printf("\nwhole-signal decode, %.0f s stereo %d Hz 16-bit WAV (%.1f MB) into doubles\n", SECONDS, RATE,
              static_cast<double>(input_wav().size()) / 1e6);
  std::printf("%-34s %10s %12s\n", "", "time (ms)", "x real time");
  const auto row = [](const char* name, double seconds) {
    std::printf("%-34s %10.1f %12.0f\n", name, seconds * 1e3, SECONDS / seconds);
  };
  row("ours, one vector per channel", ours->second);
  if (const auto nothing = best.find("BM_DecodeIntoNothing"); nothing != best.end()) {
    row("ours, decoded into nothing", nothing->second);
  }
  const std::string python = vemo_bench::find_python("soundfile");
  if (python.empty()) {
    std::printf("python3-soundfile comparison skipped: no python3 with soundfile (install python3-soundfile)\n");
    return;
  }
  const auto output = vemo_bench::run_numpy_peer(python, SOUNDFILE_SCRIPT, {}, input_wav());
  double seconds = 0;
  if (!output || !(std::istringstream(*output) >> seconds)) {
    std::printf("python3-soundfile comparison failed to run\n");
    return;
  }
  row("soundfile into numpy (interleaved)", seconds);
  std::printf("ratio (peer time / ours): %.2fx\n", seconds / ours->second);
}

}  // namespace

int main(int argc, char** argv) {
  vemo_bench::stay_on_one_processor();
  return vemo_bench::run_benchmarks(argc, argv, compare);
}
