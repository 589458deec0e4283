#include "vemo_core/similarity.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "vemo_core/detail/similarity_kernel.hpp"
#include "vemo_core/errors.hpp"

// No fused multiply-adds in any build: a contracted `d0 += q0 * r0` rounds once where the plain one rounds twice, and
// a score would then depend on the build and the processor. The build passes -ffp-contract=off for this file as well.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace vemo_core {
namespace {

// The kernel sums in vectors of four doubles with four independent accumulators per sum: without -ffast-math the
// compiler may not reorder one floating-point sum, so the partial sums are spelled out, and four of them hide the
// latency of the vector additions. Generic vectors become two SSE2 registers on the x86-64 baseline and one AVX2
// register in the AVX2 build of the kernel, which `kernel()` picks on first use where the processor has it. Neither
// build fuses multiply-adds (AVX2 alone brings no FMA), so both sum exactly alike: a score does not depend on which
// of them runs.
//
// The choice is a plain check on first call, not an ifunc (`target_clones`): an ifunc resolver runs while the
// program is being relocated, before ThreadSanitizer's runtime is up, and crashes such a build before main.
using Vec4 = double __attribute__((vector_size(32)));
constexpr std::size_t BLOCK = 16;  // four Vec4 per step

// A scan is bound by reading the rows. One row at a time is one stream of reads, which the memory system serves at
// the speed of a plain sequential read; several rows side by side keep several streams in flight. Eight rows per
// pass beat four and six on the matrix and on the list of rows alike (and the spilled accumulators of the baseline
// build cost less than the streams gain).
constexpr std::size_t ROWS_PER_PASS = 8;

// The rows of a scan: `count` rows of `width` values, one after another in `matrix`, or each its own vector in
// `list`.
struct Rows {
  const double* matrix = nullptr;
  const Embedding* list = nullptr;
  std::size_t count = 0;
  std::size_t width = 0;

