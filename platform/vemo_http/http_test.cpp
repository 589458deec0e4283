#include "vemo_http/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/require.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/streambuf.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scoped_env.hpp"

namespace vemo_http {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string header_or(const httplib::Request& req, const char* name, const char* fallback) {
  // The fallback marks an absent header, so a test can tell "not sent" from "sent with some value"
  // by the reply body alone.
  return req.has_header(name) ? req.get_header_value(name) : fallback;
}

// The descriptors of this process's TCP sockets connected to `peer_port` (from `local_port` alone, unless 0).
std::vector<int> connected_sockets(int peer_port, int local_port = 0) {
  // Walks the process's own descriptor table, so it sees sockets that libcurl opened and never
  // hands out. The result is a snapshot: another thread may close or open a socket right after it.
  std::vector<int> found;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return found;
  while (const dirent* entry = ::readdir(fds)) {
    // atoi turns the entries "." and ".." into 0, so the `fd <= 2` test below drops them together
    // with the standard streams.
    const int fd = std::atoi(entry->d_name);
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_length = sizeof local;
    socklen_t peer_length = sizeof peer;
    // Ports are compared after ntohs because the kernel reports them in network byte order.
    // Descriptors that are not connected sockets, such as the directory being read, fail one of
    // the two calls and are skipped.
    if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 || local.sin_family != AF_INET ||
        (local_port != 0 && ntohs(local.sin_port) != local_port) || ntohs(peer.sin_port) != peer_port) {
      continue;
    }
    found.push_back(fd);
  }
  ::closedir(fds);
  return found;
}

// "keepalive idle interval probes" of the socket of this process that is connected from `local_port` to `peer_port`.
std::string socket_keepalive(int local_port, int peer_port) {
  // Returned as is when nothing matches, so a failed lookup shows up as readable text in the
  // test's comparison instead of as zeros.
  std::string found = "no such socket";
  for (const int fd : connected_sockets(peer_port, local_port)) {
    int keepalive = 0;
    int idle = 0;
    int interval = 0;
    int probes = 0;
    // Passed to getsockopt as both input and output. The four options are ints, so the value is
    // still right for the next call.
    socklen_t length = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &length);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &length);
    // With probing on, 60 s idle, 10 s between probes and 6 probes, this gives "1 60 10 6".
    found = std::to_string(keepalive) + " " + std::to_string(idle) + " " + std::to_string(interval) + " " +
            std::to_string(probes);
    // The pair of ports on loopback identifies one client socket, so the first match is enough.
    break;
  }
  return found;
}

// Fixture that owns a running server and the state its handlers share with the test body. Handlers
// run on the server's threads, so shared state is either atomic or guarded by `hold_mutex`. Each
// test gets a fresh fixture, and with it fresh counters and a server of its own.
class HttpTest : public ::testing::Test {
 protected:
  std::string client_keepalive(int client_port) const { return socket_keepalive(client_port, server.port()); }

  // Declared before the server, which may still run a handler while it stops.
  std::atomic<bool> slow_request_arrived{false};
  // Requests to /hold wait here until `release_held` (or a few seconds).
  std::mutex hold_mutex;
  // Signalled both when a request arrives at /hold and when the requests are released.
  std::condition_variable hold_changed;
  // Counts arrivals at /hold and is never lowered, so it tells how many requests have reached the
  // server, not how many are still waiting.
  int held = 0;
  // Stays true once set: a request to /hold that comes after the release is answered at once.
  bool released = false;
  vemo_testing::HttpServer server{[this](httplib::Server& s) { routes(s); }};

 public:
  // Lets waiting /hold handlers answer. The flag changes under the mutex, so a handler that has
  // just tested it and is about to sleep cannot miss the wake-up.
  void release_held() {
    {
      const std::lock_guard lock(hold_mutex);
      released = true;
    }
    hold_changed.notify_all();
  }
  // Takes the lock because handlers raise the count on server threads. Tests poll this to learn
  // that requests are really in flight.
  int held_now() {
    const std::lock_guard lock(hold_mutex);
    return held;
  }

 protected:
  std::string url(const std::string& path) const { return server.base_url() + path; }

 private:
  // Registers the handlers before the tests send anything. Those that capture `this` use fixture
  // members, which therefore have to outlive the server.
  void routes(httplib::Server& s) {
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // Gives the tests a response header with known spelling, which they look up in other cases
      // to check that names ignore case.
      res.set_header("X-Reply", "yes");
      res.set_content(
          header_or(req, "X-Api-Key", "-") + "|" + header_or(req, "Accept", "-") + "|" + req.get_param_value("q"),
          "text/plain");
    });
    // Replies "METHOD:body:content type", which shows in one string whether the client altered the
    // body or added a content type of its own.
    const auto echo_method = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body + ":" + header_or(req, "Content-Type", "none"), "text/plain");
    };
    s.Get("/method", echo_method);
    s.Post("/method", echo_method);
    s.Put("/method", echo_method);
    s.Patch("/method", echo_method);
    s.Delete("/method", echo_method);
    s.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen;
      // httplib keeps the parts in a multimap sorted by name, so the reply lists "file" before
      // "model" whatever order they were sent in.
      for (const auto& [name, file] : req.files) {
        seen += name + "=" + file.content + ";filename=" + file.filename + ";type=" + file.content_type + "\n";
      }
      res.set_content(seen, "text/plain");
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("status body", "text/plain");
    });
    s.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    s.Get("/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("arrived", "text/plain"); });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    // Counts down by one redirect per request: /chain/3 leads through /chain/2 and /chain/1 to
    // /chain/0, which is three redirects and four requests.
    s.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("end", "text/plain");
      } else {
        res.set_redirect("/chain/" + std::to_string(left - 1));
      }
    });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    // 2000 bytes three ways: with a Content-Length, compressed (text is gzipped for a client that accepts it), and
    // chunked without any declared length.
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(2000, 'x'), "application/octet-stream");
    });
    // 2000 equal characters compress to far less than 1000 bytes, so with compression a limit of
    // 1000 is exceeded only when decoded bytes are counted.
    s.Get("/big-text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(2000, 'x'), "text/plain");
    });
    s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      // Shared ownership because httplib calls the provider after this handler has returned, and
      // copies of the callable must go on counting together.
      auto sent = std::make_shared<int>(0);
      res.set_chunked_content_provider("application/octet-stream", [sent](size_t, httplib::DataSink& sink) {
        // Ten chunks of 200 bytes make the 2000 bytes that the other two routes send.
        if (*sent == 10) {
          sink.done();
        } else {
          const std::string chunk(200, 'x');
          sink.write(chunk.data(), chunk.size());
          ++*sent;
        }
        return true;
      });
    });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // Set before the pause, so a test that sees the flag knows the request has arrived and its
      // answer is still to come.
      slow_request_arrived = true;
      server.pause(2s);
      res.set_content("late", "text/plain");
    });
    s.Get("/pause", [this](const httplib::Request&, httplib::Response& res) {
      server.pause(50ms);
      res.set_content("paused", "text/plain");
    });
    // Replies "client port|number of X-Api-Key headers|key|user agent". Two replies with the same
    // port came over the same connection, and the count reveals a header that was sent twice.
    s.Get("/connection", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port) + "|" + std::to_string(req.get_header_value_count("X-Api-Key")) +
                          "|" + header_or(req, "X-Api-Key", "-") + "|" + header_or(req, "User-Agent", "-"),
                      "text/plain");
    });
    s.Get("/hold", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(hold_mutex);
      ++held;
      hold_changed.notify_all();
      // The wait is bounded so that a test that fails before it releases the requests does not
      // leave the server's threads blocked for good.
      hold_changed.wait_for(lock, 5s, [this] { return released; });
      res.set_content("held " + req.get_param_value("n"), "text/plain");
    });
    // 80 bytes in chunks of 10, one every 200 ms; and one byte, then silence.
    s.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
      auto sent = std::make_shared<int>(0);
      res.set_chunked_content_provider("application/octet-stream", [this, sent](size_t, httplib::DataSink& sink) {
        if (*sent == 8) {
          sink.done();
          return true;
        }
        // No pause before the first chunk, so the body takes about 7 x 200 ms = 1.4 s. That is
        // longer than the 1 s stall time-out used with it, while no single gap comes near 1 s.
        if (*sent > 0) server.pause(200ms);
        sink.write("0123456789", 10);
        ++*sent;
        return true;
      });
    });
    s.Get("/falls-silent", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first byte leaves at offset 0 without delay. From then on
                                 // the transfer is silent for far longer than the test's stall
                                 // time-out.
                                 if (offset > 0) server.pause(20s);
                                 sink.write("0", 1);
                                 return true;
                               });
    });
    // Declares 1000 bytes, sends 10 and closes the connection.
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
        // Returning false makes httplib give up the response, which leaves the client 990 bytes
        // short of the declared length.
        if (offset > 0) return false;
        sink.write("0123456789", 10);
        return true;
      });
    });
    // 400 KiB of headers in 4 KB lines, and one line of 120 KiB.
    s.Get("/many-headers", [](const httplib::Request&, httplib::Response& res) {
      // 100 values of 4000 bytes are 400,000 bytes, above the client's total of 262,144, while a
      // single line stays well below its limit of 102,400. Only the limit on the total can be what
      // stops this response.
      for (int i = 0; i < 100; ++i) res.set_header("X-Filler-" + std::to_string(i), std::string(4000, 'h'));
      res.set_content("ok", "text/plain");
    });
    s.Get("/long-header", [](const httplib::Request&, httplib::Response& res) {
      // 122,880 bytes: above the limit for one line, below the limit for the headers together, so
      // this route tests the line limit alone.
      res.set_header("X-Long", std::string(120 * 1024, 'h'));
      res.set_content("ok", "text/plain");
    });
    // The TCP keep-alive settings of the client's end of this very connection (the client runs in this process).
    s.Get("/keepalive", [this](const httplib::Request& req, httplib::Response& res) {
      // The remote port as the server sees it is the local port of the client's socket. Looking
      // for that local port also keeps the server's own end of the connection out of the result,
      // since its ports are the other way round.
      res.set_content(client_keepalive(req.remote_port), "text/plain");
    });
    // Seen as a proxy: the request line carries the absolute URL of the real target.
    s.Get(R"(http://vemo-proxy-target\.invalid/via)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("proxied " + req.path + " for " + req.get_header_value("Host"), "text/plain");
    });
  }
};

