// A service on 127.0.0.1 for client tests: it gives scripted answers in order (statuses, bodies, headers, slow or
// cut-off replies) and records every request it gets.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vemo_testing/http_server.hpp"

namespace vemo_testing {

struct HttpAnswer {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  // Promises 100 bytes more than the body holds, then drops the connection.
  bool cut = false;
  // Waits this long before answering (less when the service stops).
  std::chrono::milliseconds pause{0};

  // A JSON body with `status`.
  static HttpAnswer json(std::string body, int status = 200) {
    HttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
  }
};

struct SeenRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;
  httplib::Headers headers;
  std::string body;

  // The first value of the header called `name` (any letter case), or the empty text.
  std::string header(const std::string& name) const;
};

class ScriptedHttpService {
 public:
  explicit ScriptedHttpService(std::vector<HttpAnswer> answers = {});

  void push(HttpAnswer answer);
  // "http://127.0.0.1:<port>"
  std::string base_url() const { return server_.base_url(); }
  std::vector<SeenRequest> requests() const;

 private:
  void answer(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mutex_;
  std::vector<HttpAnswer> answers_;
  std::size_t next_ = 0;
  std::vector<SeenRequest> requests_;
  HttpServer server_;  // last: its handlers use the members above
};

}  // namespace vemo_testing
