/*
 * Chooses the route whose example utterances lie nearest to an input. Construction checks the
 * settings, then syncs the routes with the given index or adds the utterances it lacks, and builds
 * a private in-memory index when there is none or it reports size 0. A query encodes the input,
 * asks one index for the top hits, combines their scores per route and holds the winner's best
 * single score against a threshold. Vectors, scores and names travel as parallel lists, so their
 * lengths must agree.
 */
#include "vemo_semantic_router/router.hpp"

#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/named_args.hpp"

namespace vemo_semantic_router {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;
using vemo_core::ValueError;

vemo_core::LoggerPtr logger() { return vemo_core::LoggerManager().get_logger("semantic_router"); }

namespace {

// Produces one entry per utterance, with the route's name and metadata repeated, as BaseIndex::add
// expects. A route without utterances leaves no entry.
void flatten(const std::vector<RoutePtr>& routes, std::vector<std::string>& names, List& utterances, List& metadata) {
  for (const RoutePtr& route : routes) {
    for (const Value& utterance : route->utterances) {
      names.push_back(route->name);
      utterances.append(utterance);
      metadata.append(route->metadata ? Value(*route->metadata) : Value(Dict()));
    }
  }
}

}  // namespace

SemanticRouter::SemanticRouter(EncoderPtr encoder, std::vector<RoutePtr> routes, IndexPtr index,
                               std::string auto_sync, const vemo_core::Kwargs& further)
    : encoder_(std::move(encoder)), routes_(std::move(routes)), index_(std::move(index)) {
  if (!encoder_) throw ValueError("The router needs an encoder.");
  for (const RoutePtr& route : routes_) {
    if (!route) throw ValueError("The router's routes hold a null route.");
  }
  if (auto_sync != "local") {
    throw ValueError("Unsupported auto_sync mode " + vemo_core::quote_text(auto_sync) +
                     ": the supported mode is 'local'.");
  }
  vemo_inference::NamedArgs args(further, "SemanticRouter");
  top_k_ = args.integer("top_k", 5);
  aggregation_ = args.text("aggregation", "sum");
  args.finish();
  if (top_k_ < 1) throw ValueError("top_k must be at least 1, got " + std::to_string(top_k_) + ".");
  if (aggregation_ != "sum" && aggregation_ != "mean" && aggregation_ != "max") {
    throw ValueError("Unsupported aggregation " + vemo_core::quote_text(aggregation_) +
                     ": expected 'sum', 'mean' or 'max'.");
  }

  if (index_) {
    if (index_->sync) {
      sync_with_index();
    } else {
      add_missing_to_index();
    }
  }
  // A missing index counts as size 0. An index that reports no size is taken as usable, so no
  // private one is built beside it.
  const std::optional<std::size_t> size = index_ ? index_->length() : std::optional<std::size_t>(0);
  if (size && *size == 0) {
    own_index_ = std::make_unique<LocalIndex>();
    std::vector<std::string> names;
    List utterances;
    List metadata;
    flatten(routes_, names, utterances, metadata);
    if (!names.empty()) own_index_->add(encode(utterances), names, utterances, std::nullopt, metadata);
  }
  logger()->debug("Built a router over %d routes.", static_cast<std::int64_t>(routes_.size()));
}

std::vector<Embedding> SemanticRouter::encode(const List& docs) const {
  std::vector<Embedding> vectors = (*encoder_)(docs);
  // Callers pair vector i with name i, so a short or long answer must stop here.
  if (vectors.size() != docs.size()) {
    throw ValueError("The encoder answered " + std::to_string(vectors.size()) + " vectors for " +
                     std::to_string(docs.size()) + " documents.");
  }
  return vectors;
}

void SemanticRouter::sync_with_index() {
  std::vector<std::string> names;
  List utterances;
  List metadata;
  flatten(routes_, names, utterances, metadata);
  // No width is known without encoding, and syncing encodes nothing: the index's `dimensions` stays unread.
  SyncResult synced = index_->_sync_index(names, utterances, 0);
  if (!synced.routes_to_delete.empty()) {
    Dict to_delete;
    const Dict local = group_routes(names, utterances);
    for (const std::string& name : synced.routes_to_delete) to_delete.set(name, local.get(name, List()));
    index_->_remove_and_sync(to_delete);
  }
  // The layer routes become the router's: its own route objects where it has one of that name, so that their
  // thresholds and metadata stay, and plain routes for the others.
  std::vector<RoutePtr> layer;
  std::set<std::string, std::less<>> taken;
  for (const auto& [name, listed] : synced.layer_routes) {
    if (!name.is_str() || !listed.is_list()) throw ValueError("The index's layer routes must map names to lists.");
    if (!taken.insert(name.as_str()).second) continue;
    bool found = false;
    // The loop runs on after a match, so several routes sharing the name all stay. The listed
    // utterances serve only for names the router lacks.
    for (const RoutePtr& route : routes_) {
      if (route->name == name.as_str()) {
        layer.push_back(route);
        found = true;
      }
    }
    if (!found) layer.push_back(std::make_shared<Route>(name.as_str(), listed.as_list()));
  }
  routes_ = std::move(layer);
}

void SemanticRouter::add_missing_to_index() {
  const Dict held = index_->get_routes();
  std::vector<std::string> names;
  List utterances;
  List metadata;
  for (const RoutePtr& route : routes_) {
    // An utterance counts as held only under the same route name. With a: [hi] in the index and a:
    // [hi, hey] in the router, only hey is encoded and added.
    const Value* present = held.find(route->name);
    for (const Value& utterance : route->utterances) {
      bool found = false;
      if (present != nullptr && present->is_list()) {
        for (const Value& u : present->as_list()) found = found || u == utterance;
      }
      if (found) continue;
      names.push_back(route->name);
      utterances.append(utterance);
      metadata.append(route->metadata ? Value(*route->metadata) : Value(Dict()));
    }
  }
  if (names.empty()) return;
  index_->add(encode(utterances), names, utterances, std::nullopt, metadata);
}

BaseIndex* SemanticRouter::queried_index() const {
  if (index_) {
    // The size is asked on each query, so an index filled after construction takes over from the
    // private one. The result is null when the given index has emptied and no private one was
    // built.
    const std::optional<std::size_t> size = index_->length();
    if (!size || *size > 0) return index_.get();
  }
  return own_index_.get();
}

RouteChoice SemanticRouter::operator()(const Value& input, const RouteFilter& route_filter) {
  List docs;
  docs.append(input);
  return (*this)(input, encode(docs), route_filter);
}

RouteChoice SemanticRouter::operator()(const Value&, const std::vector<Embedding>& vector,
                                       const RouteFilter& route_filter) {
  if (vector.size() != 1) {
    throw ValueError("The encoder answered " + std::to_string(vector.size()) + " vectors for 1 document.");
  }
  BaseIndex* index = queried_index();
  if (index == nullptr) return {};
  const QueryResult hits = index->query(vector.front(), top_k_, route_filter);
  if (hits.scores.size() != hits.route_names.size()) {
    throw ValueError("The index answered " + std::to_string(hits.scores.size()) + " scores for " +
                     std::to_string(hits.route_names.size()) + " routes.");
  }

  struct Tally {
    double sum = 0;
    double best = 0;
    std::size_t count = 0;
  };
  // `order` keeps names by first hit, since an unordered map gives no dependable order for
  // breaking ties. The views point into `hits`, which must outlive both containers.
  std::vector<std::string_view> order;
  std::unordered_map<std::string_view, Tally> tallies;
  for (std::size_t i = 0; i < hits.scores.size(); ++i) {
    const double score = hits.scores[i];
    // A NaN would spoil the route's sum and make comparisons with it false, so it is left out of
    // the count too.
    if (std::isnan(score)) continue;
    auto [it, inserted] = tallies.try_emplace(hits.route_names[i]);
    if (inserted) order.push_back(hits.route_names[i]);
    Tally& t = it->second;
    // The first score replaces the initial 0, or a route with only negative scores would report 0
    // as its best.
    t.best = t.count == 0 ? score : std::max(t.best, score);
    t.sum += score;
    ++t.count;
  }
  // Hits a 0.9, b 0.6 and b 0.5 give b under 'sum' (1.1 against 0.9), but a under 'mean' (0.9
  // against 0.55) and under 'max' (0.9 against 0.6).
  const auto aggregate = [this](const Tally& t) {
    if (aggregation_ == "mean") return t.sum / static_cast<double>(t.count);
    if (aggregation_ == "max") return t.best;
    return t.sum;
  };
  if (order.empty()) return {};
  std::string_view chosen = order.front();
  double chosen_score = aggregate(tallies[chosen]);
  for (std::string_view name : order) {
    const double score = aggregate(tallies[name]);
    // Strictly greater: on a tie the route met first in the hits stays.
    if (score > chosen_score) {
      chosen = name;
      chosen_score = score;
    }
  }

  double threshold = encoder_->score_threshold;
  // The first route of that name with a threshold of its own decides; a name the router does not
  // know is held to the encoder's.
  for (const RoutePtr& route : routes_) {
    if (route->name == chosen && route->score_threshold) {
      threshold = *route->score_threshold;
      break;
    }
  }
  // The aggregate only picks the route; the threshold is compared with its best single hit. In the
  // 'sum' example above b is judged at 0.6, not 1.1. A score equal to the threshold passes.
  const double best = tallies[chosen].best;
  if (best < threshold) {
    logger()->debug("No route passes its threshold: the best match scored %s.", best);
    return {};
  }
  return RouteChoice{std::string(chosen), best};
}

Dict SemanticRouter::to_config() const {
  List routes;
  for (const RoutePtr& route : routes_) routes.append(route->to_dict());
  Dict config;
  // An encoder that gives no mapping of itself is written as None.
  if (std::optional<Dict> encoder = encoder_->config()) {
    config.set("encoder", std::move(*encoder));
  } else {
    config.set("encoder", Value());
  }
  config.set("routes", std::move(routes));
  config.set("top_k", top_k_);
  config.set("aggregation", aggregation_);
  return config;
}

}  // namespace vemo_semantic_router
