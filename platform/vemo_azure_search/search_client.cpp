/*
 * Sends a search to an Azure AI Search index as a JSON POST and gathers the documents of a split
 * answer into one list. The options become the first request body; after that, each answer
 * supplies the body of the next request, until one comes without continuation parameters. The URL
 * and key stay the same for all pages. An error on a later page throws, so the caller gets the
 * full list or an exception, never a partial result.
 */
#include "vemo_azure_search/search_client.hpp"

#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_http/http.hpp"
#include "vemo_http/secrets.hpp"

namespace vemo_azure_search {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

namespace {

// A split answer may be followed at most this often: a service that never stops splitting is an error, not a loop.
constexpr int MAX_PAGES = 10'000;

// Only options that are set enter the body, so the service applies its own defaults to the others.
// The test is for presence, not value: a `top` set to 0 is still sent.
Dict search_body(const SearchOptions& options) {
  Dict body;
  if (options.search_text) body.set("search", *options.search_text);
  if (options.select) body.set("select", *options.select);
  if (options.top) body.set("top", *options.top);
  if (options.skip) body.set("skip", *options.skip);
  if (options.filter) body.set("filter", *options.filter);
  if (!options.vector_queries.empty()) {
    List queries;
    for (const VectorQuery& q : options.vector_queries) {
      queries.append(Dict{{"kind", q.kind}, {"vector", vemo_core::to_list(q.vector)}, {"k", q.k}, {"fields", q.fields}});
    }
    body.set("vectorQueries", queries);
  }
  return body;
}

// The service's own text of an error answer ({"error": {"message": ...}}), else the body's beginning; the
// `secrets` of the request it answers (the key) masked, should the answer echo the request.
std::string service_message(const std::string& body, const vemo_http::Secrets& secrets) {
  // A body that is not JSON must not hide the HTTP error being reported, so a parse failure falls
  // through to the raw text, as does a missing or non-string message.
  try {
    const Value answer = vemo_core::parse_json(body);
    if (answer.is_dict()) {
      const Value error = answer.as_dict().get("error");
      if (error.is_dict()) {
        const Value message = error.as_dict().get("message");
        if (message.is_str()) return secrets.mask(message.as_str());
      }
    }
  } catch (const std::exception&) {
  }
  return secrets.mask(body).substr(0, 500);  // masked before it is cut: no part of a secret shows at the cut
}

}  // namespace

// Trailing slashes are dropped because `search` appends a path that starts with one: an endpoint
// ending in "//" would otherwise give "///indexes/".
SearchClient::SearchClient(std::string endpoint, std::string index_name, AzureKeyCredential credential,
                           std::string api_version)
    : endpoint_(std::move(endpoint)),
      index_name_(std::move(index_name)),
      credential_(std::move(credential)),
      api_version_(std::move(api_version)) {
  while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

List SearchClient::search(const SearchOptions& options) const {
  const std::string url = vemo_http::build_url(
      endpoint_ + "/indexes/" + vemo_http::url_encode(index_name_) + "/docs/search", {{"api-version", api_version_}});
  List documents;
  Dict body = search_body(options);
  for (int page = 0;; ++page) {
    // Pages count from 0, so 10,000 requests may go out and the check throws before the next one.
    if (page == MAX_PAGES) throw vemo_core::OSError("Azure AI Search kept splitting its answer.");
    vemo_http::Request request;
    request.method = vemo_http::Method::Post;
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"},
                       {"api-key", credential_.key()}};
    request.body = vemo_core::to_json(body);
    // The key travels in a header, so it goes only to the URL built above.
    request.follow_redirects = false;
    const vemo_http::Response response = vemo_http::send(request);
    try {
      response.raise_for_status();
    } catch (const vemo_http::HttpStatusError&) {
      // Thrown inside the handler, so the original status error stays attached as the nested
      // exception.
      std::throw_with_nested(
          HttpResponseError(response.status, "Azure AI Search answered " + std::to_string(response.status) + " " +
                                                 std::string(vemo_http::reason_phrase(response.status)) + ": " +
                                                 service_message(response.body, vemo_http::Secrets(request))));
    }
    const Value answer = vemo_core::parse_json(response.body);
    if (!answer.is_dict()) throw vemo_core::ValueError("Azure AI Search answered something other than an object.");
    const Value value = answer.as_dict().get("value");
    // A page without a list adds nothing, but its continuation is still followed.
    if (value.is_list()) {
      for (const Value& document : value.as_list()) documents.append(document);
    }
    const Value next = answer.as_dict().get("@search.nextPageParameters");
    if (!next.is_dict()) return documents;
    // Replaces the whole body rather than merging: the options are not applied again.
    body = next.as_dict();
  }
}

}  // namespace vemo_azure_search
