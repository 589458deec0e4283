/*
 * Tests the cosine scores at two levels. Small hand-made vectors pin down the values, the
 * clamping, the NaN of zero vectors and the error texts. Then each kernel build that runs on this
 * processor is forced in turn, and its scores over random rows are compared bit for bit with a
 * scalar reference that adds in the same order. The forced build is state of the whole process, so
 * a guard object resets it when that test ends.
 */
#include "vemo_core/similarity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include "vemo_core/detail/similarity_kernel.hpp"
#include "vemo_core/errors.hpp"

// The reference below must round every product and every sum on its own, as the kernel does (the build also passes
// -ffp-contract=off for this file).
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace vemo_core {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(Cosine, ScoresEachRowInOrder) {
  const Embedding q = {1, 0, 0};
  const std::vector<Embedding> rows = {
      {2, 0, 0},    // same direction, other length
      {0, 3, 0},    // orthogonal
      {-1, 0, 0},   // opposite
      {1, 1, 0},    // 45 degrees
      {0, 0, 0},    // zero vector
      {-1, -1, 0},  // 135 degrees
  };
  const double half_sqrt2 = std::sqrt(0.5);
  EXPECT_THAT(cosine_similarities(q, rows), ElementsAre(1.0, 0.0, -1.0, DoubleNear(half_sqrt2, 1e-15),
                                                        ::testing::IsNan(), DoubleNear(-half_sqrt2, 1e-15)));
  // The same rows after clamping from below: -1, NaN and the negative cosine of 135 degrees all
  // become 0.
  EXPECT_THAT(cosine(q, rows), ElementsAre(1.0, 0.0, 0.0, DoubleNear(half_sqrt2, 1e-15), 0.0, 0.0));
}

TEST(Cosine, ZeroQueryScoresZeroAgainstEveryRow) {
  const std::vector<Embedding> rows = {{1, 2}, {0, 0}};
  EXPECT_THAT(cosine_similarities(Embedding{0, 0}, rows), ElementsAre(::testing::IsNan(), ::testing::IsNan()));
  EXPECT_THAT(cosine(Embedding{0, 0}, rows), ElementsAre(0.0, 0.0));
}

TEST(Cosine, StaysInRangeOverLongVectors) {
  // Long enough for every lane and the tail of the kernel; parallel vectors must not round past 1.
  for (std::size_t n : {1u, 7u, 8u, 9u, 17u, 768u, 1001u}) {
    // Lengths 1 to 9 run only the tail loop, 17 is one block of 16 plus one value, 768 is 48 whole
    // blocks with no tail, and 1001 is 62 blocks plus 9 values.
    Embedding q(n), same(n), opposite(n);
    for (std::size_t i = 0; i < n; ++i) {
      q[i] = 0.1 * static_cast<double>(i % 13) + 0.3;
      same[i] = 3 * q[i];
      opposite[i] = -0.7 * q[i];
    }
    const auto raw = cosine_similarities(q, {same, opposite});
    EXPECT_THAT(raw, ElementsAre(DoubleNear(1.0, 1e-12), DoubleNear(-1.0, 1e-12))) << n;
    // The tolerance above would accept a value slightly over 1, so the hard bounds are checked
    // separately.
    EXPECT_LE(raw[0], 1.0);
    EXPECT_GE(raw[1], -1.0);
  }
}

TEST(Cosine, EmptyRowsGiveNoScores) { EXPECT_TRUE(cosine(Embedding{1, 2}, {}).empty()); }

TEST(Cosine, RejectsVectorsOfUnequalLength) {
  const Embedding q = {1, 2, 3};
  EXPECT_THAT(
      [&] {
        // The first row fits, so the error has to come from checking the later rows too.
        cosine(q, {{1, 2, 3}, {1, 2, 3, 4}});
      },
      ThrowsMessage<ValueError>(StrEq("Vectors must have the same length: 3 and 4")));
  EXPECT_THAT(
      [&] {
        cosine_similarities(q, {{1, 2}});
      },
      ThrowsMessage<ValueError>(StrEq("Vectors must have the same length: 3 and 2")));
}

TEST(Cosine, PrecomputedNormsScoreAsTheRowForm) {
  const Embedding query{1, 2, 3};
  const std::vector<Embedding> rows{{1, 2, 3}, {-1, -2, -3}, {0, 0, 0}, {3, 0, 1}};
  std::vector<double> matrix;
  std::vector<double> norms;
  for (const Embedding& row : rows) {
    matrix.insert(matrix.end(), row.begin(), row.end());
    norms.push_back(vector_norm(row));
  }
  const std::vector<double> expected = cosine_similarities(query, rows);
  const std::vector<double> scores = cosine_similarities(query, matrix, norms);
  ASSERT_EQ(scores.size(), expected.size());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // NaN never equals itself, so the zero row needs its own branch.
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(scores[i])) << i;
    } else {
      EXPECT_DOUBLE_EQ(scores[i], expected[i]) << i;
    }
  }
  // The matrix holds 4 rows of 3 values, 12 in all, while a query of 2 values with 4 norms calls
  // for 8.
  EXPECT_THROW(cosine_similarities(Embedding{1, 2}, matrix, norms), vemo_core::ValueError);
}

