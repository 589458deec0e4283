// `OpenAIWhisperAudioToText::_reduce_file_size` on 10 minutes of mono 48 kHz 24-bit FLAC noise at -6 dBFS (fixed
// seed), which is above the upload limit, so the 16 kHz attempt runs: decode, Fourier resampling, 16-bit samples,
// FLAC. The peer does the same steps with python3-soundfile and scipy.signal.resample in the same run. Prints the
// speed as a multiple of real time, and per input sample the peak heap (ours: every operator new; python:
// tracemalloc, which numpy reports to; neither sees the FFT libraries' own tables) and the peak growth of the
// resident set, which sees everything. The peer's best of five reuses the FFT plans it cached at this length; its
// first call at the length is printed beside it.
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

#include "support/heap_counter.hpp"
#include "support/peer.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_fixtures_test.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/openai_whisper_audio_to_text.hpp"

namespace {

namespace att = vemo_ruva::multimodal_manager::audio_to_text;

constexpr double SECONDS = 600.0;
constexpr int RATE = 48000;
constexpr std::size_t FRAMES = static_cast<std::size_t>(SECONDS * RATE);

const std::string& input_flac() {
  static const std::string bytes = [] {
    std::vector<double> samples(FRAMES);
    std::mt19937_64 rng(20261226);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);  // -6 dBFS peak
    for (double& sample : samples) sample = noise(rng);
    return att::testing::audio_file_bytes(RATE, samples, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  }();
  return bytes;
}

const att::OpenAIWhisperAudioToText& converter() {
  static const att::OpenAIWhisperAudioToText instance("sk-bench");
  return instance;
}

std::size_t our_peak_bytes = 0;
std::size_t our_peak_resident = 0;
std::size_t our_output_bytes = 0;

void BM_ReduceFileSize(benchmark::State& state) {
  const std::string& flac = input_flac();
  if (flac.size() <= att::MAX_AUDIO_SIZE) state.SkipWithError("the input is not above the upload limit");
  for (auto _ : state) {
    std::string reduced = converter()._reduce_file_size(flac);
    benchmark::DoNotOptimize(reduced.data());
  }
  our_peak_bytes = vemo_bench::peak_heap_of([&] {
    const std::string reduced = converter()._reduce_file_size(flac);
    our_output_bytes = reduced.size();
  });
  our_peak_resident = vemo_bench::peak_resident_growth_of([&] {
    const std::string reduced = converter()._reduce_file_size(flac);
    benchmark::DoNotOptimize(reduced.data());
  });
}
// Five repetitions, as the python side takes the best of five repeats.
BENCHMARK(BM_ReduceFileSize)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", vemo_bench::min_of)
    ->DisplayAggregatesOnly(true);

constexpr const char* SCIPY_SCRIPT = R"PY(
import io, sys, tracemalloc
import numpy as np
import soundfile as sf
from scipy.signal import resample

MAX_AUDIO_SIZE = 26214400
STEPS = [{"sample_rate": r, "channels": 1, "bit_depth": 16} for r in (16000, 8000, 4000, 2000)]
flac = sys.stdin.buffer.read()

def reduce():
    data, sr = sf.read(io.BytesIO(flac), dtype="float64")
    for step in [dict(s) for s in STEPS]:
        if step["sample_rate"] != sr:
            data = resample(data, int(len(data) * step["sample_rate"] / sr))
            sr = step["sample_rate"]
        if step["channels"] == 1 and data.ndim > 1:
            data = data.mean(axis=1)
        samples = (data * 32767).astype(np.int16)
        out = io.BytesIO()
        sf.write(out, samples, sr, format="FLAC", subtype="PCM_16")
        encoded = out.getvalue()
        out.close()
        if len(encoded) <= MAX_AUDIO_SIZE:
            return encoded
    raise ValueError("Unable to reduce file size below limit even with lowest quality settings")

import time
# Modules and first-use set-up are warmed on another length, so that "first call" is the cost of a new length.
resample(np.linspace(-0.5, 0.5, 4096), 1365)
sf.write(io.BytesIO(), np.zeros(16, dtype=np.int16), 16000, format="FLAC", subtype="PCM_16")
started = time.perf_counter()
reduce()
first = time.perf_counter() - started
seconds = best(reduce)
resident = peak_resident_growth(reduce)
tracemalloc.start()
size = len(reduce())
_, peak = tracemalloc.get_traced_memory()
print(seconds, peak, resident, size, first)
)PY";

void compare(const std::map<std::string, double>& best) {
  const auto ours = best.find("BM_ReduceFileSize");
  if (ours == best.end()) return;
  const double input_mb = static_cast<double>(input_flac().size()) / 1e6;
  const auto per_sample = [](double bytes) { return bytes / static_cast<double>(FRAMES); };
  std::printf("\n_reduce_file_size, %.0f s mono 48 kHz 24-bit FLAC noise (%.1f MB) to 16 kHz 16-bit (%.1f MB)\n",
              SECONDS, input_mb, static_cast<double>(our_output_bytes) / 1e6);
  std::printf("%-22s %10s %12s %22s %22s\n", "", "time (ms)", "x real time", "peak heap: MB, B/sample",
              "peak RSS: MB, B/sample");
  const auto row = [&](const char* name, double seconds, double heap, double resident) {
    std::printf("%-22s %10.1f %12.1f %12.1f %9.2f %12.1f %9.2f\n", name, seconds * 1e3, SECONDS / seconds, heap / 1e6,
                per_sample(heap), resident / 1e6, per_sample(resident));
  };
  row("ours (FFTW)", ours->second, static_cast<double>(our_peak_bytes), static_cast<double>(our_peak_resident));
  const std::string python = vemo_bench::find_python("scipy");
  if (python.empty()) {
    std::printf("scipy comparison skipped: no python3 with scipy (install python3-scipy and python3-soundfile)\n");
    return;
  }
  const auto output = vemo_bench::run_numpy_peer(python, std::string(vemo_bench::PYTHON_PEAK_RESIDENT) + SCIPY_SCRIPT,
                                                 {}, input_flac());
  double seconds = 0;
  double peak = 0;
  double resident = 0;
  double size = 0;
  double first = 0;
  if (!output || !(std::istringstream(*output) >> seconds >> peak >> resident >> size >> first)) {
    std::printf("scipy comparison failed to run\n");
    return;
  }
  row("scipy + soundfile", seconds, peak, resident);
  // FFTW keeps no plan between calls; scipy's FFT caches its last plans, so its repeats at one length skip what a
  // first call at a new length (every new recording) pays for the twiddle factors.
  std::printf("%-22s %10.1f %12.1f\n", "scipy, first call", first * 1e3, SECONDS / first);
  std::printf("ratio (peer time / ours): %.2fx best of five, %.2fx first call; peer output %.1f MB\n",
              seconds / ours->second, first / ours->second, size / 1e6);
}

}  // namespace

int main(int argc, char** argv) { return vemo_bench::run_benchmarks(argc, argv, compare); }
