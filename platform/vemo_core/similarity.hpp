// Cosine similarity of one query vector to many stored vectors: the kernel behind similarity routing and
// relevance filtering.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vemo_core {

// The embedding type of the library: one vector of an embedding model.
using Embedding = std::vector<double>;

// The raw cosine of `query` with each row, in row order, in -1..1; NaN where the query or the row is the zero
// vector. A `ValueError` "Vectors must have the same length: 3 and 4" when a row's length differs from the query's.
std::vector<double> cosine_similarities(std::span<const double> query, const std::vector<Embedding>& rows);

// One score per row, in row order, in 0..1 where 1 is the same direction: the cosine clamped at 0 from below, and 0
// where the query or the row is the zero vector. Raises as `cosine_similarities`.
std::vector<double> cosine(std::span<const double> query, const std::vector<Embedding>& rows);

// The Euclidean norm of `v`, as the precomputed form below takes it for each stored row.
double vector_norm(std::span<const double> v) noexcept;

// `cosine_similarities` for an index that keeps its rows one after another in `matrix` (`row_norms.size()` rows of
// `query.size()` values) and their norms (`vector_norm`) beside them: each row is read once for its dot product, and
// no norm is recomputed per query. A `ValueError` "Vectors must have the same length: 3 and 4" when the matrix does
// not hold whole rows of the query's length.
std::vector<double> cosine_similarities(std::span<const double> query, std::span<const double> matrix,
                                        std::span<const double> row_norms);

// The positions of the best `top_k` of `scores` among `candidates` (positions into `scores`), best first: a partial
// sort, NaN ranked last, ties in position order.
std::vector<std::size_t> top_positions(const std::vector<double>& scores, std::vector<std::size_t> candidates,
                                       std::size_t top_k);

}  // namespace vemo_core
