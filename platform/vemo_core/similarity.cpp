#include "vemo_core/similarity.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

// The kernel sums in vectors of four doubles with four independent accumulators per sum: without -ffast-math the
// compiler may not reorder one floating-point sum, so the partial sums are spelled out, and four of them hide the
// latency of the vector additions. Generic vectors become two SSE2 registers on the x86-64 baseline and one AVX2
// register in the AVX2 build of the kernel, which `dot_and_norm` picks on first use where the processor has it.
// Neither build may fuse multiply-adds (AVX2 alone brings no FMA), so both sum exactly alike: a score does not
// depend on which of them runs.
//
// The choice is a plain check on first call, not an ifunc (`target_clones`): an ifunc resolver runs while the
// program is being relocated, before ThreadSanitizer's runtime is up, and crashes such a build before main.
using Vec4 = double __attribute__((vector_size(32)));
constexpr std::size_t BLOCK = 16;  // four Vec4 per step

struct DotAndNorm {
  double dot;
  double norm_squared;  // of the row
};

// One pass over the row: its dot product with the query and its squared norm together, so that each row is read
// from memory once. Meanwhile `next` (the row to come, of the same length) is fetched into the cache: rows are
// separate allocations, and the hardware prefetcher stops at each page boundary.
[[gnu::always_inline]] inline DotAndNorm dot_and_norm_kernel(const double* __restrict q, const double* __restrict r,
                                                             const double* next, std::size_t n) noexcept {
  Vec4 d0{}, d1{}, d2{}, d3{}, s0{}, s1{}, s2{}, s3{};
  std::size_t i = 0;
  for (; i + BLOCK <= n; i += BLOCK) {
    __builtin_prefetch(next + i);  // the two 64-byte lines of this block
    __builtin_prefetch(next + i + 8);
    Vec4 q0, q1, q2, q3, r0, r1, r2, r3;  // memcpy: the rows carry no 32-byte alignment
    std::memcpy(&q0, q + i, sizeof q0);
    std::memcpy(&q1, q + i + 4, sizeof q1);
    std::memcpy(&q2, q + i + 8, sizeof q2);
    std::memcpy(&q3, q + i + 12, sizeof q3);
    std::memcpy(&r0, r + i, sizeof r0);
    std::memcpy(&r1, r + i + 4, sizeof r1);
    std::memcpy(&r2, r + i + 8, sizeof r2);
    std::memcpy(&r3, r + i + 12, sizeof r3);
    d0 += q0 * r0;
    d1 += q1 * r1;
    d2 += q2 * r2;
    d3 += q3 * r3;
    s0 += r0 * r0;
    s1 += r1 * r1;
    s2 += r2 * r2;
    s3 += r3 * r3;
  }
  const Vec4 d = (d0 + d1) + (d2 + d3);
  const Vec4 s = (s0 + s1) + (s2 + s3);
  double dot = (d[0] + d[1]) + (d[2] + d[3]);
  double sq = (s[0] + s[1]) + (s[2] + s[3]);
  for (; i < n; ++i) {
    dot += q[i] * r[i];
    sq += r[i] * r[i];
  }
  return {dot, sq};
}

using Kernel = DotAndNorm (*)(const double*, const double*, const double*, std::size_t) noexcept;

DotAndNorm dot_and_norm_baseline(const double* q, const double* r, const double* next, std::size_t n) noexcept {
  return dot_and_norm_kernel(q, r, next, n);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] DotAndNorm dot_and_norm_avx2(const double* q, const double* r, const double* next,
                                                     std::size_t n) noexcept {
  return dot_and_norm_kernel(q, r, next, n);
}

Kernel choose_kernel() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &dot_and_norm_avx2 : &dot_and_norm_baseline;
}
#else
Kernel choose_kernel() noexcept { return &dot_and_norm_baseline; }
#endif

DotAndNorm dot_and_norm(const double* q, const double* r, const double* next, std::size_t n) noexcept {
  static const Kernel kernel = choose_kernel();
  return kernel(q, r, next, n);
}

double norm_squared(const double* __restrict v, std::size_t n) noexcept {
  return dot_and_norm(v, v, v, n).norm_squared;
}

// NaN for a zero vector. Rounding can push the quotient a hair past 1 for (anti)parallel vectors; a NaN (from NaN
// data) stays NaN.
double clamped_cosine(double dot, double denominator) noexcept {
  if (denominator == 0) return std::numeric_limits<double>::quiet_NaN();
  double c = dot / denominator;
  if (c > 1) c = 1;
  if (c < -1) c = -1;
  return c;
}

}  // namespace

std::vector<double> cosine_similarities(std::span<const double> query, const std::vector<Embedding>& rows) {
  const std::size_t n = query.size();
  for (const Embedding& row : rows) {
    if (row.size() != n) {
      throw ValueError("Vectors must have the same length: " + std::to_string(n) + " and " +
                       std::to_string(row.size()));
    }
  }
  std::vector<double> out(rows.size());
  const double query_norm = std::sqrt(norm_squared(query.data(), n));
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const double* next = rows[j + 1 < rows.size() ? j + 1 : j].data();
    const DotAndNorm r = dot_and_norm(query.data(), rows[j].data(), next, n);
    out[j] = clamped_cosine(r.dot, query_norm * std::sqrt(r.norm_squared));
  }
  return out;
}

std::vector<double> cosine(std::span<const double> query, const std::vector<Embedding>& rows) {
  std::vector<double> scores = cosine_similarities(query, rows);
  // Written so that NaN (a zero vector) fails the test and becomes 0 along with the negative values.
  for (double& s : scores) s = s > 0 ? s : 0.0;
  return scores;
}

double vector_norm(std::span<const double> v) noexcept { return std::sqrt(norm_squared(v.data(), v.size())); }

std::vector<double> cosine_similarities(std::span<const double> query, std::span<const double> matrix,
                                        std::span<const double> row_norms) {
  const std::size_t n = query.size();
  const std::size_t rows = row_norms.size();
  if (matrix.size() != rows * n) {
    const std::size_t width = rows == 0 ? matrix.size() : matrix.size() / rows;
    throw ValueError("Vectors must have the same length: " + std::to_string(n) + " and " + std::to_string(width));
  }
  std::vector<double> out(rows);
  const double query_norm = vector_norm(query);
  const double* row = matrix.data();
  for (std::size_t j = 0; j < rows; ++j, row += n) {
    // The kernel's row norm goes unused here: the pass is bound by reading the row, not by the extra products.
    const double* next = j + 1 < rows ? row + n : row;
    const double dot = dot_and_norm(query.data(), row, next, n).dot;
    out[j] = clamped_cosine(dot, query_norm * row_norms[j]);
  }
  return out;
}

std::vector<std::size_t> top_positions(const std::vector<double>& scores, std::vector<std::size_t> candidates,
                                       std::size_t top_k) {
  const auto better = [&scores](std::size_t a, std::size_t b) {
    const double sa = scores[a];
    const double sb = scores[b];
    const bool a_nan = std::isnan(sa);
    const bool b_nan = std::isnan(sb);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && sa != sb) return sa > sb;
    return a < b;
  };
  const std::size_t k = std::min(top_k, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k), candidates.end(),
                    better);
  candidates.resize(k);
  return candidates;
}

}  // namespace vemo_core
