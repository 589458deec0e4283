// A server on 127.0.0.1 that answers every request with an echo of it, as some servers and proxies do: for tests
// that a client keeps the secrets it sends out of the error texts and log lines it builds from a reply.
#pragma once

#include <functional>
#include <string>

#include "vemo_testing/http_server.hpp"
#include "vemo_testing/scripted_http_service.hpp"

namespace vemo_testing {

class EchoServer {
 public:
  // Builds the answer from the echo: the request line ("POST http://127.0.0.1:<port>/path?query"), then each
  // header as "Name: value", one a line, then (when asked for) a blank line and the body.
  using Shape = std::function<HttpAnswer(const std::string& echo)>;

  // The echo as a text/plain body with `status`.
  static Shape text(int status = 400);
  // The echo as the message of a Google-style JSON error, {"error": {"code": <status>, "message": <echo>,
  // "status": "INVALID_ARGUMENT"}}, which most services' error readers quote.
  static Shape json_error(int status = 400);

  explicit EchoServer(Shape shape = text(), bool with_body = false);

  // "http://127.0.0.1:<port>"
  std::string base_url() const { return server_.base_url(); }

 private:
  Shape shape_;
  bool with_body_;
  HttpServer server_;  // last: its handlers use the members above
};

}  // namespace vemo_testing
