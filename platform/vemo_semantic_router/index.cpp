/*
 * Keeps utterance vectors in memory and finds the ones nearest to a query by comparing it with
 * every stored row. Matrix rows, norms, route names, utterances and metadata are parallel: entry i
 * has its part at position i of each, so adding and deleting must change all of them together.
 * Adding computes the norms that searching reuses. Searching ranks entries, not routes, so one
 * route can appear several times in a result.
 */
#include "vemo_semantic_router/index.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>
#include <utility>

#include "vemo_core/class_name.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/huge_pages.hpp"

namespace vemo_semantic_router {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

BaseIndex::BaseIndex(IndexFields fields, bool default_sync)
    : sync(fields.sync.value_or(default_sync)), dimensions(fields.dimensions) {}

// A router built over an index with `sync` set calls this from its constructor, so without an
// override that construction fails.
SyncResult BaseIndex::_sync_index(const std::vector<std::string>&, const List&, std::int64_t) {
  throw vemo_core::NotImplementedError(vemo_core::class_name(*this) + " does not sync with a router.");
}

void BaseIndex::_remove_and_sync(const Dict&) {
  throw vemo_core::NotImplementedError(vemo_core::class_name(*this) + " does not sync with a router.");
}

Value BaseIndex::get_attr(std::string_view attribute) const {
  if (attribute == "sync") return sync;
  if (attribute == "dimensions") return dimensions ? Value(*dimensions) : Value();
  throw_no_attribute(attribute);
}

Dict group_routes(const std::vector<std::string>& route_names, const List& utterances) {
  if (route_names.size() != utterances.size()) {
    throw vemo_core::ValueError("The route names and the utterances differ in length: " +
                                std::to_string(route_names.size()) + " and " + std::to_string(utterances.size()) +
                                ".");
  }
  Dict grouped;
  for (std::size_t i = 0; i < route_names.size(); ++i) {
    // A name met for the first time yields None here and gets a fresh list. Names a, b, a with
    // utterances x, y, z give a: [x, z] and b: [y].
    Value& list = grouped[Value(route_names[i])];
    if (list.is_none()) list = List();
    list.as_list().append(utterances[i]);
  }
  return grouped;
}

// ---------------------------------------------------------------------------------------------------------------

LocalIndex::LocalIndex(IndexFields fields) : BaseIndex(fields, false) {}

void LocalIndex::add(const std::vector<Embedding>& embeddings, const std::vector<std::string>& routes,
                     const List& utterances, const std::optional<List>&, const std::optional<List>& metadata_list) {
  if (embeddings.size() != routes.size() || routes.size() != utterances.size() ||
      (metadata_list && metadata_list->size() != routes.size())) {
    throw vemo_core::ValueError("The embeddings, routes, utterances and metadata to add differ in length.");
  }
  // The whole batch is checked before anything is stored, so a refused one leaves the index
  // unchanged. In an empty index the first vector sets the width: lengths 3 and 2 fail with "3 and
  // 2", and an empty first vector fails because the width stays 0.
  std::size_t width = width_;
  for (const Embedding& e : embeddings) {
    if (width == 0) width = e.size();
    if (e.size() != width || width == 0) {
      throw vemo_core::ValueError("Vectors must have the same length: " + std::to_string(width) + " and " +
                                  std::to_string(e.size()));
    }
  }
  width_ = width;
  // Every query reads the whole matrix: on huge pages the scan misses the TLB once per 2 MiB.
  vemo_core::reserve_on_huge_pages(matrix_, matrix_.size() + embeddings.size() * width);
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    matrix_.insert(matrix_.end(), embeddings[i].begin(), embeddings[i].end());
    norms_.push_back(vemo_core::vector_norm(embeddings[i]));
    routes_.push_back(routes[i]);
    utterances_.append(utterances[i]);
    // Entries without metadata get an empty dict, which keeps this list aligned with the others.
    metadata_.append(metadata_list ? (*metadata_list)[i] : Value(Dict()));
  }
}

Dict LocalIndex::get_routes() { return group_routes(routes_, utterances_); }

QueryResult LocalIndex::query(std::span<const double> vector, std::int64_t top_k, const RouteFilter& route_filter) {
  QueryResult result;
  // An empty index has width 0, so it has to return before the width check, which would refuse any
  // non-empty vector.
  if (routes_.empty() || top_k <= 0) return result;
  if (vector.size() != width_) {
    throw vemo_core::ValueError("Vectors must have the same length: " + std::to_string(vector.size()) + " and " +
                                std::to_string(width_));
  }
  // Every entry is scored, filtered out or not, so a position means the same entry in `scores` and
  // `routes_`.
  const std::vector<double> scores = vemo_core::cosine_similarities(vector, matrix_, norms_);
  std::vector<std::size_t> candidates;
  candidates.reserve(routes_.size());
  if (route_filter && !route_filter->empty()) {
    const std::unordered_set<std::string_view> allowed(route_filter->begin(), route_filter->end());
    for (std::size_t i = 0; i < routes_.size(); ++i) {
      if (allowed.count(routes_[i]) != 0) candidates.push_back(i);
    }
  } else {
    candidates.resize(routes_.size());
    std::iota(candidates.begin(), candidates.end(), std::size_t{0});
  }
  for (std::size_t i : vemo_core::top_positions(scores, std::move(candidates), static_cast<std::size_t>(top_k))) {
    result.scores.push_back(scores[i]);
    result.route_names.push_back(routes_[i]);
  }
  return result;
}

SyncResult LocalIndex::_sync_index(const std::vector<std::string>& local_route_names, const List& local_utterances,
                                   std::int64_t) {
  // With no routes to delete, the router does not go on to call _remove_and_sync.
  return SyncResult{{}, {}, group_routes(local_route_names, local_utterances)};
}

// Compacts the rows in place: `kept` never exceeds `i`, so a write cannot reach an entry still to
// be read. Deleting a from entries a, b, a moves row 1 to row 0 and leaves one entry.
void LocalIndex::_remove_and_sync(const Dict& routes_to_delete) {
  std::size_t kept = 0;
  List utterances;
  List metadata;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (routes_to_delete.contains(Value(routes_[i]))) continue;
    std::copy_n(matrix_.begin() + static_cast<std::ptrdiff_t>(i * width_), width_,
                matrix_.begin() + static_cast<std::ptrdiff_t>(kept * width_));
    norms_[kept] = norms_[i];
    routes_[kept] = routes_[i];
    utterances.append(utterances_[i]);
    metadata.append(metadata_[i]);
    ++kept;
  }
  matrix_.resize(kept * width_);
  norms_.resize(kept);
  routes_.resize(kept);
  utterances_ = std::move(utterances);
  metadata_ = std::move(metadata);
  // An emptied index forgets its width, so the next batch may bring vectors of another length.
  if (kept == 0) width_ = 0;
}

}  // namespace vemo_semantic_router
