#include "vemo_signal/resample.hpp"

#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>

#include "vemo_core/errors.hpp"

namespace vemo_signal {

namespace {

using Complex = std::complex<double>;

// FFTW's planner (creating and destroying plans) may be entered by one thread at a time; two event loops may
// resample at once.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

// One in-place real transform of `length` points over `data` (2 * (length / 2 + 1) doubles), made without
// measuring (FFTW_ESTIMATE leaves the data alone) and run as often as wanted.
class Plan {
 public:
  Plan(double* data, std::size_t length, bool forward) {
    if (length > static_cast<std::size_t>(INT_MAX)) throw vemo_core::ValueError("The signal is too long to resample");
    const int n = static_cast<int>(length);
    auto* bins = reinterpret_cast<fftw_complex*>(data);
    const std::lock_guard lock(planner_mutex());
    plan_ = forward ? fftw_plan_dft_r2c_1d(n, data, bins, FFTW_ESTIMATE)
                    : fftw_plan_dft_c2r_1d(n, bins, data, FFTW_ESTIMATE);
    if (plan_ == nullptr) throw vemo_core::RuntimeError("FFTW could not plan a transform of this length");
  }
  ~Plan() {
    const std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(plan_);
  }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  void run() const { fftw_execute(plan_); }

 private:
  fftw_plan plan_ = nullptr;
};

// Doubles of an in-place real transform of `length` points: room for length / 2 + 1 complex bins.
std::size_t in_place_size(std::size_t length) { return 2 * (length / 2 + 1); }

Complex* bins_of(std::vector<double>& data) { return reinterpret_cast<Complex*>(data.data()); }

// e^(-2πij/n) for j = 0, s, 2s, ... from two tables of about √n roots each (a coarse and a fine step), to full
// double accuracy without a sine per bin.
class Roots {
 public:
  explicit Roots(std::size_t n) : n_(n), step_(static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))))) {
    fine_.reserve(step_);
    for (std::size_t j = 0; j < step_; ++j) fine_.push_back(root(j));
    for (std::size_t j = 0; j < n + step_; j += step_) coarse_.push_back(root(j));
  }

  // Walks j = 0, stride, 2 * stride, ... (j < n).
  class Walk {
   public:
    Walk(const Roots& roots, std::size_t stride)
        : roots_(roots), coarse_step_(stride / roots.step_), fine_step_(stride % roots.step_) {}
    Complex next() {
      const Complex value = roots_.coarse_[coarse_] * roots_.fine_[fine_];
      coarse_ += coarse_step_;
      fine_ += fine_step_;
      if (fine_ >= roots_.step_) {
        fine_ -= roots_.step_;
        ++coarse_;
      }
      return value;
    }

   private:
    const Roots& roots_;
    std::size_t coarse_step_;
    std::size_t fine_step_;
    std::size_t coarse_ = 0;
    std::size_t fine_ = 0;
  };

 private:
  Complex root(std::size_t j) const {
    return std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n_));
  }
  std::size_t n_;
  std::size_t step_;
  std::vector<Complex> fine_;
  std::vector<Complex> coarse_;
};

// The first `count` bins of the signal's spectrum, by decimation in time: X[k] = Σ_s e^(-2πisk/n) Y_s[k], where
// Y_s is the spectrum of every `r`-th sample from s on. Each Y_s needs only a transform of n / r points (one plan,
// so FFTW computes a third of the twiddle factors when r is 3), and holds bins up to n / (2r) >= count - 1.
std::vector<double> leading_bins(const std::vector<double>& signal, std::size_t r, std::size_t count) {
  const std::size_t length = signal.size();
  const std::size_t part_length = length / r;
  std::vector<double> result(2 * count, 0.0);
  std::vector<double> part(in_place_size(part_length));
  const Plan plan(part.data(), part_length, true);
  const Roots roots(length);
  Complex* total = bins_of(result);
  const Complex* part_bins = bins_of(part);
  for (std::size_t s = 0; s < r; ++s) {
    for (std::size_t j = 0; j < part_length; ++j) part[j] = signal[j * r + s];
    plan.run();
    if (s == 0) {
      std::copy(part_bins, part_bins + count, total);
    } else {
      Roots::Walk twiddle(roots, s);
      for (std::size_t k = 0; k < count; ++k) total[k] += twiddle.next() * part_bins[k];
    }
  }
  return result;
}

// The largest r of 2..8 that divides `length` and leaves room for `num` samples in each part, or 1.
std::size_t decimation_for(std::size_t length, std::size_t num) {
  for (std::size_t r = std::min<std::size_t>(length / num, 8); r >= 2; --r) {
    if (length % r == 0) return r;
  }
  return 1;
}

}  // namespace

std::vector<double> resample(std::vector<double> signal, std::size_t num) {
  const std::size_t length = signal.size();
  if (length == 0) throw vemo_core::ValueError("Cannot resample an empty signal");
  if (num == 0) throw vemo_core::ValueError("Cannot resample to 0 samples");
  if (num == length) return signal;

  // The output's spectrum in the first num / 2 + 1 bins of `spectrum`, laid out for an in-place inverse.
  std::vector<double> spectrum;
  const std::size_t bins = num / 2 + 1;
  if (const std::size_t r = decimation_for(length, num); num < length && r > 1) {
    spectrum = leading_bins(signal, r, bins);
    signal = std::vector<double>();
  } else {
    signal.resize(std::max(in_place_size(length), in_place_size(num)), 0.0);
    Plan(signal.data(), length, true).run();
    spectrum = std::move(signal);
  }

  // Growing, the bins past the input's are the zeros `resize` added; shrinking, the inverse transform reads only
  // the first num / 2 + 1 bins.
  const std::size_t shorter = std::min(num, length);
  if (shorter % 2 == 0) bins_of(spectrum)[shorter / 2] *= num < length ? 2.0 : 0.5;

  Plan(spectrum.data(), num, false).run();
  spectrum.resize(num);
  // FFTW leaves its transforms unnormalised: the round trip multiplied by the input length.
  const double scale = 1.0 / static_cast<double>(length);
  for (double& sample : spectrum) sample *= scale;
  return spectrum;
}

}  // namespace vemo_signal