// Checks the plain path of a request: headers go out, the query arrives decoded ("a%20b" as "a
// b"), and response headers are found whatever the case of the name. A missing header is nullopt,
// which differs from an empty one.
TEST_F(HttpTest, GetSendsHeadersAndReadsTheResponse) {
  const Request request{
      .url = url("/echo?q=a%20b"), .headers = {{"X-Api-Key", "key-1"}, {"Accept", "text/plain"}}, .timeout = 5s};
  const Response response = send(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "key-1|text/plain|a b");
  EXPECT_EQ(response.url, request.url);
  EXPECT_EQ(response.header("x-reply"), "yes");
  EXPECT_EQ(response.header("X-REPLY"), "yes");
  EXPECT_EQ(response.header("X-Missing"), std::nullopt);
  EXPECT_EQ(response.header("Content-Type"), "text/plain");

  // The scheme is not case-sensitive.
  const std::string upper = "HTTP" + request.url.substr(4);
  EXPECT_EQ(send(Request{.url = upper, .headers = request.headers}).body, response.body);
}

TEST_F(HttpTest, EachMethodCarriesItsBody) {
  struct Case {
    Method method;
    std::string body;
    Headers headers;
    std::string seen;
  };
  // The bodies with a NUL need an explicit length, since a literal would otherwise end at the NUL:
  // "a\0b" is 3 bytes, and "POST:" plus those 3 plus ":none" makes 13. The value "none" asserts
  // that the client does not add a content type by itself.
  const Case cases[] = {
      {Method::Get, "", {}, "GET::none"},
      {Method::Post, R"({"a":1})", {{"Content-Type", "application/json"}}, R"(POST:{"a":1}:application/json)"},
      {Method::Post, std::string("a\0b", 3), {}, std::string("POST:a\0b:none", 13)},  // bytes, no form type
      {Method::Post, "", {}, "POST::none"},
      {Method::Put, "put body", {}, "PUT:put body:none"},
      {Method::Patch, "patch body", {}, "PATCH:patch body:none"},
      {Method::Delete, "", {}, "DELETE::none"},
      {Method::Delete, "delete body", {}, "DELETE:delete body:none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(method_name(c.method)) + " " + c.body);
    const Request request{.method = c.method, .url = url("/method"), .headers = c.headers, .body = c.body};
    const Response response = send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.seen);
  }

  // httplib answers HEAD with the handler for GET and leaves out the body, so the declared length
  // must not make the client wait for bytes that never come.
  const Response head = send(Request{.method = Method::Head, .url = url("/method")});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_TRUE(head.header("Content-Length").has_value());  // of the body the server left out
}

TEST_F(HttpTest, MultipartPartsReachTheServer) {
  // Ten bytes with a NUL and control characters in the middle, to show that a part's data is
  // carried by length and not as a C string.
  const std::string audio("RIFF\0\x01\x02wav", 10);
  const Request request{
      .method = Method::Post,
      .url = url("/upload"),
      .body = Multipart{{{.name = "model", .data = "whisper-1"},
                         {.name = "file", .data = audio, .filename = "clip.wav", .content_type = "audio/wav"}}}};
  const Response response = send(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "file=" + audio + ";filename=clip.wav;type=audio/wav\nmodel=whisper-1;filename=;type=\n");
}

TEST_F(HttpTest, ErrorStatusesAreResponsesUntilRaised) {
  struct Case {
    int status;
    std::string message;  // empty: raise_for_status does nothing
  };
  // Statuses up to 304 pass in silence and those from 404 up raise. 599 has no standard reason
  // phrase, so its message goes straight from the number to the url.
  const Case cases[] = {
      {200, ""},
      {201, ""},
      {304, ""},
      {404, "HTTP 404 Not Found for url: " + url("/status/404")},
      {429, "HTTP 429 Too Many Requests for url: " + url("/status/429")},
      {500, "HTTP 500 Internal Server Error for url: " + url("/status/500")},
      {599, "HTTP 599 for url: " + url("/status/599")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The key in the query string must not reach the message.
    const Response response = send(Request{.url = url("/status/" + std::to_string(c.status) + "?key=SECRET")});
    EXPECT_EQ(response.status, c.status);
    if (c.message.empty()) {
      EXPECT_NO_THROW(response.raise_for_status());
      continue;
    }
    // Catches the base class on purpose: callers that handle OSError must also get status errors,
    // and the cast below then checks that the concrete type still carries the status and the body.
    try {
      response.raise_for_status();
      ADD_FAILURE() << "no HttpStatusError";
    } catch (const vemo_core::OSError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      const auto* status_error = dynamic_cast<const HttpStatusError*>(&e);
      ASSERT_NE(status_error, nullptr);
      EXPECT_EQ(status_error->status(), c.status);
      EXPECT_EQ(status_error->body(), "status body");
      EXPECT_EQ(vemo_core::error_kind(e), "HttpStatusError");
    }
  }
}

// `url` in the response names where the body came from: the last address after redirects, or the
// requested one when they are not followed. A chain exactly as long as `max_redirects` still
// succeeds.
TEST_F(HttpTest, RedirectsAreFollowedOnlyWhenAsked) {
  const Response followed = send(Request{.url = url("/old")});
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  EXPECT_EQ(followed.url, url("/new"));
  EXPECT_EQ(followed.header("Location"), std::nullopt);  // the headers are the final response's

  const Response kept = send(Request{.url = url("/old"), .follow_redirects = false});
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.header("Location"), "/new");
  EXPECT_EQ(kept.url, url("/old"));

  const Response at_limit = send(Request{.url = url("/chain/3"), .max_redirects = 3});
  EXPECT_EQ(at_limit.body, "end");
}

