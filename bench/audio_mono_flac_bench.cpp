// `convert_audio_to_mono_flac` on 60 s of stereo 48 kHz 24-bit WAV (noise at -6 dBFS plus a 440 Hz tone, fixed seed),
// and the same work done with python3-soundfile and numpy in the same run: read, channel mean, FLAC PCM_24 into
// memory, through the same libsndfile. Prints the speed as a multiple of real time and the peak heap each side uses
// above what it held before (ours: every operator new; python: tracemalloc, which numpy reports to).
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"

namespace {

constexpr double SECONDS = 60.0;
constexpr int RATE = 48000;

// The WAV is built once, on the first call, and the same bytes then serve the benchmark, the size
// printed in `compare` and the python side. With 60 s at 48000 Hz that is 2,880,000 frames, so
// 5,760,000 interleaved doubles before encoding.
const std::string& input_wav() {
  static const std::string bytes = [] {
    const auto frames = static_cast<std::size_t>(SECONDS * RATE);
    std::vector<double> samples(frames * 2);
    std::mt19937_64 rng(20261226);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);  // -6 dBFS peak
    for (std::size_t i = 0; i < frames; ++i) {
      // The tone is added to the left channel and subtracted from the right, so it cancels in the
      // channel mean and the mono result is noise alone. Noise halved to 0.25 plus a tone of at
      // most 0.25 keeps each sample within 0.5, so nothing clips.
      const double tone = 0.25 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / RATE);
      samples[2 * i] = noise(rng) * 0.5 + tone;
      samples[2 * i + 1] = noise(rng) * 0.5 - tone;
    }
    namespace att = vemo_ruva::multimodal_manager::audio_to_text;
    return att::testing::audio_file_bytes(RATE, samples, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  }();
  return bytes;
}

// Set by the benchmark and read by `compare` after the runs; each repetition overwrites it.
std::size_t our_peak_bytes = 0;

void BM_ConvertAudioToMonoFlac(benchmark::State& state) {
  const std::string& wav = input_wav();
  for (auto _ : state) {
    std::string flac = vemo_ruva::multimodal_manager::audio_to_text::convert_audio_to_mono_flac(wav);
    benchmark::DoNotOptimize(flac.data());
  }
  // The heap is measured on one extra conversion after the timed loop, so the measuring adds
  // nothing to the reported time.
  our_peak_bytes = vemo_bench::peak_heap_of([&] {
    const std::string flac = vemo_ruva::multimodal_manager::audio_to_text::convert_audio_to_mono_flac(wav);
    benchmark::DoNotOptimize(flac.data());
  });
}
BENCHMARK(BM_ConvertAudioToMonoFlac)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", vemo_bench::min_of)
    ->DisplayAggregatesOnly(true);

// Prints seconds, then peak bytes, the order in which `compare` reads them. `best` is not defined
// in the script and has to come from `run_numpy_peer`. Tracing starts only after the timing,
// because tracemalloc slows allocations, and after `wav` is read, so the input is not counted in
// the peak.
constexpr const char* SOUNDFILE_SCRIPT = R"PY(
import io, sys, tracemalloc
import numpy as np
import soundfile as sf

wav = sys.stdin.buffer.read()

def convert():
    data, rate = sf.read(io.BytesIO(wav), dtype="float64")
    if data.ndim > 1:
        data = data.mean(axis=1)
    out = io.BytesIO()
    sf.write(out, data, rate, format="FLAC", subtype="PCM_24")
    return out.getvalue()

seconds = best(convert)
tracemalloc.start()
convert()
_, peak = tracemalloc.get_traced_memory()
print(seconds, peak)
)PY";

// `best` maps benchmark names to seconds. A run whose filter left this benchmark out prints
// nothing.
void compare(const std::map<std::string, double>& best) {
  const auto ours = best.find("BM_ConvertAudioToMonoFlac");
  if (ours == best.end()) return;
  const double input_mb = static_cast<double>(input_wav().size()) / 1e6;
  std::printf("\nconvert_audio_to_mono_flac, %.0f s stereo 48 kHz 24-bit WAV (%.1f MB)\n", SECONDS, input_mb);
  std::printf("%-28s %10s %14s %16s\n", "", "time (ms)", "x real time", "peak heap (MB)");
  std::printf("%-28s %10.1f %14.1f %16.1f\n", "ours", ours->second * 1e3, SECONDS / ours->second,
              static_cast<double>(our_peak_bytes) / 1e6);
  const std::string python = vemo_bench::find_python("soundfile");
  if (python.empty()) {
    std::printf("python3-soundfile comparison skipped: no python3 with soundfile (install python3-soundfile)\n");
    return;
  }
  const auto output = vemo_bench::run_numpy_peer(python, SOUNDFILE_SCRIPT, {}, input_wav());
  double seconds = 0;
  double peak = 0;
  // Both numbers must parse; output holding only one counts as a failed run.
  if (!output || !(std::istringstream(*output) >> seconds >> peak)) {
    std::printf("python3-soundfile comparison failed to run\n");
    return;
  }
  std::printf("%-28s %10.1f %14.1f %16.1f\n", "soundfile + numpy", seconds * 1e3, SECONDS / seconds, peak / 1e6);
  // Above 1 means ours is faster: 0.6 s for the peer against 0.2 s gives 3.00x.
  std::printf("ratio (peer time / ours): %.2fx\n", seconds / ours->second);
}

}  // namespace

int main(int argc, char** argv) { return vemo_bench::run_benchmarks(argc, argv, compare); }
