#include "vemo_http/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "vemo_testing/http_server.hpp"
#include "vemo_testing/run.hpp"

namespace vemo_http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string header_or(const httplib::Request& req, const char* name, const char* fallback) {
  return req.has_header(name) ? req.get_header_value(name) : fallback;
}

class HttpTest : public ::testing::Test {
 protected:
  // Declared before the server, which may still run a handler while it stops.
  std::atomic<bool> slow_request_arrived{false};
  vemo_testing::HttpServer server{[this](httplib::Server& s) { routes(s); }};

  std::string url(const std::string& path) const { return server.base_url() + path; }

 private:
  void routes(httplib::Server& s) {
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Reply", "yes");
      res.set_content(
          header_or(req, "X-Api-Key", "-") + "|" + header_or(req, "Accept", "-") + "|" + req.get_param_value("q"),
          "text/plain");
    });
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
    s.Get("/big-text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(2000, 'x'), "text/plain");
    });
    s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      auto sent = std::make_shared<int>(0);
      res.set_chunked_content_provider("application/octet-stream", [sent](size_t, httplib::DataSink& sink) {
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
      slow_request_arrived = true;
      server.pause(2s);
      res.set_content("late", "text/plain");
    });
    s.Get("/pause", [this](const httplib::Request&, httplib::Response& res) {
      server.pause(50ms);
      res.set_content("paused", "text/plain");
    });
    s.Get("/connection", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port) + "|" + std::to_string(req.get_header_value_count("X-Api-Key")) +
                          "|" + header_or(req, "X-Api-Key", "-") + "|" + header_or(req, "User-Agent", "-"),
                      "text/plain");
    });
    // Seen as a proxy: the request line carries the absolute URL of the real target.
    s.Get(R"(http://vemo-proxy-target\.invalid/via)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("proxied " + req.path + " for " + req.get_header_value("Host"), "text/plain");
    });
  }
};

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

  const Response head = send(Request{.method = Method::Head, .url = url("/method")});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_TRUE(head.header("Content-Length").has_value());  // of the body the server left out
}

TEST_F(HttpTest, MultipartPartsReachTheServer) {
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
  };
  for (const auto& c : cases) {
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
  EXPECT_TRUE(slow_request_arrived);
}

TEST_F(HttpTest, ProxyCarriesTheRequest) {
  const Response response = send(Request{.url = "http://vemo-proxy-target.invalid/via", .proxy = server.base_url()});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "proxied http://vemo-proxy-target.invalid/via for vemo-proxy-target.invalid");
}

struct AsyncOutcome {
  Response response;
  bool resumed_on_caller_thread = false;
  bool loop_ran_meanwhile = false;
};

vemo_core::Task<void> mark(std::shared_ptr<bool> flag) {
  *flag = true;
  co_return;
}

vemo_core::Task<AsyncOutcome> fetch_while_the_loop_runs(std::string url) {
  const auto caller = std::this_thread::get_id();
  auto ran = std::make_shared<bool>(false);
  // Queued behind us on the same loop: it can only run while the transfer is away.
  asio::co_spawn(co_await asio::this_coro::executor, mark(ran), asio::detached);
  Request request{.url = std::move(url), .timeout = 5s};
  AsyncOutcome outcome;
  outcome.response = co_await send_async(std::move(request));
  outcome.resumed_on_caller_thread = std::this_thread::get_id() == caller;
  outcome.loop_ran_meanwhile = *ran;
  co_return outcome;
}

TEST_F(HttpTest, SendAsyncFreesTheLoopAndResumesOnTheCallersThread) {
  const AsyncOutcome outcome = vemo_testing::run(fetch_while_the_loop_runs(url("/pause")));
  EXPECT_EQ(outcome.response.body, "paused");
  EXPECT_TRUE(outcome.resumed_on_caller_thread);
  EXPECT_TRUE(outcome.loop_ran_meanwhile);

  EXPECT_THROW(vemo_testing::run(send_async(Request{.url = vemo_testing::refused_base_url() + "/x"})),
               vemo_core::ConnectionError);
  EXPECT_THROW(vemo_testing::run(send_async(Request{.url = "file:///etc/passwd"})), vemo_core::ValueError);
}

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

  const std::string both = vemo_testing::run(two_async_requests(session, url("/connection")));
  EXPECT_EQ(both, port + "|1|default-key|vemo-test " + port + "|1|default-key|vemo-test");

  // Without a session every request opens a connection of its own.
  const Response fresh = send(Request{.url = url("/connection")});
  EXPECT_THAT(fresh.body, Not(StartsWith(port + "|")));
  EXPECT_EQ(fresh.body.substr(fresh.body.find('|')), "|0|-|vemo_http");
}

TEST_F(HttpTest, SessionRefusesASecondRequestInFlight) {
  Session session;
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

}  // namespace
}  // namespace vemo_http
