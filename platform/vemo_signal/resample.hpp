// Resampling by the Fourier method, on FFTW: the whole signal's spectrum is cut or zero-padded to the new length and
// transformed back, so the result is band-limited to the lower of the two Nyquist frequencies.
#pragma once

#include <cstddef>
#include <vector>

namespace vemo_signal {

// `signal` (one channel) resampled to exactly `num` samples, its amplitudes kept: a constant signal stays that
// constant, a tone keeps its level. The real spectrum of the input keeps its first `min(num, n) / 2 + 1` bins
// (zero bins added when growing); when the shorter of the two lengths is even, its Nyquist bin is doubled on the
// way down and halved on the way up, so that it stands for both the positive and the negative frequency.
//
// Shrinking by a factor r of 2 to 8 that divides the input length (48 kHz to 16 kHz: 3), the spectrum's low bins
// come from r transforms of n / r points sharing one plan, combined by decimation in time: FFTW then computes a
// fraction of the twiddle factors, which otherwise cost as much as the transform. Otherwise the vector's storage is
// reused for the transforms: the work needs two samples more than the longer of the two lengths, so a caller that
// reserved `n + 2` (or `num + 2` when growing) causes no copy and no second buffer.
// `ValueError` for an empty signal or `num` 0. Plans are made with FFTW_ESTIMATE (nothing is measured) under one
// process-wide lock, since FFTW's planner is not thread-safe; the transforms themselves run unlocked.
std::vector<double> resample(std::vector<double> signal, std::size_t num);

}  // namespace vemo_signal
