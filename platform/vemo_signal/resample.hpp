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
// The vector's storage is reused for the transforms: the work needs two samples more than the longer of the two
// lengths, so a caller that reserved `n + 2` (or `num + 2` when growing) causes no copy and no second buffer.
// `ValueError` for an empty signal or `num` 0. Plans are made with FFTW_ESTIMATE (nothing is measured) under one
// process-wide lock, since FFTW's planner is not thread-safe; the transforms themselves run unlocked.
std::vector<double> resample(std::vector<double> signal, std::size_t num);

}  // namespace vemo_signal