TEST_F(HttpTest, RedirectsBeyondLimitsOrSchemesAreOSErrors) {
  struct Case {
    std::string path;
    int max_redirects;
    std::string message;
  };
  // The messages name the url that was asked for, not the one where the chain stopped: /chain/3
  // with a limit of 2 is reported as /chain/3. A limit of 0 refuses the first redirect, which
  // differs from `follow_redirects = false`, where the redirect itself is the response.
  const Case cases[] = {
      {"/loop", DEFAULT_MAX_REDIRECTS, "Too many redirects (limit 5) for url: " + url("/loop")},
      {"/chain/3", 2, "Too many redirects (limit 2) for url: " + url("/chain/3")},
      {"/chain/1", 0, "Too many redirects (limit 0) for url: " + url("/chain/1")},
      // A redirect must not lead the client to the local file system.
      {"/to-file", DEFAULT_MAX_REDIRECTS, "Redirect to an unsupported URL scheme for url: " + url("/to-file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      send(Request{.url = url(c.path), .max_redirects = c.max_redirects});
      ADD_FAILURE() << "no error";
    } catch (const vemo_core::OSError& e) {
      EXPECT_THAT(e.what(), StartsWith(c.message));
      // The exact kind matters, because subclasses such as ConnectionError would pass the catch
      // above as well.
      EXPECT_EQ(vemo_core::error_kind(e), "OSError");
    }
  }
}

TEST_F(HttpTest, ResponseSizeIsCapped) {
  struct Case {
    std::string path;
    std::size_t limit;
    bool fits;
  };
  // The limit is inclusive: 2000 bytes fit a limit of 2000. The three routes differ in whether the
  // client can know the size beforehand, so a check of Content-Length alone would not pass.
  const Case cases[] = {
      {"/big", 1000, false}, {"/big-text", 1000, false}, {"/big-chunked", 1000, false},
      {"/big", 2000, true},  {"/big-text", 2000, true},  {"/big-chunked", 2000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    const Request request{.url = url(c.path), .max_response_bytes = c.limit};
    if (c.fits) {
      EXPECT_EQ(send(request).body, std::string(2000, 'x'));
      continue;
    }
    try {
      send(request);
      ADD_FAILURE() << "no error";
    } catch (const vemo_core::OSError& e) {
      EXPECT_EQ(std::string(e.what()), "Response body exceeds the limit of 1000 bytes for url: " + url(c.path));
    }
  }
}

TEST_F(HttpTest, RequestsThatCannotBeSentAreValueErrorsBeforeAnyTransfer) {
  struct Case {
    Request request;
    std::string message;
  };
  // Input without "://" counts as having an empty scheme and is refused, not completed to http.
  // The message for a bad header value names the header but leaves out the value, which may be a
  // key. Text after a NUL would be lost in a C string, so such URLs are refused, and the message
  // shows the part before the NUL.
  const Case cases[] = {
      {{.url = "file:///etc/passwd"}, "Unsupported URL scheme: 'file'"},
      {{.url = "ftp://127.0.0.1/x"}, "Unsupported URL scheme: 'ftp'"},
      {{.url = "gopher://127.0.0.1/x"}, "Unsupported URL scheme: 'gopher'"},
      {{.url = "127.0.0.1/x"}, "Unsupported URL scheme: ''"},
      {{.url = "UklGRiQAAABXQVZF"}, "Unsupported URL scheme: ''"},
      {{.url = ""}, "Unsupported URL scheme: ''"},
      {{.url = "http://"}, "Invalid URL: http:// (No host part in the URL)"},
      {{.url = url("/echo"), .headers = {{"X Api Key", "k"}}}, "Invalid HTTP header name: 'X Api Key'"},
      {{.url = url("/echo"), .headers = {{"X-Api-Key", "SECRET\r\nX-Injected: 1"}}},
       "Invalid value for HTTP header 'X-Api-Key'"},
      {{.method = Method::Head, .url = url("/echo"), .body = "x"}, "A HEAD request cannot carry a body"},
      {{.url = url("/echo"), .max_redirects = -1}, "max_redirects must not be negative"},
      {{.url = url("/echo"), .timeout = -1ms}, "HTTP time-outs must not be negative"},
      {{.url = url("/echo"), .stall_timeout = -1s}, "HTTP time-outs must not be negative"},
      {{.url = url("/echo") + std::string("\0x", 2)},
       "Invalid URL: " + url("/echo") + " (it contains a NUL character)"},
      {{.url = url("/echo"), .proxy = std::string("http://127.0.0.1:9\0x", 20)},
       "Invalid proxy URL: http://127.0.0.1:9 (it contains a NUL character)"},
  };
  for (const auto& c : cases) {
    // Requests with a wrong scheme, header or limit need no server to fail; the fixture's address
    // is used so that nothing but the one bad field is wrong.
    SCOPED_TRACE(c.request.url);
    try {
      send(c.request);
      ADD_FAILURE() << "no ValueError";
    } catch (const vemo_core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(HttpTest, UnreachableServerIsAConnectionError) {
  const std::string base = vemo_testing::refused_base_url();
  const std::string secret_url = "http://user:hunter2@" + base.substr(7) + "/x?key=hunter2";
  try {
    send(Request{.url = secret_url, .timeout = 5s});
    FAIL() << "no ConnectionError";
  } catch (const vemo_core::ConnectionError& e) {
    // The expected address has neither the user info nor the query, while host, port and path stay
    // for diagnosis.
    EXPECT_THAT(e.what(), StartsWith("Request failed for url: " + base + "/x ("));
    EXPECT_THAT(e.what(), Not(HasSubstr("hunter2")));
  }
}

TEST_F(HttpTest, SlowServerIsATimeoutError) {
  try {
    send(Request{.url = url("/slow?key=SECRET"), .timeout = 200ms});
    FAIL() << "no TimeoutError";
  } catch (const vemo_core::TimeoutError& e) {
    EXPECT_THAT(e.what(), StartsWith("Request timed out for url: " + url("/slow") + " ("));
    EXPECT_THAT(e.what(), Not(HasSubstr("SECRET")));
  }
  // Proves that the time ran out while waiting for the answer: the connection had been made and
  // the request delivered.
  EXPECT_TRUE(slow_request_arrived);
}

TEST_F(HttpTest, AStallTimeOutEndsASilentTransferNotASlowOne) {
  // The drip lasts longer than the stall time-out, in both forms.
  const Request drip{.url = url("/drip"), .stall_timeout = 1s};
  EXPECT_EQ(send(drip).body.size(), 80u);
  EXPECT_EQ(vemo_testing::run(send_async(drip)).body.size(), 80u);

  // Silence in the middle of the body, and silence before any answer.
  const Request cases[] = {{.url = url("/falls-silent"), .stall_timeout = 1s},
                           {.url = url("/slow"), .stall_timeout = 1s}};
  for (const auto& request : cases) {
    SCOPED_TRACE(request.url);
    const std::string timed_out = "Request timed out for url: " + request.url + " (";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(vemo_testing::message_of<vemo_core::TimeoutError>([&] { send(request); }), StartsWith(timed_out));
    // Half of the 20 s that /falls-silent stays quiet, so the error must have come from the
    // client's clock and not from the server going on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    Session session;
    EXPECT_THAT(
        vemo_testing::message_of<vemo_core::TimeoutError>([&] { vemo_testing::run(session.send_async(request)); }),
        StartsWith(timed_out));
  }
}

TEST_F(HttpTest, ConnectionSocketsAreCloseOnExec) {
  // The kept connections of a Session, of its blocking and its awaited form, and one of a request without a Session
  // while it is in flight.
  Session session;
  // The blocking and the awaited form of a Session can share one connection, so together with the
  // held request at least two sockets are expected below, not three.
  session.send(Request{.url = url("/echo")});
  vemo_testing::run(session.send_async(Request{.url = url("/echo")}));
  std::thread held([&] { send(Request{.url = url("/hold")}); });
  while (held_now() == 0) std::this_thread::sleep_for(1ms);
  // Has to come before the release: the sessionless request's connection is sure to be open only
  // while it is held. Filtering by the server's port as peer leaves out the server's own ends,
  // which live in the same process.
  const std::vector<int> sockets = connected_sockets(server.port());
  release_held();
  held.join();
  // Without this the loop below would pass on an empty list.
  EXPECT_GE(sockets.size(), 2u);
  for (const int fd : sockets) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
}

TEST_F(HttpTest, ProxyCarriesTheRequest) {
  // Names under .invalid never resolve, so an answer can only come if the client leaves the lookup
  // to the proxy and sends it the absolute URL.
  const Response response = send(Request{.url = "http://vemo-proxy-target.invalid/via", .proxy = server.base_url()});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "proxied http://vemo-proxy-target.invalid/via for vemo-proxy-target.invalid");
}

// What a coroutine saw around one awaited request, handed back so that the test can check it
// outside the loop.
struct AsyncOutcome {
  Response response;
  bool resumed_on_caller_thread = false;
  bool loop_ran_meanwhile = false;
};

// Takes the pointer by value, so the coroutine frame keeps the flag alive even if this detached
// task outlasts the one that started it.
vemo_core::Task<void> mark(std::shared_ptr<bool> flag) {
  *flag = true;
  co_return;
}

vemo_core::Task<AsyncOutcome> fetch_while_the_loop_runs(std::string url) {
  // Taken before the first suspension and compared after the transfer, so a resumption on some
  // worker thread would be noticed.
  const auto caller = std::this_thread::get_id();
  auto ran = std::make_shared<bool>(false);
  // Queued behind us on the same loop: it can only run while the transfer is away.
  asio::co_spawn(co_await asio::this_coro::executor, mark(ran), asio::detached);
  Request request{.url = std::move(url), .timeout = 5s};
  AsyncOutcome outcome;
  outcome.response = co_await send_async(std::move(request));
  outcome.resumed_on_caller_thread = std::this_thread::get_id() == caller;
  // The flag turns true only if the loop ran `mark` between the start of the request and its end.
  // A transfer that blocked the thread would leave it false.
  outcome.loop_ran_meanwhile = *ran;
  co_return outcome;
}

TEST_F(HttpTest, SendAsyncFreesTheLoopAndResumesOnTheCallersThread) {
  const AsyncOutcome outcome = vemo_testing::run(fetch_while_the_loop_runs(url("/pause")));
  EXPECT_EQ(outcome.response.body, "paused");
  EXPECT_TRUE(outcome.resumed_on_caller_thread);
  EXPECT_TRUE(outcome.loop_ran_meanwhile);

  // Failures have to reach the awaiting code as the same exception types as in the blocking form,
  // both from the transfer and from the check of the request before it.
  EXPECT_THROW(vemo_testing::run(send_async(Request{.url = vemo_testing::refused_base_url() + "/x"})),
               vemo_core::ConnectionError);
  EXPECT_THROW(vemo_testing::run(send_async(Request{.url = "file:///etc/passwd"})), vemo_core::ValueError);
}

// Runs the two requests strictly one after the other, so the second finds the first one's
// connection idle. The session is held by reference and must outlive the task.
vemo_core::Task<std::string> two_async_requests(Session& session, std::string url) {
  Request first{.url = url};
  const Response a = co_await session.send_async(std::move(first));
  Request second{.url = url};
  const Response b = co_await session.send_async(std::move(second));
  co_return a.body + " " + b.body;
}

TEST_F(HttpTest, SessionReusesItsConnectionAndAddsDefaultHeaders) {
  Session session({{"X-Api-Key", "default-key"}, {"User-Agent", "vemo-test"}});
  const Response first = session.send(Request{.url = url("/connection")});
  const Response second = session.send(Request{.url = url("/connection"), .headers = {{"x-api-key", "own-key"}}});
  const std::string port = first.body.substr(0, first.body.find('|'));
  EXPECT_EQ(first.body, port + "|1|default-key|vemo-test");
  EXPECT_EQ(second.body, port + "|1|own-key|vemo-test");  // the request's header replaces the default

  // Awaited requests on one loop reuse each other's connection, not the blocking handle's.
  const std::string both = vemo_testing::run(two_async_requests(session, url("/connection")));
  const std::string async_port = both.substr(0, both.find('|'));
  EXPECT_NE(async_port, port);
  EXPECT_EQ(both, async_port + "|1|default-key|vemo-test " + async_port + "|1|default-key|vemo-test");

  // Without a session every request opens a connection of its own.
  const Response fresh = send(Request{.url = url("/connection")});
  EXPECT_THAT(fresh.body, Not(StartsWith(port + "|")));
  EXPECT_EQ(fresh.body.substr(fresh.body.find('|')), "|0|-|vemo_http");
}

TEST_F(HttpTest, SessionRefusesASecondRequestInFlight) {
  Session session;
  // Keeps the session busy from another thread. The flag is awaited first, so the second request
  // meets a transfer that is under way and not one about to start. It then has to come within the
  // 300 ms of the first.
  std::thread slow(
      [&] { EXPECT_THROW(session.send(Request{.url = url("/slow"), .timeout = 300ms}), vemo_core::TimeoutError); });
  while (!slow_request_arrived) std::this_thread::sleep_for(1ms);
  EXPECT_THROW(session.send(Request{.url = url("/echo")}), vemo_core::RuntimeError);
  slow.join();
  EXPECT_EQ(session.send(Request{.url = url("/echo")}).status, 200);  // free again once the first is done
}

TEST(HttpUrl, EncodesBuildsAndRedacts) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // Encoding keeps the unreserved characters and turns the rest into UTF-8 bytes in hex, so "é"
  // becomes %C3%A9. A query is joined with "&" if one exists, and goes before a fragment.
  // Redaction cuts user info at the last "@" before the path, so "a@b@host" leaves "host", while
  // an "@" inside the path stays.
  const Case cases[] = {
      {url_encode("AZaz09-._~"), "AZaz09-._~"},
      {url_encode("a b&c=d/e?f+é"), "a%20b%26c%3Dd%2Fe%3Ff%2B%C3%A9"},
      {url_encode(""), ""},
      {build_url("https://h/p", {}), "https://h/p"},
      {build_url("https://h/p", {{"q", "a b"}, {"key", "k&1"}}), "https://h/p?q=a%20b&key=k%261"},
      {build_url("https://h/p?x=1", {{"q", "2"}}), "https://h/p?x=1&q=2"},
      {build_url("https://h/p?", {{"q", "2"}}), "https://h/p?q=2"},
      {build_url("https://h/p#top", {{"q", "2"}}), "https://h/p?q=2#top"},
      {redacted_url("https://user:pw@host:8443/p/q?key=k#frag"), "https://host:8443/p/q"},
      {redacted_url("http://host?key=1"), "http://host"},
      {redacted_url("http://a@b@host/x"), "http://host/x"},
      {redacted_url("http://host/p@x?y"), "http://host/p@x"},
      {redacted_url("no-scheme/a@b?x"), "no-scheme/a@b"},
      {redacted_url(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// ---------------------------------------------------------------------------------------------------------------
// The awaited form

// What a request ended with: "200 body" for a response, "Kind: message" for an error (without libcurl's own
// account in parentheses, which names durations).
std::string outcome_text(const std::function<Response()>& send_it) {
  // Turns success and failure into comparable text, so the forms can be tested against each other
  // without listing expected results. An exception that is not a vemo_core::Error passes through
  // and fails the test.
  try {
    const Response response = send_it();
    return std::to_string(response.status) + " " + response.body;
  } catch (const vemo_core::Error& e) {
    // The message is reached through std::exception, and the cast would throw bad_cast for an
    // error type that does not derive from it.
    const std::string message = dynamic_cast<const std::exception&>(e).what();
    // Cuts at the first " (". A message without one is kept whole, because find then returns npos.
    return std::string(e.kind()) + ": " + message.substr(0, message.find(" ("));
  }
}

TEST_F(HttpTest, TheAwaitedFormEndsAsTheBlockingFormDoes) {
  const std::string refused = vemo_testing::refused_base_url();
  const Request cases[] = {
      {.url = url("/echo?q=1"), .headers = {{"X-Api-Key", "k"}}},
      {.url = "http://localhost:" + std::to_string(server.port()) + "/echo?q=by-name"},  // resolved by libcurl
      {.method = Method::Post, .url = url("/method"), .body = "posted"},
      {.method = Method::Post,
       .url = url("/upload"),
       .body = Multipart{{{.name = "file", .data = "abc", .filename = "a.txt", .content_type = "text/plain"}}}},
      {.url = url("/status/404")},
      {.url = url("/old")},
      {.url = url("/loop")},
      {.url = url("/chain/3"), .max_redirects = 2},
      {.url = url("/to-file")},
      {.url = url("/big"), .max_response_bytes = 1000},
      {.url = url("/big-chunked"), .max_response_bytes = 1000},
      {.url = url("/slow"), .timeout = 200ms},
      {.url = refused + "/x"},
      {.url = url("/cut")},
      {.url = url("/many-headers")},
      {.url = url("/long-header")},
      {.url = "http://vemo-proxy-target.invalid/via", .proxy = server.base_url()},
      {.url = "ftp://127.0.0.1/x"},
  };
  for (const auto& request : cases) {
    SCOPED_TRACE(request.url);
    const std::string blocking = outcome_text([&] { return send(request); });
    const std::string awaited = outcome_text([&] { return vemo_testing::run(send_async(request)); });
    EXPECT_EQ(awaited, blocking);
    // A new session for each request, so no connection kept from an earlier case, such as one that
    // was cut, can influence this one.
    Session session;
    EXPECT_EQ(outcome_text([&] { return vemo_testing::run(session.send_async(request)); }), blocking);
  }
}

TEST_F(HttpTest, OversizedHeadersAreTheClientsOwnLimitNotABrokenConnection) {
  struct Case {
    std::string path;
    std::string message;
  };
  // Both routes stay below the other's limit, so each message can come from one check only.
  const Case cases[] = {
      {"/many-headers", "Response headers exceed the limit of 262144 bytes for url: " + url("/many-headers")},
      {"/long-header", "Response header line exceeds the limit of 102400 bytes for url: " + url("/long-header")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      send(Request{.url = url(c.path)});
      ADD_FAILURE() << "no error";
    } catch (const vemo_core::OSError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(vemo_core::error_kind(e), "OSError");  // not a ConnectionError, which callers retry
    }
  }
}

TEST_F(HttpTest, ConnectionsSendTcpKeepAliveProbes) {
  // Both forms, with and without a session: the settings are read from the client's own socket.
  EXPECT_EQ(send(Request{.url = url("/keepalive")}).body, "1 60 10 6");
  EXPECT_EQ(vemo_testing::run(send_async(Request{.url = url("/keepalive")})).body, "1 60 10 6");
  Session session;
  EXPECT_EQ(session.send(Request{.url = url("/keepalive")}).body, "1 60 10 6");
  EXPECT_EQ(vemo_testing::run(session.send_async(Request{.url = url("/keepalive")})).body, "1 60 10 6");
}

// The requests of a fan-out, all gathered on the current loop.
vemo_core::Task<std::vector<Response>> gather_requests(std::vector<Request> requests, Session* session = nullptr) {
  // The requests are taken by value and moved one by one into their tasks. A session is passed as
  // a plain pointer and has to stay alive until the gathering is done; null selects the form
  // without a session.
  std::vector<vemo_core::Task<Response>> tasks;
  for (auto& request : requests) {
    tasks.push_back(session != nullptr ? session->send_async(std::move(request)) : send_async(std::move(request)));
  }
  co_return co_await vemo_core::gather(std::move(tasks));
}

// A server that holds each request until `expected` are in flight at once (or a few seconds have passed), and
// tells the most it saw at once.
class CountingServer {
 public:
  // The requests arrive nearly together, so the queue of connections not yet accepted must be long
  // enough not to refuse some.
  explicit CountingServer(int expected) : expected_(expected) { server_.set_listen_backlog(1024); }

  std::string url() const { return server_.base_url() + "/count"; }
  // Locked, since handlers may still be raising the value on server threads.
  int peak() {
    const std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  void routes(httplib::Server& s) {
    // httplib ties a thread to each connection it serves, so the pool must exceed the 100 requests
    // expected at once, or the server itself would cap the peak. The server takes ownership of the
    // pool.
    s.new_task_queue = [] { return new httplib::ThreadPool(160); };
    s.Get("/count", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // Count and peak change under one lock, so the peak is a number of requests that really were
      // there together.
      peak_ = std::max(peak_, ++in_flight_);
      changed_.notify_all();
      // Waits on the peak and not on the current count: the count falls as soon as the first
      // handler leaves, and handlers that wake later would then wait in vain.
      changed_.wait_for(lock, 10s, [this] { return peak_ >= expected_; });
      --in_flight_;
      res.set_content("counted", "text/plain");
    });
  }

  const int expected_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int in_flight_ = 0;
  int peak_ = 0;
  // Declared last and so destroyed first, before the mutex and the condition variable that its
  // handlers use.
  vemo_testing::HttpServer server_{[this](httplib::Server& s) { routes(s); }};
};

TEST(HttpAwaited, AHundredGatheredRequestsAreAllInFlightAtOnce) {
  CountingServer server(100);
  // 30 s is longer than the server's 10 s wait, so a client that sends too few at once gives a low
  // peak to compare instead of time-outs.
  std::vector<Request> requests(100, Request{.url = server.url(), .timeout = 30s});
  const std::vector<Response> responses = vemo_testing::run(gather_requests(std::move(requests)));
  EXPECT_EQ(server.peak(), 100);
  ASSERT_EQ(responses.size(), 100U);
  for (const auto& response : responses) EXPECT_EQ(response.body, "counted");

  // And through one session, which takes as many at once.
  CountingServer again(100);
  Session session;
  std::vector<Request> more(100, Request{.url = again.url(), .timeout = 30s});
  EXPECT_EQ(vemo_testing::run(gather_requests(std::move(more), &session)).size(), 100U);
  EXPECT_EQ(again.peak(), 100);
}

// Polls (on the loop, which stays free) until `done` holds.
vemo_core::Task<void> until(std::function<bool()> done) {
  while (!done()) co_await vemo_core::sleep(1ms);
}

// How and when one request ended. It is written by a completion handler and polled by coroutines
// on the same loop, so it needs no lock.
struct Ending {
  bool ended = false;
  std::string text;
  std::chrono::steady_clock::time_point sent{};  // by `send_noted`
  std::chrono::steady_clock::time_point at{};
};

// The body of the response, "cancelled", or the error as `outcome_text` shows it.
auto record_into(Ending& ending) {
  // Captures by reference: the Ending must stay where it is until the handler has run. Tests
  // therefore wait for `ended` before they let go of it.
  return [&ending](std::exception_ptr error, Response response) {
    ending.ended = true;
    ending.at = std::chrono::steady_clock::now();
    // Tested before the general error branch, because a cancellation also arrives as a non-null
    // exception.
    if (vemo_core::is_cancellation(error)) {
      ending.text = "cancelled";
    } else if (error) {
      // Rethrows inside `outcome_text`, so errors from completion handlers get the same text as
      // those from a direct call.
      ending.text = outcome_text([&]() -> Response { std::rethrow_exception(error); });
    } else {
      ending.text = response.body;
    }
  };
}

// Starts three held requests, cancels the middle one and notes whether the others were still open
// at that moment. The referenced endings belong to the caller, so the coroutine returns only after
// all three have ended.
vemo_core::Task<void> cancel_the_second_of_three(HttpTest* test, std::string base, std::vector<Ending>& endings,
                                                 bool& others_pending_at_cancellation) {
  const auto executor = co_await asio::this_coro::executor;
  // Lives in the coroutine frame until the requests have ended, since the slot bound below refers
  // to it.
  asio::cancellation_signal signal;
  for (int i = 0; i < 3; ++i) {
    Request request{.url = base + "/hold?n=" + std::to_string(i), .timeout = 10s};
    if (i == 1) {
      asio::co_spawn(executor, send_async(std::move(request)),
                     asio::bind_cancellation_slot(signal.slot(), record_into(endings[i])));
    } else {
      asio::co_spawn(executor, send_async(std::move(request)), record_into(endings[i]));
    }
  }
  std::function<bool()> all_held = [test] { return test->held_now() == 3; };
  // Cancelling before the server has all three would test a transfer that is still being set up,
  // not one in flight.
  co_await until(std::move(all_held));
  signal.emit(asio::cancellation_type::terminal);
  std::function<bool()> cancelled = [&endings] { return endings[1].ended; };
  co_await until(std::move(cancelled));
  // Has to be read before the release: afterwards the others may end in the normal way and the
  // answer would mean nothing.
  others_pending_at_cancellation = !endings[0].ended && !endings[2].ended;
  test->release_held();
  std::function<bool()> finished = [&endings] { return endings[0].ended && endings[2].ended; };
  co_await until(std::move(finished));
}

TEST_F(HttpTest, CancellingOneTransferLeavesTheOthersToFinish) {
  std::vector<Ending> endings(3);
  bool others_pending = false;
  vemo_testing::run(cancel_the_second_of_three(this, server.base_url(), endings, others_pending));
  EXPECT_EQ(endings[1].text, "cancelled");
  EXPECT_TRUE(others_pending);
  EXPECT_EQ(endings[0].text, "held 0");
  EXPECT_EQ(endings[2].text, "held 2");
}

vemo_core::Task<void> hold_with_own_session(std::string url) {
  // The session lives in the coroutine frame, so destroying the suspended coroutine also destroys
  // a session whose transfer is still running.
  Session session(Headers{{"X-Api-Key", "k"}});
  Request request{.url = std::move(url)};
  (void)co_await session.send_async(std::move(request));
}

TEST_F(HttpTest, DestroyingALoopWithTransfersInFlightEndsThemAll) {
  {
    vemo_core::EventLoop loop;
    // Declared after the loop and therefore destroyed before it, which tests a session that goes
    // away while the loop object still exists.
    Session shared;
    for (int i = 0; i < 2; ++i) {
      asio::co_spawn(loop.get_executor(), hold_with_own_session(url("/hold")), asio::detached);
      asio::co_spawn(loop.get_executor(), shared.send_async(Request{.url = url("/hold")}), asio::detached);
      asio::co_spawn(loop.get_executor(), send_async(Request{.url = url("/hold")}), asio::detached);
    }
    // Three requests in each of two rounds, one for each way a transfer can be owned: by a session
    // inside the coroutine, by a shared session, and by none.
    std::function<bool()> all_held = [this] { return held_now() == 6; };
    loop.run_until_complete(until(std::move(all_held)));
    loop.close();
  }  // the leak checker of the sanitizer build sees what the transfers would have left behind
  // The server's handlers are still waiting although their clients are gone. Releasing them spares
  // the fixture the rest of their 5 s when it stops the server.
  release_held();
}

// The remote ports of the connections that answered, one request per element of `paths`, gathered.
vemo_core::Task<std::vector<std::string>> ports_of(std::string url, int count, Session* session) {
  // All `count` requests go to the same url and run together, so a round opens or reuses several
  // connections at once.
  std::vector<Request> requests(count, Request{.url = url});
  const std::vector<Response> responses = co_await gather_requests(std::move(requests), session);
  std::vector<std::string> ports;
  for (const auto& response : responses) ports.push_back(response.body.substr(0, response.body.find('|')));
  co_return ports;
}

// Client ports by round. Since a port names a connection, comparing the lists shows which requests
// shared one.
struct Reuse {
  std::vector<std::string> first, second, other_session, no_session;
};

vemo_core::Task<Reuse> ports_of_sessions(std::string url) {
  Session session;
  Session other;
  Reuse reuse;
  // The rounds are awaited in turn, so the connections of one are idle before the next begins.
  // Both sessions stay alive throughout, which keeps their ports from being given to someone else.
  reuse.first = co_await ports_of(url, 3, &session);
  reuse.second = co_await ports_of(url, 3, &session);
  reuse.other_session = co_await ports_of(url, 3, &other);
  reuse.no_session = co_await ports_of(url, 1, nullptr);
  auto again = co_await ports_of(url, 1, nullptr);
  reuse.no_session.push_back(again.front());
  co_return reuse;
}

TEST_F(HttpTest, EachSessionReusesOnlyItsOwnConnections) {
  const Reuse reuse = vemo_testing::run(ports_of_sessions(url("/connection")));
  // Compared as a set, because which kept connection a given request takes is not fixed, only that
  // it comes from the first round.
  const std::set<std::string> first(reuse.first.begin(), reuse.first.end());
  for (const auto& port : reuse.second) EXPECT_TRUE(first.count(port)) << port;  // concurrent and reused
  for (const auto& port : reuse.other_session) EXPECT_FALSE(first.count(port)) << port;
  // Requests without a session reuse the loop's connections, never a session's.
  EXPECT_EQ(reuse.no_session[0], reuse.no_session[1]);
  EXPECT_FALSE(first.count(reuse.no_session[0]));
  const std::set<std::string> other(reuse.other_session.begin(), reuse.other_session.end());
  EXPECT_FALSE(other.count(reuse.no_session[0]));
}

TEST_F(HttpTest, ALoopThatSeveralThreadsRunSerialisesItsTransfers) {
  // Fewer requests than the test server has threads: each connection holds one while it is kept alive.
  server.set_listen_backlog(64);
  asio::io_context io;
  Session session(Headers{{"X-Api-Key", "shared"}});
  // Atomic, since completion handlers may run on any of the four threads that drive the loop.
  std::atomic<int> answered{0};
  for (int i = 0; i < 12; ++i) {
    Request request{.url = url("/echo?q=" + std::to_string(i))};
    auto check = [&answered, i](std::exception_ptr error, Response response) {
      if (!error && response.body == "shared|*/*|" + std::to_string(i)) ++answered;
    };
    if (i % 2 == 0) {
      asio::co_spawn(io, session.send_async(std::move(request)), std::move(check));
    } else {
      // Given by hand here, so that requests with and without the session expect the same reply.
      request.headers = {{"X-Api-Key", "shared"}};
      asio::co_spawn(io, send_async(std::move(request)), std::move(check));
    }
  }
  // A host's own executors: a strand of the loop, and one that keeps the loop's work counted.
  asio::co_spawn(asio::make_strand(io), send_async(Request{.url = url("/echo?q=stranded")}),
                 [&answered](std::exception_ptr error, Response response) {
                   if (!error && response.body == "-|*/*|stranded") ++answered;
                 });
  asio::co_spawn(asio::require(io.get_executor(), asio::execution::outstanding_work.tracked),
                 send_async(Request{.url = url("/echo?q=tracked")}),
                 [&answered](std::exception_ptr error, Response response) {
                   if (!error && response.body == "-|*/*|tracked") ++answered;
                 });
  std::vector<std::thread> threads;
  // Everything is spawned before the threads start, so run() finds work and does not return at
  // once. It returns when no work is left, so tracked work that was not given back would keep the
  // joins below waiting.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
  for (auto& thread : threads) thread.join();
  // 12 numbered requests, the stranded one and the tracked one.
  EXPECT_EQ(answered.load(), 14);
}

// ---------------------------------------------------------------------------------------------------------------
// Bursts

// A socket listening on an unused port of 127.0.0.1 with room for `backlog` connections not yet accepted.
struct Listener {
  int fd = -1;
  int port = 0;
};

Listener listen_on_loopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("The test server could not listen on 127.0.0.1");
  }
  return {fd, ntohs(address.sin_port)};
}

// An HTTP/1.1 server with keep-alive in a child process, so that its own sockets count neither against this
// process's descriptor limit nor among its open descriptors. One thread, any number of connections, on four ports
// that the client takes for four hosts, each with connections of its own. "/fast" answers at once, "/wait?ms=N"
// after N ms, "/hold" once "/release" is asked for (at the latest 10 s after the start), "/marked" at once and
// counts; "/stats" tells "peak P held H marked M": the most requests it held at once, those it holds now, and the
// marked ones. "/connections" tells, a line each, the number of every connection in the order they were accepted
// and the X-Loop header values its requests carried.
class ChildHttpServer {
 public:
  ChildHttpServer() {
    for (auto& listener : listeners_) listener = listen_on_loopback(4096);
    pid_ = ::fork();
    if (pid_ == 0) serve_and_exit();
    for (auto& listener : listeners_) ::close(listener.fd);
    if (pid_ < 0) throw std::runtime_error("The test server could not be forked");
  }
  ~ChildHttpServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ChildHttpServer(const ChildHttpServer&) = delete;
  ChildHttpServer& operator=(const ChildHttpServer&) = delete;

  std::string url(int port_index, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listeners_.at(port_index).port) + path;
  }
  std::set<int> ports() const {
    std::set<int> ports;
    for (const auto& listener : listeners_) ports.insert(listener.port);
    return ports;
  }
  std::string stats() const { return send(Request{.url = url(0, "/stats"), .timeout = 5s}).body; }
  // The X-Loop values of the requests on each connection, by the connection's number.
  std::map<int, std::set<std::string>> loops_by_connection() const {
    std::map<int, std::set<std::string>> found;
    std::istringstream lines(send(Request{.url = url(0, "/connections"), .timeout = 5s}).body);
    int connection = 0;
    std::string loops;
    while (lines >> connection >> loops) {
      std::istringstream each(loops);
      for (std::string loop; std::getline(each, loop, ',');) found[connection].insert(loop);
    }
    return found;
  }
  void release() const { send(Request{.url = url(0, "/release"), .timeout = 5s}); }

 private:
  // Body of the child. The death signal ends it if the parent dies without running the destructor.
  // It leaves through _exit, so the exit handlers and buffered output inherited from the test
  // program are not run or flushed twice.
  [[noreturn]] void serve_and_exit() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // An unprivileged process may raise its soft limit up to the hard one. The child needs a
    // descriptor for each connection.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    try {
      asio::io_context io;
      // Serves as a gate and not as a clock: /hold waits on it and /release cancels it. If nobody
      // asks for the release, it expires after 10 s and opens by itself.
      asio::steady_timer release(io, 10s);
      // Points to a local of this function, which is valid because the coroutines that use it run
      // inside io.run() below.
      release_ = &release;
      for (const auto& listener : listeners_) {
        // The acceptor adopts the descriptor that was opened before the fork. The four accept
        // loops share one thread.
        asio::co_spawn(io, accept(asio::ip::tcp::acceptor(io, asio::ip::tcp::v4(), listener.fd)), asio::detached);
      }
      io.run();
    } catch (...) {
    }
    ::_exit(0);
  }

  asio::awaitable<void> accept(asio::ip::tcp::acceptor acceptor) {
    for (;;) {
      asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Small answers leave at once instead of waiting to be merged with later data, which keeps
      // the measured times close to the delays asked for.
      socket.set_option(asio::ip::tcp::no_delay(true));
      asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    asio::streambuf buffer;
    // Numbered, not known by the client's port: a closed connection's port on the loopback may be taken again.
    const int connection = ++accepted_;
    try {
      for (;;) {  // until the client closes the connection
        const std::size_t end = co_await asio::async_read_until(socket, buffer, "\r\n\r\n", asio::use_awaitable);
        const std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + end);
        buffer.consume(end);
        const auto path_at = head.find(' ') + 1;
        const std::string target = head.substr(path_at, head.find(' ', path_at) - path_at);
        const std::string path = target.substr(0, target.find('?'));
        std::string body = "ok";
        if (const auto tag = head.find("\r\nX-Loop: "); tag != std::string::npos) {
          const auto from = tag + 10;
          loops_[connection].insert(head.substr(from, head.find("\r\n", from) - from));
        }
        if (path == "/connections") {
          body.clear();
          for (const auto& [number, loops] : loops_) {
            body += std::to_string(number) + " ";
            for (const auto& loop : loops) body += loop + ",";
            body += "\n";
          }
        } else if (path == "/stats") {
          body =
              "peak " + std::to_string(peak_) + " held " + std::to_string(held_) + " marked " + std::to_string(marked_);
        } else if (path == "/release") {
          release_->cancel();
        } else {
          peak_ = std::max(peak_, ++held_);
          asio::error_code ignored;
          if (path == "/hold") {
            co_await release_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
          } else if (path == "/wait") {
            asio::steady_timer delay(socket.get_executor(),
                                     std::chrono::milliseconds(std::stoi(target.substr(target.find("ms=") + 3))));
            co_await delay.async_wait(asio::use_awaitable);
          }
          if (path == "/marked") ++marked_;
          --held_;
        }
        const std::string response =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        co_await asio::async_write(socket, asio::buffer(response), asio::use_awaitable);
      }
    } catch (const std::exception&) {
    }
  }

  std::array<Listener, 4> listeners_{};
  pid_t pid_ = -1;
  // In the child:
  asio::steady_timer* release_ = nullptr;
  int held_ = 0;
  int peak_ = 0;
  int marked_ = 0;
  int accepted_ = 0;
  std::map<int, std::set<std::string>> loops_;
};

// Lowers the soft limit on open descriptors for its lifetime.
class ScopedFileLimit {
 public:
  explicit ScopedFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    // A soft limit above the hard one would be refused, hence the smaller of the two. The hard
    // limit is left alone, so the old soft limit can be restored without privileges.
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~ScopedFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  ScopedFileLimit(const ScopedFileLimit&) = delete;
  ScopedFileLimit& operator=(const ScopedFileLimit&) = delete;

 private:
  rlimit saved_{};
};

// The sockets among this process's descriptors that are connected to one of `ports` on 127.0.0.1.
int sockets_connected_to(const std::set<int>& ports) {
  // Takes several ports, since the child server listens on four, and looks at the peer alone: in
  // this process such a socket is a client's end.
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (fd > 2 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        ports.count(ntohs(peer.sin_port)) != 0) {
      ++count;
    }
  }
  ::closedir(fds);
  return count;
}

TEST(HttpBurst, TwoThousandGatheredRequestsFitTheCommonDescriptorLimit) {
  const ChildHttpServer server;
  for (const bool with_session : {false, true}) {
    SCOPED_TRACE(with_session ? "through a session" : "without a session");
    // To one host after another: none of them can use the connections the others leave.
    std::vector<Request> requests;
    // Integer division sends requests 0 to 499 to the first port, 500 to 999 to the second, and so
    // on up to 1999 on the fourth.
    for (int i = 0; i < 2000; ++i) requests.push_back(Request{.url = server.url(i / 500, "/fast"), .timeout = 30s});
    // The session and the loop outlive the run, so the connections that either of them keeps are
    // still open when they are counted below.
    Session session;
    vemo_core::EventLoop loop;
    std::vector<Response> responses;
    {
      // In force only while the requests run. With 2000 of them and 1024 descriptors, one socket
      // per request would not fit.
      const ScopedFileLimit limit(1024);
      responses = loop.run_until_complete(gather_requests(std::move(requests), with_session ? &session : nullptr));
    }
    EXPECT_EQ(std::count_if(responses.begin(), responses.end(), [](const Response& r) { return r.body == "ok"; }),
              2000);
    // The connections are kept, but no more of them than transfers may run at once.
    EXPECT_LE(sockets_connected_to(server.ports()), static_cast<int>(MAX_TRANSFERS_AT_ONCE));
    const std::string stats = server.stats();
    // Guards the parsing below, which reads the number that follows the 5 characters of "peak "
    // and stops at the next space.
    ASSERT_THAT(stats, StartsWith("peak "));
    EXPECT_LE(std::stoi(stats.substr(5)), static_cast<int>(MAX_TRANSFERS_AT_ONCE));
  }
}

// 200 requests that the server holds for 300 ms, on each of two loops at once, both through `session`.
void hold_two_hundred_through(Session& session, const ChildHttpServer& server, std::atomic<int>& answered) {
  std::vector<Request> requests(200, Request{.url = server.url(0, "/wait?ms=300"), .timeout = 30s});
  // Each call has a loop of its own on the calling thread, so two threads share nothing but the
  // session and the counter.
  vemo_core::EventLoop loop;
  for (const auto& response : loop.run_until_complete(gather_requests(std::move(requests), &session))) {
    if (response.body == "ok") ++answered;
  }
}

TEST(HttpBurst, ASessionRunsAtMostTheBoundOnAllItsLoopsTogether) {
  const ChildHttpServer server;
  Session session;
  std::atomic<int> answered{0};
  std::thread other([&] { hold_two_hundred_through(session, server, answered); });
  hold_two_hundred_through(session, server, answered);
  other.join();
  EXPECT_EQ(answered.load(), 400);
  // Asks for equality: a lower peak would mean that the bound is not used to the full, a higher
  // one that the two loops are counted separately. The 300 ms hold makes the 400 requests overlap.
  EXPECT_THAT(server.stats(), StartsWith("peak " + std::to_string(MAX_TRANSFERS_AT_ONCE) + " "));
}

// Sends `request`, noting when in `ending`.
vemo_core::Task<Response> send_noted(Request request, Ending& ending) {
  // Noted when the coroutine first runs, before any waiting for a turn, so durations measured from
  // here include the time in the queue.
  ending.sent = std::chrono::steady_clock::now();
  co_return co_await send_async(std::move(request));
}

// Results of the scenario below. The vector has its full size from the start, since handlers keep
// references to its elements and growth would move them.
struct Waits {
  std::vector<Ending> held = std::vector<Ending>(MAX_TRANSFERS_AT_ONCE);
  Ending fast_with_time_out, cancelled, slow_with_time_out, fast;
  std::chrono::steady_clock::time_point cancelled_at{}, released_at{};
};

// Whether `server` holds `count` requests now.
std::function<bool()> holds(const ChildHttpServer& server, std::size_t count) {
  return [&server, held = " held " + std::to_string(count) + " "] {
    return server.stats().find(held) != std::string::npos;
  };
}

// Spawns `request` on `executor` (through `session`, when given), its end noted in `ending`.
void spawn_noted(const asio::any_io_executor& executor, Request request, Ending& ending, Session* session = nullptr) {
  ending.sent = std::chrono::steady_clock::now();
  if (session != nullptr) {
    asio::co_spawn(executor, session->send_async(std::move(request)), record_into(ending));
  } else {
    asio::co_spawn(executor, send_async(std::move(request)), record_into(ending));
  }
}

// Sends one request per element of `endings` that the server holds (through `session`, when given) on the current
// loop, and returns once the server holds them all.
vemo_core::Task<void> hold_places(const ChildHttpServer& server, std::vector<Ending>& endings,
                                  Session* session = nullptr) {
  const auto executor = co_await asio::this_coro::executor;
  for (auto& ending : endings) spawn_noted(executor, Request{.url = server.url(0, "/hold")}, ending, session);
  std::function<bool()> all_held = holds(server, endings.size());
  co_await until(std::move(all_held));
}

// Polls until every one of `endings` has ended.
vemo_core::Task<void> until_ended(const std::vector<Ending>& endings) {
  std::function<bool()> all_ended = [&endings] {
    return std::all_of(endings.begin(), endings.end(), [](const Ending& e) { return e.ended; });
  };
  co_await until(std::move(all_ended));
}

// Sends `request` once per element of `endings` on the current loop (through `session`, when given), until all end.
vemo_core::Task<void> send_all(Request request, std::vector<Ending>& endings, Session* session = nullptr) {
  const auto executor = co_await asio::this_coro::executor;
  for (auto& ending : endings) spawn_noted(executor, request, ending, session);
  co_await until_ended(endings);
}

std::size_t count_of(const std::vector<Ending>& endings, const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(endings.begin(), endings.end(), [&text](const Ending& e) { return e.text == text; }));
}

