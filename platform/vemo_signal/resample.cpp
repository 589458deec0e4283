#include "vemo_signal/resample.hpp"

#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <complex>
#include <mutex>

#include "vemo_core/errors.hpp"

namespace vemo_signal {

namespace {

// FFTW's planner (creating and destroying plans) may be entered by one thread at a time; two event loops may resample
// at once.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Runs one in-place real transform of `length` points over `data` (2 * (length / 2 + 1) doubles).
void transform(double* data, std::size_t length, bool forward) {
  if (length > static_cast<std::size_t>(INT_MAX)) throw vemo_core::ValueError("The signal is too long to resample");
  const int n = static_cast<int>(length);
  auto* spectrum = reinterpret_cast<fftw_complex*>(data);
  fftw_plan plan = nullptr;
  {
    const std::lock_guard lock(planner_mutex());
    plan = forward ? fftw_plan_dft_r2c_1d(n, data, spectrum, FFTW_ESTIMATE)
                   : fftw_plan_dft_c2r_1d(n, spectrum, data, FFTW_ESTIMATE);
  }
  if (plan == nullptr) throw vemo_core::RuntimeError("FFTW could not plan a transform of this length");
  fftw_execute(plan);
  const std::lock_guard lock(planner_mutex());
  fftw_destroy_plan(plan);
}

// Doubles of an in-place real transform of `length` points: room for length / 2 + 1 complex bins.
std::size_t in_place_size(std::size_t length) { return 2 * (length / 2 + 1); }

}  // namespace

std::vector<double> resample(std::vector<double> signal, std::size_t num) {
  const std::size_t length = signal.size();
  if (length == 0) throw vemo_core::ValueError("Cannot resample an empty signal");
  if (num == 0) throw vemo_core::ValueError("Cannot resample to 0 samples");
  if (num == length) return signal;

  signal.resize(std::max(in_place_size(length), in_place_size(num)), 0.0);
  transform(signal.data(), length, true);

  // Growing, the bins past the input's are the zeros `resize` added; shrinking, the inverse transform reads only
  // the first num / 2 + 1 bins.
  auto* bins = reinterpret_cast<std::complex<double>*>(signal.data());
  const std::size_t shorter = std::min(num, length);
  if (shorter % 2 == 0) bins[shorter / 2] *= num < length ? 2.0 : 0.5;

  transform(signal.data(), num, false);
  signal.resize(num);
  // FFTW leaves its transforms unnormalised: the round trip multiplied by the input length.
  const double scale = 1.0 / static_cast<double>(length);
  for (double& sample : signal) sample *= scale;
  return signal;
}

}  // namespace vemo_signal
