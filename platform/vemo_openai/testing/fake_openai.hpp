// Test helper: the transcription endpoint on 127.0.0.1, speaking the service's multipart requests and JSON replies.
// Header-only, for test executables, which link vemo_testing.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vemo_testing/http_server.hpp"

namespace vemo_openai::testing {

class FakeOpenAI {
 public:
  FakeOpenAI()
      : server_([this](httplib::Server& server) {
          server.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            const std::lock_guard lock(mutex_);
            seen_.push_back(req);
            res.status = status_;
            res.set_content(body_, "application/json");
          });
          server.Post("/moved/audio/transcriptions", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/v1/audio/transcriptions", 307);
          });
        }) {}

  // The next replies' status and body (by default 200 and a reply without segments or words).
  void answer(int status, std::string body) {
    const std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<httplib::Request> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }
  // "http://127.0.0.1:<port>/v1", as `OPENAI_BASE_URL` holds it; ".../moved" redirects every request there.
  std::string base_url() const { return server_.base_url() + "/v1"; }
  std::string moved_url() const { return server_.base_url() + "/moved"; }

 private:
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_ = R"({"language": "english", "segments": [], "words": []})";
  std::vector<httplib::Request> seen_;
  vemo_testing::HttpServer server_;  // last: its handlers use the members above
};

}  // namespace vemo_openai::testing