// Sends MAX_TRANSFERS_AT_ONCE requests that the server holds, and once it holds them all four more: "/fast" with
// a time-out of 300 ms, "/marked" cancelled after 100 ms, "/wait?ms=400" with a time-out of 800 ms and "/fast"
// without a time-out. The held ones are released after 500 ms.
vemo_core::Task<void> wait_behind_held_requests(const ChildHttpServer& server, Waits& waits) {
  const auto executor = co_await asio::this_coro::executor;
  co_await hold_places(server, waits.held);

  asio::cancellation_signal signal;
  asio::co_spawn(executor,
                 send_noted(Request{.url = server.url(0, "/fast"), .timeout = 300ms}, waits.fast_with_time_out),
                 record_into(waits.fast_with_time_out));
  asio::co_spawn(executor, send_noted(Request{.url = server.url(0, "/marked")}, waits.cancelled),
                 asio::bind_cancellation_slot(signal.slot(), record_into(waits.cancelled)));
  asio::co_spawn(executor,
                 send_noted(Request{.url = server.url(0, "/wait?ms=400"), .timeout = 800ms}, waits.slow_with_time_out),
                 record_into(waits.slow_with_time_out));
  asio::co_spawn(executor, send_noted(Request{.url = server.url(0, "/fast")}, waits.fast), record_into(waits.fast));
  co_await vemo_core::sleep(100ms);
  waits.cancelled_at = std::chrono::steady_clock::now();
  signal.emit(asio::cancellation_type::terminal);
  co_await vemo_core::sleep(400ms);
  waits.released_at = std::chrono::steady_clock::now();
  server.release();
  std::function<bool()> all_ended = [&waits] {
    return waits.fast_with_time_out.ended && waits.cancelled.ended && waits.slow_with_time_out.ended &&
           waits.fast.ended &&
           std::all_of(waits.held.begin(), waits.held.end(), [](const Ending& e) { return e.ended; });
  };
  co_await until(std::move(all_ended));
}

