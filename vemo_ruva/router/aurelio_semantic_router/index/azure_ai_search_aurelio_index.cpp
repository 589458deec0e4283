/*
 * Reads routes from a search service and answers vector queries against it. `get_routes` walks the
 * documents page by page and groups their texts by route; `query` sends one vector search,
 * narrowed by the filter text that `_construct_filter_query` builds. Both go through the shared
 * `client`, and neither stores results between calls.
 */
#include "vemo_ruva/router/aurelio_semantic_router/index/azure_ai_search_aurelio_index.hpp"

#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_ruva/router/router.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::index {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;
using Constants = AzureAISearchAurelioIndexConstants;

namespace {

// Runs while the client's arguments are evaluated, so the notice precedes the client.
std::string noted(std::string endpoint) {
  vemo_core::deprecated<AzureAISearchAurelioIndex>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  return endpoint;
}

}  // namespace

AzureAISearchAurelioIndex::AzureAISearchAurelioIndex(std::string endpoint, std::string index_name,
                                                     std::string api_key, std::string route_field_name,
                                                     std::int64_t max_top_k, std::int64_t max_search_iterations,
                                                     std::string api_version)
    : BaseAurelioIndex(),
      client(std::make_shared<vemo_azure_search::SearchClient>(
          noted(std::move(endpoint)), std::move(index_name), vemo_azure_search::AzureKeyCredential(std::move(api_key)),
          std::move(api_version))),
      route_field_name(std::move(route_field_name)),
      max_top_k(max_top_k),
      max_search_iterations(max_search_iterations) {}

Dict AzureAISearchAurelioIndex::get_routes() {
  Dict routes;
  std::int64_t skip = 0;
  for (std::int64_t iteration = 0; iteration < max_search_iterations; ++iteration) {
    vemo_azure_search::SearchOptions options;
    options.search_text = "*";
    options.select = route_field_name + ", " + std::string(Constants::CONTENT_FIELD);
    options.top = max_top_k;
    options.skip = skip;
    const List page = client->search(options);
    // Advances by what the service returned, before incomplete documents are dropped below;
    // counting kept documents instead would make the next page overlap this one.
    skip += static_cast<std::int64_t>(page.size());
    for (const Value& document : page) {
      if (!document.is_dict()) continue;
      const Value* route = document.as_dict().find(route_field_name);
      const Value* content = document.as_dict().find(Constants::CONTENT_FIELD);
      if (route == nullptr || content == nullptr) continue;
      Value& list = routes[*route];
      // A route seen for the first time starts as none and needs a list before the append.
      if (list.is_none()) list = List();
      list.as_list().append(*content);
    }
    // A full page cannot tell whether more follows. With 6 documents and pages of 3, the skips are
    // 0, 3 and 6, and the empty third page ends the loop.
    if (static_cast<std::int64_t>(page.size()) < max_top_k) break;
  }
  return routes;
}

QueryResult AzureAISearchAurelioIndex::query(std::span<const double> vector, std::int64_t top_k,
                                             const RouteFilter& route_filter) {
  vemo_azure_search::VectorQuery vector_query;
  vector_query.vector.assign(vector.begin(), vector.end());
  vector_query.k = top_k;
  vector_query.fields = Constants::VECTOR_FIELD;
  vector_query.kind = Constants::VECTOR_SEARCH_TYPE;
  vemo_azure_search::SearchOptions options;
  options.top = top_k;
  options.vector_queries.push_back(std::move(vector_query));
  options.filter = _construct_filter_query(route_filter);
  QueryResult result;
  for (const Value& hit : client->search(options)) {
    // The two lists stay parallel: entry i of each comes from the same hit.
    result.scores.push_back(hit[Value(Constants::SCORE_FIELD)].as_float());
    result.route_names.push_back(hit[Value(route_field_name)].as_str());
  }
  return result;
}

std::optional<std::string> AzureAISearchAurelioIndex::_construct_filter_query(const RouteFilter& route_filter) const {
  // No filter means every route may match, for an empty list as much as for an absent one.
  if (!route_filter || route_filter->empty()) return std::nullopt;
  std::string filter = "(";
  for (std::size_t i = 0; i < route_filter->size(); ++i) {
    if (i > 0) filter += " or ";
    filter += route_field_name + " eq '";
    for (char c : (*route_filter)[i]) {
      filter += c;
      // Inside a quoted OData string a quote is written twice; a single one would end the string
      // early.
      if (c == '\'') filter += '\'';
    }
    filter += "'";
  }
  return filter + ")";
}

}  // namespace vemo_ruva::router::aurelio_semantic_router::index
