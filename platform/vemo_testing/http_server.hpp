// A real HTTP server on 127.0.0.1 for tests: handlers in, base URL out, stopped when it goes out of scope.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vemo_testing {

// A certificate and its private key in PEM, for a TLS test server.
struct TestCertificate {
  std::string certificate_pem{};
  std::string private_key_pem{};
};

// A fresh self-signed certificate for 127.0.0.1 (its subject alternative name), valid from an hour ago for a day.
TestCertificate make_test_certificate();

class HttpServer {
 public:
  // `setup` registers the handlers (`server.Get(...)`, `server.Post(...)`) before the server starts listening on
  // a free port of 127.0.0.1. Returns once the server accepts connections. With `tls`, the server speaks https
  // with that certificate.
  explicit HttpServer(const std::function<void(httplib::Server&)>& setup, const TestCertificate* tls = nullptr);
  // Stops the server, waking handlers that `pause`, and waits for its thread.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:<port>" (or "https://..."), without a trailing "/".
  std::string base_url() const;
  int port() const noexcept { return port_; }

  // For handlers that answer slowly: sleeps for `duration`, or less once the server is stopping, so that a test
  // whose client gave up early does not wait for the handler at its end.
  void pause(std::chrono::milliseconds duration);

  // cpp-httplib listens with a backlog of 5: a test that opens many connections at once widens it.
  void set_listen_backlog(int backlog);

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
};

// A base URL on 127.0.0.1 where nothing listens: connecting to it is refused.
std::string refused_base_url();

// Answers with a body of `size` bytes, `head` followed by zero bytes, made as it is sent: a test of a large download
// holds no copy of it on the server's side.
void set_padded_content(httplib::Response& res, std::string head, std::size_t size, const std::string& content_type);

}  // namespace vemo_testing
