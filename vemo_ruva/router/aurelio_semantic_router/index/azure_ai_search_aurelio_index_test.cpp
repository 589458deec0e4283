/*
 * Drives the index against a local imitation of the documents API, checking both what is sent and
 * how answers are read. `FakeSearchService` stores each request body, target and key under a
 * mutex, and pages through its documents or returns `hits` depending on whether the body holds a
 * vector query. Tests set its public fields between requests, then call the index and read the
 * records back. The cases cover paging, split answers, filters, incomplete hits and refused
 * requests.
 */
#include "vemo_ruva/router/aurelio_semantic_router/index/azure_ai_search_aurelio_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::index {
namespace {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

// Azure AI Search's documents API over a list of documents: "*" searches page with top and skip, vector searches
// answer `hits`; with `split_after` set, an answer longer than that is split with "@search.nextPageParameters".
class FakeSearchService {
 public:
  explicit FakeSearchService(List documents)
      : documents_(std::move(documents)), server_([this](httplib::Server& s) {
          s.Post(R"(/indexes/(.+)/docs/search)",
                 [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        }) {}

  std::string endpoint() const { return server_.base_url(); }
  std::vector<Dict> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::string last_key() const {
    std::lock_guard lock(mutex_);
    return key_;
  }
  // Read by the handler but written by the test without the lock, so these three may change just
  // while no request is running.
  List hits;
  std::optional<std::size_t> split_after;
  std::string refuse_with;  // an error message answered with 403

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    // Held for the whole answer, so requests are handled one after another and the records stay in
    // step.
    std::lock_guard lock(mutex_);
    const Dict body = vemo_core::parse_json(req.body).as_dict();
    bodies_.push_back(body);
    targets_.push_back(req.target);
    key_ = req.get_header_value("api-key");
    // The request is already recorded at this point, so refused ones show up in the records too.
    if (!refuse_with.empty()) {
      res.status = 403;
      res.set_content(R"({"error": {"code": "Forbidden", "message": ")" + refuse_with + R"("}})", "application/json");
      return;
    }
    List page;
    // A vector search gets `hits` as the test set them, whatever `top` and `k` say.
    if (body.contains("vectorQueries")) {
      page = hits;
    } else {
      const std::int64_t skip = body.get("skip", 0).as_int();
      const std::int64_t top = body.get("top", 50).as_int();
      // A skip at or past the end gives an empty page, not an error.
      for (std::int64_t i = skip; i < skip + top && i < static_cast<std::int64_t>(documents_.size()); ++i) {
        page.append(documents_[static_cast<std::size_t>(i)]);
      }
    }
    Dict answer;
    if (split_after && page.size() > *split_after) {
      List first;
      for (std::size_t i = 0; i < *split_after; ++i) first.append(page[i]);
      // The continuation repeats the search with the window moved on: skip 0 and top 5 with a
      // limit of 2 become skip 2 and top 3.
      Dict next = body.copy();
      next.set("skip", body.get("skip", 0).as_int() + static_cast<std::int64_t>(*split_after));
      next.set("top", body.get("top", 50).as_int() - static_cast<std::int64_t>(*split_after));
      answer.set("value", first);
      answer.set("@search.nextPageParameters", next);
    } else {
      answer.set("value", page);
    }
    res.set_content(vemo_core::to_json(answer), "application/json");
  }

  List documents_;
  mutable std::mutex mutex_;
  std::vector<Dict> bodies_;
  std::vector<std::string> targets_;
  std::string key_;
  vemo_testing::HttpServer server_;  // last: its handler uses the members above
};

// Even positions get route `a`, odd ones `b`, and each text is unique: 3 gives a/u0, b/u1, a/u2.
List documents(std::size_t n) {
  List out;
  for (std::size_t i = 0; i < n; ++i) {
    out.append(Dict{{"route", i % 2 == 0 ? "a" : "b"}, {"content", "u" + std::to_string(i)}});
  }
  return out;
}

// The skips show how many searches were sent and where each began.
std::vector<Value> skips(const FakeSearchService& service) {
  std::vector<Value> out;
  for (const Dict& body : service.bodies()) out.push_back(body.get("skip"));
  return out;
}

TEST(AzureAISearchAurelioIndex, ReadsRoutesPageByPage) {
  struct Case {
    std::size_t documents;
    std::int64_t top_k;
    std::int64_t iterations;
    std::vector<Value> skips;
    std::size_t read;
  };
  // Columns are the documents held, page size, page limit, expected skips and documents read. In
  // the last row the limit of 0 keeps the loop from running, so nothing is sent at all.
  const Case cases[] = {
      {0, 1000, 5, {0}, 0},
      {1000, 1000, 5, {0, 1000}, 1000},                   // a full page asks once more
      {7000, 1000, 5, {0, 1000, 2000, 3000, 4000}, 5000},  // the cap: nothing says the rest was left
      {7, 3, 5, {0, 3, 6}, 7},                            // a short page ends it
      {7, 3, 0, {}, 0},
  };
  for (const Case& c : cases) {
    FakeSearchService service(documents(c.documents));
    AzureAISearchAurelioIndex index(service.endpoint(), "routes", "secret-key", "route", c.top_k, c.iterations);
    const Dict routes = index.get_routes();
    EXPECT_EQ(skips(service), c.skips) << c.documents;
    std::size_t read = 0;
    for (const auto& [name, utterances] : routes) read += utterances.as_list().size();
    EXPECT_EQ(read, c.read) << c.documents;
  }
}

TEST(AzureAISearchAurelioIndex, GroupsDocumentsAndSendsTheSearchAsTheServiceExpects) {
  // The second document lacks a route and the fourth lacks content; both fill the page but stay
  // out of the result.
  List docs{Dict{{"route", "a"}, {"content", "x"}}, Dict{{"content", "no route"}}, Dict{{"route", "b"}, {"content", "y"}},
            Dict{{"route", "a"}}, Dict{{"route", "a"}, {"content", "z"}}};
  FakeSearchService service(docs);
  service.split_after = 2;  // the service splits every answer
  AzureAISearchAurelioIndex index(service.endpoint(), "my routes/v1", "secret-key", "route", 5, 5);
  EXPECT_EQ(vemo_core::repr(index.get_routes()), "{'a': ['x', 'z'], 'b': ['y']}");
  const std::vector<Dict> bodies = service.bodies();
  // The first page's search is followed twice; being a full page (5 of 5), it leads to one more search.
  ASSERT_EQ(bodies.size(), 4u);
  // Skip and top run 0/5, 2/3, 4/1 for the first page and its continuations, then 5/5 for the
  // search that finds nothing.
  EXPECT_EQ(vemo_core::to_json(bodies[2]), R"({"search": "*", "select": "route, content", "top": 1, "skip": 4})");
  EXPECT_EQ(vemo_core::to_json(bodies[0]), R"({"search": "*", "select": "route, content", "top": 5, "skip": 0})");
  EXPECT_EQ(service.targets()[0], "/indexes/my%20routes%2Fv1/docs/search?api-version=2023-11-01");
  EXPECT_EQ(service.last_key(), "secret-key");
}

TEST(AzureAISearchAurelioIndex, QueriesByVectorWithAQuotedFilter) {
  FakeSearchService service{List()};
  // One name holds a quote, so doubling is checked in the filter while the answer's name comes
  // back as it is.
  service.hits = List{Dict{{"@search.score", 0.9}, {"route", "a"}}, Dict{{"@search.score", 0.5}, {"route", "it's"}}};
  AzureAISearchAurelioIndex index(service.endpoint(), "routes", "secret-key");
  const QueryResult result = index.query(std::vector<double>{0.5, 1}, 3, std::vector<std::string>{"a", "it's"});
  EXPECT_THAT(result.scores, ::testing::ElementsAre(0.9, 0.5));
  EXPECT_THAT(result.route_names, ::testing::ElementsAre("a", "it's"));
  EXPECT_EQ(vemo_core::to_json(service.bodies()[0]),
            R"J({"top": 3, "filter": "(route eq 'a' or route eq 'it''s')", )J"
            R"J("vectorQueries": [{"kind": "vector", "vector": [0.5, 1.0], "k": 3, "fields": "content_vector"}]})J");
  EXPECT_EQ(index._construct_filter_query(std::vector<std::string>{}), std::nullopt);
  EXPECT_EQ(index._construct_filter_query(std::nullopt), std::nullopt);
  index.query(std::vector<double>{1}, 5, std::nullopt);
  // The field is left out of the body, not sent as null.
  EXPECT_FALSE(service.bodies()[1].contains("filter"));

  service.hits = List();
  EXPECT_TRUE(index.query(std::vector<double>{1}).scores.empty());
  // Lacks the score, which the query reads first.
  service.hits = List{Dict{{"route", "a"}}};
  EXPECT_THROW(index.query(std::vector<double>{1}), vemo_core::KeyError);
}

TEST(AzureAISearchAurelioIndex, AnErrorAnswerCarriesTheServicesMessageButNeverTheKey) {
  FakeSearchService service{List()};
  service.refuse_with = "The api-key is invalid.";
  AzureAISearchAurelioIndex index(service.endpoint(), "routes", "secret-key");
  // The refusal comes on the first page, so the error leaves `get_routes` at once with no partial
  // result.
  const std::string message = vemo_testing::message_of<vemo_core::OSError>([&] { index.get_routes(); });
  EXPECT_EQ(message, "Azure AI Search answered 403 Forbidden: The api-key is invalid.");
  EXPECT_EQ(message.find("secret-key"), std::string::npos);
}

}  // namespace
}  // namespace vemo_ruva::router::aurelio_semantic_router::index
