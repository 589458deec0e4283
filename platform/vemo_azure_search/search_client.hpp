// A client of the Azure AI Search documents API: searches of one index, blocking the caller.
//
//   POST {endpoint}/indexes/{index}/docs/search?api-version=2023-11-01   (body: the search as JSON)
//
// The key travels in the "api-key" header only, redirects are not followed (the key must not reach another host),
// and no message or log line shows it. An answer the service splits carries "@search.nextPageParameters"; the
// client follows it until the answer is whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_core/value.hpp"

namespace vemo_azure_search {

class AzureKeyCredential {
 public:
  explicit AzureKeyCredential(std::string key) : key_(std::move(key)) {}
  const std::string& key() const noexcept { return key_; }

 private:
  std::string key_;
};

// The first API version with "vectorQueries".
inline constexpr const char* DEFAULT_API_VERSION = "2023-11-01";

struct VectorQuery {
  std::vector<double> vector{};
  std::int64_t k = 1;
  std::string fields{};
  std::string kind = "vector";
};

struct SearchOptions {
  std::optional<std::string> search_text{};
  std::optional<std::string> select{};  // field names joined by ", "
  std::optional<std::int64_t> top{};
  std::optional<std::int64_t> skip{};
  std::vector<VectorQuery> vector_queries{};
  std::optional<std::string> filter{};  // an OData expression
};

// An HTTP error of the service: "Azure AI Search answered 403 Forbidden: <the service's message>", with vemo_http's
// `HttpStatusError` as its cause.
class HttpResponseError : public vemo_core::OSError {
 public:
  HttpResponseError(int status, const std::string& message) : vemo_core::OSError(message), status_(status) {}
  const char* kind() const noexcept override { return "HttpResponseError"; }
  int status() const noexcept { return status_; }

 private:
  int status_;
};

class SearchClient {
 public:
  SearchClient(std::string endpoint, std::string index_name, AzureKeyCredential credential,
               std::string api_version = DEFAULT_API_VERSION);

  // The documents of the search (each a mapping of its fields, "@search.score" among them), in the service's
  // order. Transport failures are vemo_http's `OSError` kinds; an answer that is not JSON is a `JSONDecodeError`.
  vemo_core::List search(const SearchOptions& options) const;

  const std::string& endpoint() const noexcept { return endpoint_; }
  const std::string& index_name() const noexcept { return index_name_; }

 private:
  std::string endpoint_;
  std::string index_name_;
  AzureKeyCredential credential_;
  std::string api_version_;
};

}  // namespace vemo_azure_search
