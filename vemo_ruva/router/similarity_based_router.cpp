/*
 * Sends a source text or bytes to the route whose example texts embed closest to it. The public
 * constructor checks its arguments into one bundle and delegates to a private constructor, which
 * moves the parts into the base and the members. A selection checks the filter, embeds the source,
 * fills the cache of example embeddings that later selections share, then scores the candidates. A
 * failure after the filter check becomes a warning and the default route, while a bad filter or a
 * cancellation reaches the caller.
 */
#include "vemo_ruva/router/similarity_based_router.hpp"

#include <algorithm>
#include <exception>
#include <typeinfo>
#include <variant>

#include "vemo_core/class_name.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_ruva::router {

using vemo_core::Embedding;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

struct SimilarityBasedRouter::Configuration {
  RouteExamples route_examples;
  std::string default_route;
  RouteSet valid_routes;
  double similarity_threshold;
};

namespace {

// A route named twice keeps its first place and its last examples.
RouteExamples without_repeats(RouteExamples given) {
  // A vector searched linearly keeps the given order, which decides ties and the order of
  // embedding. For a:[x], b:[], a:[] the result is a:[], b:[].
  RouteExamples out;
  for (auto& named : given) {
    // Named members, not a structured binding: clang 14 cannot capture a binding in the lambda.
    auto& route = named.first;
    auto& examples = named.second;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == route; });
    if (it != out.end()) {
      it->second = std::move(examples);
    } else {
      out.emplace_back(std::move(route), std::move(examples));
    }
  }
  return out;
}

}  // namespace

SimilarityBasedRouter::SimilarityBasedRouter(vemo_inference::EMInvokerPtr em_invoker, RouteExamples route_examples,
                                             std::string default_route, double similarity_threshold)
    : SimilarityBasedRouter(std::move(em_invoker), [&] {
        // The notice precedes the checks, so a refused construction gives it too. Nothing in this
        // lambda may read `em_invoker`: the two constructor arguments are evaluated in unspecified
        // order, so it may already be moved from.
        vemo_core::deprecated<SimilarityBasedRouter>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
        // The instance's logger is the base's, which exists only once these checks have passed.
        const vemo_core::LoggerPtr logger =
            vemo_core::LoggerManager().get_logger(vemo_core::unqualified_type_name(typeid(SimilarityBasedRouter)));
        const auto fail = [&logger](const std::string& message) {
          logger->error(message);
          throw vemo_core::ValueError(message);
        };
        // The parameters are moved from after this, so the checks below read the names and
        // examples from `configuration`.
        Configuration configuration{
            without_repeats(std::move(route_examples)), std::move(default_route), {}, similarity_threshold};
        if (configuration.route_examples.empty()) {
          fail("route_examples must be a non-empty dictionary mapping route names to lists of example texts.");
        }
        // The negated form also refuses NaN, for which both comparisons are false.
        if (!(similarity_threshold >= 0.0 && similarity_threshold <= 1.0)) {
          fail("The similarity threshold must be between 0 and 1.");
        }
        for (const auto& [route, examples] : configuration.route_examples) configuration.valid_routes.insert(route);
        if (configuration.valid_routes.find(configuration.default_route) == configuration.valid_routes.end()) {
          fail("The default route '" + configuration.default_route +
               "' must be present in route_examples keys: " + route_set_text(configuration.valid_routes));
        }
        List empty_routes;
        for (const auto& [route, examples] : configuration.route_examples) {
          if (examples.empty()) empty_routes.append(route);
        }
        if (!empty_routes.empty()) fail("Empty example lists found for routes: " + vemo_core::repr(empty_routes));
        return configuration;
      }()) {}

SimilarityBasedRouter::SimilarityBasedRouter(vemo_inference::EMInvokerPtr em_invoker, Configuration configuration)
    : BaseRouter(std::move(configuration.default_route), std::move(configuration.valid_routes)),
      em_invoker_(std::move(em_invoker)),
      route_examples_(std::move(configuration.route_examples)),
      similarity_threshold_(configuration.similarity_threshold) {}