// One row at a time, in scalars, in the kernel's order of summation: lane l of accumulator a sums the products at
// 16 b + 4 a + l over the whole blocks b of 16 values; then the accumulators pairwise, the lanes pairwise, and the
// tail in order.
struct Sums {
  double dot;
  double squared;
};
Sums reference_sums(const Embedding& q, const double* r) {
  const std::size_t n = q.size();
  double d[4][4] = {};
  double s[4][4] = {};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (std::size_t a = 0; a < 4; ++a) {
      for (std::size_t l = 0; l < 4; ++l) {
        // For example, block 1 (i = 16), accumulator 2, lane 3 takes the value at 16 + 8 + 3 = 27.
        const std::size_t at = i + 4 * a + l;
        d[a][l] += q[at] * r[at];
        s[a][l] += r[at] * r[at];
      }
    }
  }
  double dl[4];
  double sl[4];
  for (std::size_t l = 0; l < 4; ++l) {
    // Floating-point addition is not associative, so this grouping must match the one in
    // score_pass; adding the four in a plain row could change the last bits.
    dl[l] = (d[0][l] + d[1][l]) + (d[2][l] + d[3][l]);
    sl[l] = (s[0][l] + s[1][l]) + (s[2][l] + s[3][l]);
  }
  Sums sums{(dl[0] + dl[1]) + (dl[2] + dl[3]), (sl[0] + sl[1]) + (sl[2] + sl[3])};
  // The tail joins the already reduced sum one value at a time: at length 70, four blocks cover 64
  // values and the last 6 are added here.
  for (; i < n; ++i) {
    sums.dot += q[i] * r[i];
    sums.squared += r[i] * r[i];
  }
  return sums;
}

double reference_cosine(double dot, double denominator) {
  if (denominator == 0) return std::numeric_limits<double>::quiet_NaN();
  return std::clamp(dot / denominator, -1.0, 1.0);
}

// Gives the choice of the kernel build back to the processor when the test leaves.
struct ForcedBuild {
  // As a destructor this also runs when a failed ASSERT returns early, so later tests in the
  // process do not inherit a forced build.
  ~ForcedBuild() { detail::force_similarity_kernel(""); }
};

TEST(Cosine, EveryBuildScoresEachRowBitForBitAsAPlainPassOverItAlone) {
  // Row counts around and between the passes of several rows; lengths through the blocks of 16 and their tails.
  constexpr std::size_t ROW_COUNTS[] = {0, 1, 3, 5, 7, 8, 9, 13, 16, 23};
  // The fixed seed makes a failure repeatable. The generator runs on from build to build, so each
  // build sees different data and is judged against the reference, not against the other builds.
  std::mt19937_64 rng(20261227);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const ForcedBuild restore;
  int builds_run = 0;
  for (const std::string_view build : detail::similarity_kernel_builds()) {
    if (!detail::force_similarity_kernel(build)) {
      std::printf("the %.*s build of the kernel does not run on this processor\n", static_cast<int>(build.size()),
                  build.data());
      continue;
    }
    ++builds_run;
    // Length 0 is included: every norm is then 0 and every score NaN.
    for (std::size_t n = 0; n <= 70; ++n) {
      for (const std::size_t count : ROW_COUNTS) {
        SCOPED_TRACE(testing::Message() << build << " build, length " << n << ", " << count << " rows");
        Embedding query(n);
        for (double& x : query) x = uniform(rng);
        // 23 rows make two passes of eight and seven single rows, whereas 5 rows are all scored
        // singly.
        std::vector<Embedding> rows(count, Embedding(n));
        for (Embedding& row : rows) {
          for (double& x : row) x = uniform(rng);
        }
        if (count > 2) rows[2].assign(n, 0.0);  // a zero row scores NaN
        std::vector<double> matrix;
        std::vector<double> norms;
        for (const Embedding& row : rows) {
          matrix.insert(matrix.end(), row.begin(), row.end());
          norms.push_back(vector_norm(row));
        }

        const double query_norm = std::sqrt(reference_sums(query, query.data()).squared);
        // Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal, and it also lets
        // two NaNs of the same pattern match.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(vector_norm(query)), std::bit_cast<std::uint64_t>(query_norm));
        const std::vector<double> listed = cosine_similarities(query, rows);
        // This form passes no array for squares, so it runs the kernel variant that computes dot
        // products alone; the call before it runs the one that also sums the squares.
        const std::vector<double> stored = cosine_similarities(query, matrix, norms);
        ASSERT_EQ(listed.size(), count);
        ASSERT_EQ(stored.size(), count);
        for (std::size_t j = 0; j < count; ++j) {
          const Sums sums = reference_sums(query, rows[j].data());
          const double row_norm = std::sqrt(sums.squared);
          const double expected = reference_cosine(sums.dot, query_norm * row_norm);
          ASSERT_EQ(std::bit_cast<std::uint64_t>(norms[j]), std::bit_cast<std::uint64_t>(row_norm)) << "row " << j;
          ASSERT_EQ(std::bit_cast<std::uint64_t>(listed[j]), std::bit_cast<std::uint64_t>(expected)) << "row " << j;
          ASSERT_EQ(std::bit_cast<std::uint64_t>(stored[j]), std::bit_cast<std::uint64_t>(expected)) << "row " << j;
        }
      }
    }
  }
  // Guards against a pass in which every build was skipped and nothing was compared.
  EXPECT_GE(builds_run, 1);
  EXPECT_FALSE(detail::force_similarity_kernel("no such build"));
}

}  // namespace
}  // namespace vemo_core