TEST(HttpBurst, ARequestWaitingForItsTurnTimesOutAndIsCancelledOnTime) {
  const ChildHttpServer server;
  Waits waits;
  vemo_testing::run(wait_behind_held_requests(server, waits));
  const auto took = [](const Ending& ending) { return ending.at - ending.sent; };
  for (const auto& ending : waits.held) EXPECT_EQ(ending.text, "ok");

  // Its time ran out while it waited, as if it had run.
  EXPECT_THAT(waits.fast_with_time_out.text,
              StartsWith("TimeoutError: Request timed out for url: " + server.url(0, "/fast")));
  EXPECT_GE(took(waits.fast_with_time_out), 300ms);
  // The held requests are released at 500 ms, so an end below 450 ms means that the time-out fired
  // in the queue.
  EXPECT_LT(took(waits.fast_with_time_out), 450ms);
  // Cancelled at once, and never sent later.
  EXPECT_EQ(waits.cancelled.text, "cancelled");
  EXPECT_LT(waits.cancelled.at - waits.cancelled_at, 50ms);
  // Started after 500 ms of waiting with what was left of its time-out, too little for the server's 400 ms.
  EXPECT_THAT(waits.slow_with_time_out.text, StartsWith("TimeoutError: Request timed out for url: "));
  EXPECT_GE(took(waits.slow_with_time_out), 800ms);
  // The request gets its turn at about 500 ms with 300 ms left, and the server takes 400 ms. Had
  // the clock started anew with its turn, it would have succeeded at about 900 ms instead of
  // timing out at 800 ms.
  EXPECT_LT(took(waits.slow_with_time_out), 950ms);
  // Started once the held ones were released.
  EXPECT_EQ(waits.fast.text, "ok");
  EXPECT_GT(waits.fast.at, waits.released_at);
  const std::string stats = server.stats();
  // The peak equals the bound, so the four extra requests did wait and none ran beside the held
  // ones. The question comes after all have ended, so a late sending of the cancelled one would
  // show in the marked count.
  EXPECT_THAT(stats, StartsWith("peak " + std::to_string(MAX_TRANSFERS_AT_ONCE) + " "));
  EXPECT_THAT(stats, EndsWith(" marked 0"));
}

