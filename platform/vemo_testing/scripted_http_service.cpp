/*
 * Answers HTTP requests from a script, one answer per request in order of arrival, whatever the
 * path, and records each request. The server's handlers all lead to `answer`, which shares the
 * script, its position and the recorded requests with the test's thread under one mutex.
 */
#include "vemo_testing/scripted_http_service.hpp"

namespace vemo_testing {

std::string SeenRequest::header(const std::string& name) const {
  const auto found = headers.find(name);  // httplib::Headers compares names without regard to case
  return found != headers.end() ? found->second : std::string();
}

ScriptedHttpService::ScriptedHttpService(std::vector<HttpAnswer> answers)
    : answers_(std::move(answers)), server_([this](httplib::Server& s) {
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        s.Get(".*", handler);
        s.Post(".*", handler);
        s.Put(".*", handler);
        s.Patch(".*", handler);
        s.Delete(".*", handler);
      }) {}

void ScriptedHttpService::push(HttpAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<SeenRequest> ScriptedHttpService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedHttpService::answer(const httplib::Request& req, httplib::Response& res) {
  HttpAnswer a;
  {
    // Recording and picking share one lock, so both follow the same order; it is released before
    // the pause, so a slow answer holds up neither other requests nor `requests()`.
    std::lock_guard lock(mutex_);
    requests_.push_back(SeenRequest{req.method, req.target, req.path, req.headers, req.body});
    if (next_ < answers_.size()) {
      a = answers_[next_++];
    } else {
      // `next_` stays put here, so an answer pushed later is still served.
      a.status = 500;
      a.body = "no answer scripted";
      a.content_type = "text/plain";
    }
  }
  if (a.pause.count() > 0) server_.pause(a.pause);
  res.status = a.status;
  for (const auto& [name, value] : a.headers) res.set_header(name, value);
  if (a.cut) {
    const std::string body = a.body;
    // Declares 100 bytes more than it sends, then fails when asked for the rest: a 5-byte body is
    // announced as 105, and the client sees the reply break off. The body is captured by value
    // because the provider runs after this function returns.
    res.set_content_provider(body.size() + 100, a.content_type, [body](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write(body.data(), body.size());
      return true;
    });
  } else {
    res.set_content(a.body, a.content_type);
  }
}

}  // namespace vemo_testing
