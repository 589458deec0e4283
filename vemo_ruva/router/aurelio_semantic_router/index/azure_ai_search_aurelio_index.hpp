// A route index over an Azure AI Search index holding one document per utterance: a route field, "content" and the
// vector field "content_vector". Read only; every operation asks the service anew and blocks the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vemo_azure_search/search_client.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/index/aurelio_index.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::index {

struct AzureAISearchAurelioIndexConstants {
  static constexpr std::string_view CONTENT_FIELD = "content";
  static constexpr std::string_view SCORE_FIELD = "@search.score";
  static constexpr std::string_view VECTOR_FIELD = "content_vector";
  static constexpr std::string_view VECTOR_SEARCH_TYPE = "vector";
};

struct AzureAISearchAurelioIndexDefaults {
  static constexpr std::string_view ROUTE_FIELD_NAME = "route";
  static constexpr std::int64_t MAX_TOP_K = 1000;
  static constexpr std::int64_t MAX_SEARCH_ITERATIONS = 5;
};

class AzureAISearchAurelioIndex : public BaseAurelioIndex {
 public:
  // Builds the search client; sends nothing. `api_version` is the documents API version (at least 2023-11-01, the
  // first with vector queries). Deprecated.
  AzureAISearchAurelioIndex(std::string endpoint, std::string index_name, std::string api_key,
                            std::string route_field_name = std::string(AzureAISearchAurelioIndexDefaults::ROUTE_FIELD_NAME),
                            std::int64_t max_top_k = AzureAISearchAurelioIndexDefaults::MAX_TOP_K,
                            std::int64_t max_search_iterations = AzureAISearchAurelioIndexDefaults::MAX_SEARCH_ITERATIONS,
                            std::string api_version = vemo_azure_search::DEFAULT_API_VERSION);

  std::shared_ptr<vemo_azure_search::SearchClient> client;
  std::string route_field_name;
  std::int64_t max_top_k;
  std::int64_t max_search_iterations;

  // Every document, page by page: searches for "*" selecting the route field and "content", `max_top_k` per page,
  // at most `max_search_iterations` pages, stopping at a short page. Documents lacking either field count toward
  // the pages but are left out. Documents beyond the last page read are not read, and nothing reports it.
  vemo_core::Dict get_routes() override;
  // One vector search over "content_vector" for the `top_k` nearest documents, filtered to the route filter's
  // routes; the scores ("@search.score") and route names in the service's order. A hit lacking either is a
  // `KeyError`.
  QueryResult query(std::span<const double> vector, std::int64_t top_k = 5,
                    const RouteFilter& route_filter = std::nullopt) override;
  // "(route eq 'a' or route eq 'b')" with each quote inside a name doubled; none for an absent or empty filter.
  std::optional<std::string> _construct_filter_query(const RouteFilter& route_filter) const;

  std::string type_name() const override { return "AzureAISearchAurelioIndex"; }
};

}  // namespace vemo_ruva::router::aurelio_semantic_router::index