// Waits behind MAX_TRANSFERS_AT_ONCE held requests with a time-out that no clock could add, until they are released.
vemo_core::Task<void> wait_long_behind_held_requests(const ChildHttpServer& server, std::vector<Ending>& endings) {
  std::vector<Ending> held(MAX_TRANSFERS_AT_ONCE);
  co_await hold_places(server, held);
  Request request{.url = server.url(0, "/fast"), .timeout = std::chrono::milliseconds(10'000'000'000'000)};
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, send_async(std::move(request)), record_into(endings[0]));
  co_await vemo_core::sleep(100ms);
  server.release();
  co_await until_ended(held);
  co_await until_ended(endings);
}

TEST(HttpBurst, AHugeTimeOutMeansNoPracticalLimit) {
  const ChildHttpServer server;
  std::vector<Ending> queued(1);
  vemo_testing::run(wait_long_behind_held_requests(server, queued));
  EXPECT_EQ(queued[0].text, "ok");

  // Nor for a transfer that starts at once, in either form; the server is silent for a while before it answers.
  const std::vector<Request> requests{
      Request{.url = server.url(0, "/wait?ms=300"), .timeout = std::chrono::milliseconds::max()},
      Request{.url = server.url(0, "/wait?ms=1200"), .stall_timeout = std::chrono::seconds::max()},
      Request{.url = server.url(0, "/wait?ms=100"), .connect_timeout = std::chrono::milliseconds::max()},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.url);
    EXPECT_EQ(outcome_text([&] { return send(request); }), "200 ok");
    EXPECT_EQ(outcome_text([&] { return vemo_testing::run(send_async(request)); }), "200 ok");
  }
}

