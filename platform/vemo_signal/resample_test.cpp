/*
 * Checks the Fourier resampler against reference values, on long signals, and from several threads
 * at once. The short cases cover growing and shrinking with even and odd lengths, since the
 * Nyquist bin is adjusted only when the shorter length is even. They also reach both ways of
 * computing the spectrum: the decimated one and the plain in-place transform.
 */
#include "vemo_signal/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "vemo_core/errors.hpp"

namespace vemo_signal {
namespace {

// Expected values from scipy.signal.resample, the reference for the Fourier method.
TEST(Resample, MatchesTheFourierMethodOnEvenAndOddLengthsBothWays) {
  const std::vector<double> TWELVE = {0.3, -1.2, 0.7, 2.0, -0.4, 0.9, 1.1, -0.8, 0.05, 0.6, -1.5, 0.25};
  struct Case {
    std::vector<double> input;
    std::size_t num;
    std::vector<double> expected;
  };
  // The first case by hand: {1, 2, 3, 4} has bins 10 and -2+2i. Two samples remain, so the Nyquist
  // bin is doubled to -4+4i, of which the inverse uses the real part: (10 - 4) / 4 = 1.5 and (10 +
  // 4) / 4 = 3.5.
  const Case cases[] = {
      {{1, 2, 3, 4}, 2, {1.5, 3.5}},
      {{1, 2, 3, 4}, 3, {1.5, 2.1339745962155616, 3.866025403784438}},
      {{1, 2, 3, 4}, 6, {1, 1.3839745962155614, 2.3839745962155616, 3, 4.116025403784438, 3.116025403784438}},
      {{1, 2, 3, 4, 5}, 2, {2, 4}},
      {{1, 2, 3, 4, 5, 6}, 4, {1.5, 2.7679491924311224, 3.5, 6.232050807568877}},
      {{1, -2, 3, 0.5, 2}, 3, {0.16737620787507354, 0.4575262908434595, 2.075097501281467}},
      {{1, -2, 3, 0.5, 2},
       8,
       {1.0000000000000002, -2.1699268527981275, -0.866528965904699, 2.6491854900683713, 2.4652475842498536,
        0.18690101287190686, 1.001281381654846, 2.9338403498578494}},
      {{0.5, 0.25, -0.75}, 4, {0.5, 0.5773502691896257, -0.5, -0.5773502691896257}},
      // Shrinking by a whole factor of the length or more goes through the decimated transform (parts of 2 to 6).
      {TWELVE,
       6,
       {-0.38905444566227676, 0.5276709006307396, 0.858392012959683, 0.37238777899561004, -0.14433756729740632,
        -0.22505867962634976}},
      {TWELVE,
       5,
       {-0.3307211123289435, 0.648156527915282, 0.7399070083565709, 0.006904760918017506, -0.2309138515275934}},
      {TWELVE, 4, {-0.3307211123289434, 0.8484240761037946, 0.3140544456622767, -0.16509074277046115}},
      {TWELVE, 3, {-0.1557211123289434, 0.7667253462930164, -0.11100423396407302}},
      {TWELVE, 2, {-0.1557211123289434, 0.48905444566227674}},
      {{0.3, -1.2, 0.7, 2.0, -0.4, 0.9, 1.1, -0.8, 0.05},
       3,
       {-0.28736938616588265, 0.7794418544944544, 0.39126086500476137}},
  };
  for (const Case& c : cases) {
    const std::vector<double> output = resample(c.input, c.num);
    ASSERT_EQ(output.size(), c.num);
    for (std::size_t i = 0; i < c.num; ++i) EXPECT_NEAR(output[i], c.expected[i], 1e-12) << c.num << " at " << i;
  }
}

TEST(Resample, KeepsLevelsAndLengthsOfLongSignals) {
  // 48 kHz to 16 kHz and 8 kHz to 16 kHz: a 1 kHz tone keeps its amplitude, a constant stays constant.
  std::vector<double> tone(48000);
  // The tone makes exactly 1000 cycles in the buffer, so it falls into a single bin and shows no
  // distortion at the ends.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5 * std::sin(2 * M_PI * 1000.0 * double(i) / 48000.0);
  const std::vector<double> down = resample(tone, 16000);
  ASSERT_EQ(down.size(), 16000u);
  // At 16 samples a cycle, a step of 997 moves the phase by 5 samples, so the 17 points checked
  // visit all 16 phases.
  for (std::size_t i = 0; i < down.size(); i += 997) {
    EXPECT_NEAR(down[i], 0.5 * std::sin(2 * M_PI * 1000.0 * double(i) / 16000.0), 1e-9) << i;
  }
  const std::vector<double> up = resample(std::vector<double>(8001, 0.25), 16002);
  ASSERT_EQ(up.size(), 16002u);
  for (double sample : up) ASSERT_NEAR(sample, 0.25, 1e-12);
  // Equal lengths return the input without a transform, hence the exact comparison.
  EXPECT_EQ(resample({0.1, 0.2}, 2), (std::vector<double>{0.1, 0.2}));
}

TEST(Resample, RefusesEmptyLengthsAndPlansFromSeveralThreads) {
  EXPECT_THROW(resample({}, 4), vemo_core::ValueError);
  EXPECT_THROW(resample({1.0}, 0), vemo_core::ValueError);

  std::vector<std::vector<double>> results(4);
  std::vector<std::thread> threads;
  // Threads write only to their own slot and the slots are read after the joins, so the results
  // need no lock. Input lengths `n + t` alternate between even and odd, which mixes decimated and
  // plain transforms while plans are made concurrently.
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&results, t] {
      for (std::size_t n = 1000; n < 1040; ++n) results[t] = resample(std::vector<double>(n + t, 1.0), n / 2);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<double>& result : results) {
    // The last round has n = 1039, so 519 samples remain.
    ASSERT_EQ(result.size(), 1039u / 2);
    EXPECT_NEAR(result.front(), 1.0, 1e-12);
  }
}

}  // namespace
}  // namespace vemo_signal