namespace {

vemo_inference::BaseEMInvoker& invoker_of(const vemo_inference::EMInvokerPtr& em_invoker) {
  // Both callers reach this inside their try blocks, so a missing invoker ends in the fallback,
  // not in a crash.
  if (!em_invoker) throw vemo_core::AttributeError("'NoneType' object has no attribute 'invoke'");
  return *em_invoker;
}

}  // namespace

Task<void> SimilarityBasedRouter::_ensure_route_embeddings() {
  try {
    for (const auto& [route, examples] : route_examples_) {
      // Skipping what is stored lets a retry after a failure resume at the first missing route.
      if (route_embeddings_.find(route) != route_embeddings_.end()) continue;
      List inputs = vemo_core::to_list(examples);
      // The coroutine may suspend here and the cache change meanwhile, so no iterator into the
      // cache is held across the call.
      std::vector<Embedding> vectors = co_await invoker_of(em_invoker_).invoke(std::move(inputs));
      route_embeddings_.insert_or_assign(route, std::move(vectors));
    }
  } catch (const std::exception& e) {
    if (!vemo_core::is_cancellation(std::current_exception())) {
      logger()->error("Failed to generate route embeddings: %s", vemo_core::message_text(e));
    }
    throw;
  }
}

Task<Value> SimilarityBasedRouter::_select_route(RouteSource text, std::optional<RouteSet> route_filter) {
  const bool filtered = route_filter && !route_filter->empty();
  if (filtered) {
    // Checked before the try block, which would otherwise turn this error into the fallback.
    RouteSet invalid_routes;
    for (const std::string& route : *route_filter) {
      if (valid_routes().find(route) == valid_routes().end()) invalid_routes.insert(route);
    }
    if (!invalid_routes.empty()) {
      const std::string message = "Route filter contains invalid routes: " + route_set_text(invalid_routes);
      logger()->error(message);
      throw vemo_core::ValueError(message);
    }
  }

  std::string failure;
  try {
    Value source = std::visit([](auto& given) { return Value(std::move(given)); }, text);
    // The source goes first: if it cannot be embedded, no example is embedded and the cache stays
    // as it was.
    const Embedding source_vector = co_await invoker_of(em_invoker_).invoke(std::move(source));
    co_await _ensure_route_embeddings();

    // Null means no route scored yet, so a first score of -0.3 is taken although it is below the
    // initial 0.0.
    const std::string* best_route = nullptr;
    double best_score = 0.0;
    for (const auto& [route, examples] : route_examples_) {
      if (filtered && route_filter->find(route) == route_filter->end()) continue;
      const auto cached = route_embeddings_.find(route);
      if (cached == route_embeddings_.end()) throw vemo_core::KeyError(Value(route));  // cleared meanwhile
      const std::vector<double> scores = vemo_core::cosine(source_vector, cached->second);
      if (scores.empty()) throw vemo_core::ValueError("No example embeddings for the route '" + route + "'.");
      // Starting from the first score, not from zero, keeps a negative best: -0.9 and -0.2 give
      // -0.2.
      double route_score = scores.front();
      for (double score : scores) {
        if (score > route_score) route_score = score;
      }
      // The strict comparison leaves a tie with the earlier route.
      if (best_route == nullptr || route_score > best_score) {
        best_route = &route;
        best_score = route_score;
      }
    }
    if (best_route == nullptr) throw vemo_core::ValueError("No candidate route to score.");
    // A score equal to the threshold is enough. Below it the default route is the answer, even
    // when the filter leaves it out.
    co_return Value(best_score >= similarity_threshold_ ? *best_route : default_route());
  } catch (const std::exception& e) {
    if (vemo_core::is_cancellation(std::current_exception())) throw;
    failure = vemo_core::message_text(e);
  }
  logger()->warning(
      "An error occurred while processing the similarity-based routing. Falling back to the default route: "
      "%s.\nError message: %s",
      default_route(), failure);
  co_return Value(default_route());
}

}  // namespace vemo_ruva::router