// All places but one held; the last one, held for 200 ms, then goes from waiter to waiter, each of which the server
// answers after 100 ms; one more is sent once the first of them runs, behind the others.
vemo_core::Task<void> wait_for_one_place(const ChildHttpServer& server, std::vector<Ending>& waiters,
                                         Session* session) {
  const auto executor = co_await asio::this_coro::executor;
  std::vector<Ending> held(MAX_TRANSFERS_AT_ONCE - 1);
  co_await hold_places(server, held, session);
  Ending last_place;
  spawn_noted(executor, Request{.url = server.url(0, "/wait?ms=200")}, last_place, session);
  std::function<bool()> all_held = holds(server, MAX_TRANSFERS_AT_ONCE);
  co_await until(std::move(all_held));
  for (std::size_t i = 0; i + 1 < waiters.size(); ++i) {
    spawn_noted(executor, Request{.url = server.url(0, "/wait?ms=100"), .timeout = 10s}, waiters[i], session);
  }
  std::function<bool()> first_ran = [&last_place] { return last_place.ended; };
  co_await until(std::move(first_ran));
  spawn_noted(executor, Request{.url = server.url(0, "/wait?ms=100"), .timeout = 10s}, waiters.back(), session);
  co_await until_ended(waiters);
  server.release();
  co_await until_ended(held);
}

TEST(HttpBurst, TheWaitersOfOneLoopStartInTheOrderTheyWereSent) {
  for (const bool with_session : {false, true}) {
    SCOPED_TRACE(with_session ? "through a session" : "without a session");
    const ChildHttpServer server;
    Session session;
    std::vector<Ending> waiters(5);
    vemo_testing::run(wait_for_one_place(server, waiters, with_session ? &session : nullptr));
    for (std::size_t i = 0; i < waiters.size(); ++i) {
      EXPECT_EQ(waiters[i].text, "ok") << i;
      if (i > 0) {
        EXPECT_GE(waiters[i].at - waiters[i - 1].at, 90ms) << i;
      }
    }
  }
}

// Loop A holds every place of one Session; loop B sends `queued` requests through it and stops running while they
// wait; A's requests end (and B is destroyed, when asked). Then loop C sends MAX_TRANSFERS_AT_ONCE requests that the
// server answers in 500 ms, with 800 ms to spare each, and B runs again until its requests end.
struct StoppedLoop {
  std::size_t queued = 0;
  bool destroyed = false;
  std::vector<Ending> on_a = std::vector<Ending>(MAX_TRANSFERS_AT_ONCE);
  std::vector<Ending> on_b = std::vector<Ending>(queued);
  std::vector<Ending> on_c = std::vector<Ending>(MAX_TRANSFERS_AT_ONCE);
};

void send_behind_a_stopped_loop(StoppedLoop& run) {
  const ChildHttpServer server;
  Session session;
  std::thread a([&] {
    vemo_core::EventLoop loop;
    loop.run_until_complete(hold_places(server, run.on_a, &session));
    loop.run_until_complete(until_ended(run.on_a));
  });
  while (!holds(server, MAX_TRANSFERS_AT_ONCE)()) std::this_thread::sleep_for(5ms);
  auto b = std::make_unique<vemo_core::EventLoop>();
  for (auto& ending : run.on_b) {
    spawn_noted(b->get_executor(), Request{.url = server.url(0, "/fast"), .timeout = 20s}, ending, &session);
  }
  b->run_until_complete(vemo_core::sleep(100ms));  // and B's requests wait for places
  server.release();
  a.join();
  if (run.destroyed) b.reset();

  vemo_core::EventLoop c;
  c.run_until_complete(send_all(Request{.url = server.url(0, "/wait?ms=500"), .timeout = 800ms}, run.on_c, &session));
  if (b) b->run_until_complete(until_ended(run.on_b));
}

TEST(HttpBurst, ALoopThatStopsRunningHoldsNoPlaceOfItsSession) {
  for (const auto& [queued, destroyed] : {std::pair{10, false}, std::pair{300, false}, std::pair{300, true}}) {
    SCOPED_TRACE(std::to_string(queued) + (destroyed ? " queued on a loop then destroyed" : " queued on a loop"));
    StoppedLoop run{.queued = static_cast<std::size_t>(queued), .destroyed = destroyed};
    send_behind_a_stopped_loop(run);
    EXPECT_EQ(count_of(run.on_a, "ok"), MAX_TRANSFERS_AT_ONCE);
    EXPECT_EQ(count_of(run.on_c, "ok"), MAX_TRANSFERS_AT_ONCE);
    if (!destroyed) {
      EXPECT_EQ(count_of(run.on_b, "ok"), run.queued);
    }
  }
}

