#include "vemo_core/similarity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vemo_core/errors.hpp"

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
    Embedding q(n), same(n), opposite(n);
    for (std::size_t i = 0; i < n; ++i) {
      q[i] = 0.1 * static_cast<double>(i % 13) + 0.3;
      same[i] = 3 * q[i];
      opposite[i] = -0.7 * q[i];
    }
    const auto raw = cosine_similarities(q, {same, opposite});
    EXPECT_THAT(raw, ElementsAre(DoubleNear(1.0, 1e-12), DoubleNear(-1.0, 1e-12))) << n;
    EXPECT_LE(raw[0], 1.0);
    EXPECT_GE(raw[1], -1.0);
  }
}

TEST(Cosine, EmptyRowsGiveNoScores) { EXPECT_TRUE(cosine(Embedding{1, 2}, {}).empty()); }

TEST(Cosine, RejectsVectorsOfUnequalLength) {
  const Embedding q = {1, 2, 3};
  EXPECT_THAT(
      [&] {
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
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(scores[i])) << i;
    } else {
      EXPECT_DOUBLE_EQ(scores[i], expected[i]) << i;
    }
  }
  EXPECT_THROW(cosine_similarities(Embedding{1, 2}, matrix, norms), vemo_core::ValueError);
}

}  // namespace
}  // namespace vemo_core
