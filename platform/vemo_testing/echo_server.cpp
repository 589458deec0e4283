/*
 * Turns each request into text and lets a `Shape` wrap that text as the reply. The two factories
 * build such shapes, and the constructor registers one handler for the methods it serves.
 */
#include "vemo_testing/echo_server.hpp"

#include <utility>

#include "vemo_core/json.hpp"
#include "vemo_core/value.hpp"

namespace vemo_testing {

EchoServer::Shape EchoServer::text(int status) {
  return [status](const std::string& echo) {
    HttpAnswer answer;
    answer.status = status;
    answer.body = echo;
    answer.content_type = "text/plain";
    return answer;
  };
}

EchoServer::Shape EchoServer::json_error(int status) {
  return [status](const std::string& echo) {
    // The echo holds line breaks and perhaps quotes, so it goes through `to_json` to be escaped,
    // not pasted into a JSON string.
    const vemo_core::Dict error{{"code", status}, {"message", echo}, {"status", "INVALID_ARGUMENT"}};
    return HttpAnswer::json(vemo_core::to_json(vemo_core::Dict{{"error", error}}), status);
  };
}

EchoServer::EchoServer(Shape shape, bool with_body)
    : shape_(std::move(shape)), with_body_(with_body), server_([this](httplib::Server& s) {
        // The handler captures `this` and runs on the server's threads, so the object must stay at
        // one address, and a custom shape must bear concurrent calls.
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
          std::string echo = req.method + " http://" + req.get_header_value("Host") + req.target + "\n";
          for (const auto& [name, value] : req.headers) echo += name + ": " + value + "\n";
          if (with_body_) echo += "\n" + req.body;
          const HttpAnswer answer = shape_(echo);
          res.status = answer.status;
          for (const auto& [name, value] : answer.headers) res.set_header(name, value);
          res.set_content(answer.body, answer.content_type);
        };
        s.Get(".*", handler);
        s.Post(".*", handler);
        s.Put(".*", handler);
        s.Patch(".*", handler);
        s.Delete(".*", handler);
      }) {}

}  // namespace vemo_testing