// Rounds of 50 requests through `session` on the current loop, tagged with `loop` in an X-Loop header, until
// `endings` are used up: most answered at once, every tenth timed out and every tenth cancelled while the server
// waits. With `stranded`, the rest is left in flight for the loop's destruction.
vemo_core::Task<void> rounds_on_a_loop(const ChildHttpServer& server, Session& session, std::string loop,
                                       std::vector<Ending>& endings, bool stranded) {
  const auto executor = co_await asio::this_coro::executor;
  const std::size_t rounds = endings.size() / 50;
  for (std::size_t round = 0; round < rounds; ++round) {
    const bool last = round + 1 == rounds;
    std::vector<asio::cancellation_signal> signals(50);
    for (std::size_t i = 0; i < signals.size(); ++i) {
      Request request{.url = server.url(0, "/fast"), .headers = {{"X-Loop", loop}}, .timeout = 10s};
      if (i % 10 == 3 || (last && stranded)) {
        request.url = server.url(0, "/wait?ms=2000");
        request.timeout = 50ms;
        if (last && stranded) request.timeout = 10s;
      }
      Ending& ending = endings[round * 50 + i];
      ending.sent = std::chrono::steady_clock::now();
      if (i % 10 == 7 && !(last && stranded)) {
        request.url = server.url(0, "/wait?ms=2000");
        asio::co_spawn(executor, session.send_async(std::move(request)),
                       asio::bind_cancellation_slot(signals[i].slot(), record_into(ending)));
      } else {
        asio::co_spawn(executor, session.send_async(std::move(request)), record_into(ending));
      }
    }
    co_await vemo_core::sleep(20ms);
    if (last && stranded) co_return;  // their loop goes with them in flight
    for (std::size_t i = 7; i < signals.size(); i += 10) signals[i].emit(asio::cancellation_type::terminal);
    std::function<bool()> round_ended = [&endings, round] {
      return std::all_of(endings.begin() + static_cast<std::ptrdiff_t>(round * 50),
                         endings.begin() + static_cast<std::ptrdiff_t>(round * 50 + 50),
                         [](const Ending& e) { return e.ended; });
    };
    co_await until(std::move(round_ended));
  }
}

TEST(HttpBurst, ASessionKeepsTheConnectionsOfEachLoopApart) {
  const ChildHttpServer server;
  std::array<std::vector<Ending>, 4> endings;
  {
    Session session;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < endings.size(); ++t) {
      endings[t].resize(300);
      threads.emplace_back([&, t] {
        vemo_core::EventLoop loop;
        loop.run_until_complete(rounds_on_a_loop(server, session, std::to_string(t), endings[t], t == 3));
      });  // the last loop goes with its last round in flight
    }
    for (auto& thread : threads) thread.join();
  }
  std::map<std::string, std::set<int>> connections_by_loop;
  for (const auto& [connection, loops] : server.loops_by_connection()) {
    EXPECT_EQ(loops.size(), 1U) << connection;  // no connection serves two loops
    for (const auto& loop : loops) connections_by_loop[loop].insert(connection);
  }
  for (std::size_t t = 0; t < endings.size(); ++t) {
    SCOPED_TRACE("loop " + std::to_string(t));
    const std::size_t ended = t == 3 ? 250 : 300;
    std::size_t ok = 0, timed_out = 0, cancelled = 0;
    for (std::size_t i = 0; i < ended; ++i) {
      const Ending& ending = endings[t][i];
      ok += ending.text == "ok" ? 1 : 0;
      timed_out += ending.text.rfind("TimeoutError: ", 0) == 0 ? 1 : 0;
      cancelled += ending.text == "cancelled" ? 1 : 0;
    }
    EXPECT_EQ(ok + timed_out + cancelled, ended);  // every request ended
    EXPECT_EQ(timed_out, ended / 10);
    EXPECT_EQ(cancelled, ended / 10);
    // Reused within the loop: a round's 40 quick ones need no new connection after the first round.
    EXPECT_LT(connections_by_loop[std::to_string(t)].size(), ended / 2);
  }
}

TEST(HttpBurst, ASessionsConnectionsOnALoopGoWithTheSessionOrTheLoop) {
  const ChildHttpServer server;
  const auto open_connections = [&server] { return sockets_connected_to(server.ports()); };
  vemo_core::EventLoop loop;
  {
    Session session;
    EXPECT_EQ(loop.run_until_complete(session.send_async(Request{.url = server.url(0, "/fast")})).body, "ok");
    EXPECT_EQ(open_connections(), 1);  // kept for the Session's next request
    // A loop per call keeps nothing behind.
    EXPECT_EQ(vemo_core::EventLoop::run_fresh(session.send_async(Request{.url = server.url(1, "/fast")})).body, "ok");
    EXPECT_EQ(open_connections(), 1);
  }
  loop.run_until_complete(vemo_core::sleep(20ms));
  EXPECT_EQ(open_connections(), 0);

  // A Session that goes before its request ends: its connection goes with the request.
  auto session = std::make_unique<Session>();
  Ending ending;
  spawn_noted(loop.get_executor(), Request{.url = server.url(0, "/wait?ms=100")}, ending, session.get());
  session.reset();
  std::function<bool()> ended = [&ending] { return ending.ended; };
  loop.run_until_complete(until(std::move(ended)));
  EXPECT_EQ(ending.text, "ok");
  loop.run_until_complete(vemo_core::sleep(20ms));
  EXPECT_EQ(open_connections(), 0);
}

// A port on 127.0.0.1 whose listener queues one connection and accepts none: the handshake of every later one
// goes unanswered, and its client waits while connecting.
class UnansweredPort {
 public:
  UnansweredPort() : listener_(listen_on_loopback(0)) {}
  ~UnansweredPort() { ::close(listener_.fd); }
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port) + "/"; }

 private:
  Listener listener_;
};

// Rounds of 50 requests on the current loop that give up while connecting, then one to `answered`.
vemo_core::Task<void> give_up_connecting(const UnansweredPort& unanswered, const ChildHttpServer& answered,
                                         std::vector<Ending>& endings, Ending& last) {
  const auto executor = co_await asio::this_coro::executor;
  for (std::size_t round = 0; round < endings.size() / 50; ++round) {
    const auto first = endings.begin() + static_cast<std::ptrdiff_t>(round * 50);
    for (auto ending = first; ending != first + 50; ++ending) {
      spawn_noted(executor, Request{.url = unanswered.url(), .timeout = 20ms}, *ending);
    }
    std::function<bool()> round_ended = [first] {
      return std::all_of(first, first + 50, [](const Ending& e) { return e.ended; });
    };
    co_await until(std::move(round_ended));
  }
  spawn_noted(executor, Request{.url = answered.url(0, "/fast"), .timeout = 10s}, last);
  std::function<bool()> ended = [&last] { return last.ended; };
  co_await until(std::move(ended));
}

// A socket that times out while connecting is closed by libcurl before the loop is told to stop watching it, and
// meanwhile another loop's thread may open a socket of the same number: each loop only lets go of its own.
TEST(HttpBurst, LoopsThatGiveUpConnectingLetGoOfTheirOwnSocketsOnly) {
  const UnansweredPort unanswered;
  const ChildHttpServer answered;
  std::array<std::vector<Ending>, 4> endings;
  std::array<Ending, 4> last;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < endings.size(); ++t) {
    endings[t].resize(200);
    threads.emplace_back([&, t] {
      vemo_core::EventLoop loop;
      loop.run_until_complete(give_up_connecting(unanswered, answered, endings[t], last[t]));
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < endings.size(); ++t) {
    SCOPED_TRACE("loop " + std::to_string(t));
    std::size_t timed_out = 0;
    for (const auto& ending : endings[t]) timed_out += ending.text.rfind("TimeoutError: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(timed_out, endings[t].size());
    EXPECT_EQ(last[t].text, "ok");
  }
}

TEST(HttpTls, ARequestThatStartsOnHttpsStaysOnHttps) {
  const vemo_testing::HttpServer plain([](httplib::Server& s) {
    s.Get("/target",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("in the clear", "text/plain"); });
  });
  const vemo_testing::TestCertificate certificate = vemo_testing::make_test_certificate();
  // Declared before the secure server, whose handler refers to it when it builds the redirect.
  const std::string plain_target = plain.base_url() + "/target";
  const vemo_testing::HttpServer secure(
      [&plain_target](httplib::Server& s) {
        s.Get("/to-http",
              [&plain_target](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain_target); });
        s.Get("/to-https", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/here"); });
        s.Get("/here",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
      },
      &certificate);
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's bundle.
  const auto bundle = std::filesystem::temp_directory_path() / ("vemo_http_test_ca_" + std::to_string(::getpid()));
  // The stream is a temporary, so the file is flushed and closed by the end of this statement,
  // before the first request reads it.
  std::ofstream(bundle) << certificate.certificate_pem;

  const std::string to_http = secure.base_url() + "/to-http";
  const std::string to_https = secure.base_url() + "/to-https";
  // Runs one url through the blocking form, the awaited form and a session, in that order, so a
  // rule about redirects or certificates is checked in all three.
  const auto each_form = [](const std::string& url) {
    Session session;
    return std::vector<std::string>{
        outcome_text([&] { return send(Request{.url = url}); }),
        outcome_text([&] { return vemo_testing::run(send_async(Request{.url = url})); }),
        outcome_text([&] { return vemo_testing::run(session.send_async(Request{.url = url})); }),
    };
  };
  {
    vemo_testing::ScopedEnv env;
    // Makes the client accept the test certificate within this block, so the outcome for `to_http`
    // depends on the redirect and not on a failed handshake.
    env.set("SSL_CERT_FILE", bundle.string());
    const std::string refused = "OSError: Redirect from https to a URL that is not https for url: " + to_http;
    EXPECT_EQ(each_form(to_http), std::vector<std::string>(3, refused));
    // The counterpart: a relative redirect stays on https and is followed, so it is the change of
    // scheme that is refused and not redirects as such.
    EXPECT_EQ(each_form(to_https), std::vector<std::string>(3, "200 secure"));
    // The plain server itself is still reachable: only the redirect was refused.
    EXPECT_EQ(send(Request{.url = plain_target}).body, "in the clear");
  }
  // Without the bundle the test certificate is not trusted: verification stays on in every form.
  for (const auto& outcome : each_form(to_https)) {
    EXPECT_THAT(outcome, StartsWith("ConnectionError: Request failed for url: " + to_https));
  }
  std::filesystem::remove(bundle);
}

}  // namespace
}  // namespace vemo_http