  const double* operator[](std::size_t j) const noexcept {
    return list != nullptr ? list[j].data() : matrix + j * width;
  }
};

// One pass over R rows: each row's dot product with the query and, with NORMS, its squared norm, every row summed in
// the same order as a pass over it alone. Meanwhile `next` (the rows of the pass to come) are fetched into the
// cache, block for block: the rows of a list are separate allocations, and the hardware prefetcher stops at each
// page boundary.
template <std::size_t R, bool NORMS>
[[gnu::always_inline]] inline void score_pass(const double* __restrict q, const double* const* row,
                                              const double* const* next, std::size_t n, double* dots,
                                              double* squares) noexcept {
  Vec4 d[R][4] = {};
  Vec4 s[R][4] = {};
  std::size_t i = 0;
  for (; i + BLOCK <= n; i += BLOCK) {
    Vec4 q0, q1, q2, q3;  // memcpy: the rows carry no 32-byte alignment
    std::memcpy(&q0, q + i, sizeof q0);
    std::memcpy(&q1, q + i + 4, sizeof q1);
    std::memcpy(&q2, q + i + 8, sizeof q2);
    std::memcpy(&q3, q + i + 12, sizeof q3);
    for (std::size_t k = 0; k < R; ++k) {
      __builtin_prefetch(next[k] + i);  // the two 64-byte lines of this block
      __builtin_prefetch(next[k] + i + 8);
      const double* r = row[k];
      Vec4 r0, r1, r2, r3;
      std::memcpy(&r0, r + i, sizeof r0);
      std::memcpy(&r1, r + i + 4, sizeof r1);
      std::memcpy(&r2, r + i + 8, sizeof r2);
      std::memcpy(&r3, r + i + 12, sizeof r3);
      d[k][0] += q0 * r0;
      d[k][1] += q1 * r1;
      d[k][2] += q2 * r2;
      d[k][3] += q3 * r3;
      if constexpr (NORMS) {
        s[k][0] += r0 * r0;
        s[k][1] += r1 * r1;
        s[k][2] += r2 * r2;
        s[k][3] += r3 * r3;
      }
    }
  }
  for (std::size_t k = 0; k < R; ++k) {
    const double* r = row[k];
    const Vec4 dk = (d[k][0] + d[k][1]) + (d[k][2] + d[k][3]);
    double dot = (dk[0] + dk[1]) + (dk[2] + dk[3]);
    if constexpr (NORMS) {
      const Vec4 sk = (s[k][0] + s[k][1]) + (s[k][2] + s[k][3]);
      double sq = (sk[0] + sk[1]) + (sk[2] + sk[3]);
      for (std::size_t t = i; t < n; ++t) {
        dot += q[t] * r[t];
        sq += r[t] * r[t];
      }
      squares[k] = sq;
    } else {
      for (std::size_t t = i; t < n; ++t) dot += q[t] * r[t];
    }
    dots[k] = dot;
  }
}

// Every row's dot product into `dots` and, when `squares` is not null, its squared norm into `squares`: whole
// passes of ROWS_PER_PASS rows, then the rest one by one.
template <bool NORMS>
[[gnu::always_inline]] inline void score_rows(const double* q, const Rows& rows, double* dots,
                                              double* squares) noexcept {
  constexpr std::size_t R = ROWS_PER_PASS;
  const std::size_t count = rows.count;
  const double* row[R];
  const double* next[R];
  std::size_t j = 0;
  for (; j + R <= count; j += R) {
    for (std::size_t k = 0; k < R; ++k) {
      row[k] = rows[j + k];
      next[k] = j + R + k < count ? rows[j + R + k] : row[k];
    }
    score_pass<R, NORMS>(q, row, next, rows.width, dots + j, NORMS ? squares + j : nullptr);
  }
  for (; j < count; ++j) {
    const double* one = rows[j];
    const double* after = j + 1 < count ? rows[j + 1] : one;
    score_pass<1, NORMS>(q, &one, &after, rows.width, dots + j, NORMS ? squares + j : nullptr);
  }
}

using Kernel = void (*)(const double*, const Rows&, double*, double*) noexcept;

void score_baseline(const double* q, const Rows& rows, double* dots, double* squares) noexcept {
  if (squares != nullptr) {
    score_rows<true>(q, rows, dots, squares);
  } else {
    score_rows<false>(q, rows, dots, nullptr);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEMO_SIMILARITY_AVX2 1
[[gnu::target("avx2")]] void score_avx2(const double* q, const Rows& rows, double* dots, double* squares) noexcept {
  if (squares != nullptr) {
    score_rows<true>(q, rows, dots, squares);
  } else {
    score_rows<false>(q, rows, dots, nullptr);
  }
}

bool has_avx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

struct Build {
  std::string_view name;
  Kernel kernel;
  bool (*runs_here)() noexcept;
};

bool always() noexcept { return true; }

constexpr Build BUILDS[] = {
    {"baseline", &score_baseline, &always},
#ifdef VEMO_SIMILARITY_AVX2
    {"avx2", &score_avx2, &has_avx2},
#endif
};

// The last build this processor runs: the builds are listed from the most portable to the fastest.
Kernel choose_kernel() noexcept {
  Kernel chosen = &score_baseline;
  for (const Build& build : BUILDS) {
    if (build.runs_here()) chosen = build.kernel;
  }
  return chosen;
}

// Set by tests only (`detail::force_similarity_kernel`); null leaves the choice to the processor.
constinit std::atomic<Kernel> forced_kernel{nullptr};

Kernel kernel() noexcept {
  if (const Kernel forced = forced_kernel.load(std::memory_order_relaxed)) return forced;
  static const Kernel chosen = choose_kernel();
  return chosen;
}

double norm_squared(const double* v, std::size_t n) noexcept {
  double dot = 0;
  double squared = 0;
  kernel()(v, Rows{.matrix = v, .count = 1, .width = n}, &dot, &squared);
  return squared;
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
  std::vector<double> squares(rows.size());
  const double query_norm = std::sqrt(norm_squared(query.data(), n));
  kernel()(query.data(), Rows{.list = rows.data(), .count = rows.size(), .width = n}, out.data(), squares.data());
  for (std::size_t j = 0; j < rows.size(); ++j) out[j] = clamped_cosine(out[j], query_norm * std::sqrt(squares[j]));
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
  // Only the dot products: the norms come with the matrix.
  kernel()(query.data(), Rows{.matrix = matrix.data(), .count = rows, .width = n}, out.data(), nullptr);
  for (std::size_t j = 0; j < rows; ++j) out[j] = clamped_cosine(out[j], query_norm * row_norms[j]);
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
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k), candidates.end(), better);
  candidates.resize(k);
  return candidates;
}

namespace detail {

std::vector<std::string_view> similarity_kernel_builds() {
  std::vector<std::string_view> names;
  for (const Build& build : BUILDS) names.push_back(build.name);
  return names;
}

bool force_similarity_kernel(std::string_view name) noexcept {
  if (name.empty()) {
    forced_kernel.store(nullptr, std::memory_order_relaxed);
    return true;
  }
  for (const Build& build : BUILDS) {
    if (build.name == name && build.runs_here()) {
      forced_kernel.store(build.kernel, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace detail
}  // namespace vemo_core
