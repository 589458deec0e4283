#include "vemo_testing/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vemo_testing {

HttpServer::HttpServer(const std::function<void(httplib::Server&)>& setup) {
  setup(server_);
  // An idle keep-alive connection holds a server thread until this time-out, and stopping waits for it.
  server_.set_keep_alive_timeout(1);
  // Headers and body go out in two writes; with Nagle's algorithm the second waits for a delayed ACK (40 ms) on a
  // reused connection.
  server_.set_tcp_nodelay(true);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("The test HTTP server could not bind to 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // cpp-httplib 0.11 has no wait_until_ready: poll.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server_.stop();
      thread_.join();
      throw std::runtime_error("The test HTTP server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpServer::~HttpServer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_.stop();
  thread_.join();
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  stopping_changed_.wait_for(lock, duration, [this] { return stopping_; });
}

std::string refused_base_url() {
  // Bind a socket to a free port without listening, note the port and close it. Another process could take the
  // port in between, but the system hands out recently closed ports last.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("No socket for a free port on 127.0.0.1");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("No free port on 127.0.0.1");
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace vemo_testing
