// Cosine similarity of one query vector to many stored vectors: the kernel behind similarity routing and
// relevance filtering.
#pragma once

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

}  // namespace vemo_core
