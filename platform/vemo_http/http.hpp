// The library's HTTP client: one request in, one whole response out, blocking or awaited.
//
// Only http and https are spoken, also across redirects, and a request that starts on https stays on https. TLS
// peers are always verified (against the system's CA bundle, or the one that SSL_CERT_FILE names). Connections
// send TCP keep-alive probes, so that a peer that vanished ends a request without a time-out as a
// `ConnectionError` after about two minutes of silence; a live peer that is slow to answer is waited for. Their
// sockets are opened close-on-exec, so a program that the host starts does not inherit them. Transport failures are
// `vemo_core::OSError` kinds (`ConnectionError`, `TimeoutError`, or `OSError` itself), never `ValueError`: callers
// that absorb a `ValueError` on purpose must not swallow a dead network with it. Only a request that cannot be
// sent as given (an unsupported scheme, a malformed URL, a header with a line break) is a `ValueError`, raised
// before anything goes on the wire. An HTTP error status is an ordinary response until `raise_for_status`.
//
// Error messages show URLs through `redacted_url` and never show header values, so an API key in a query string,
// in the user information of a URL or in a header does not reach a log line.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_http/url.hpp"  // the URL helpers, which callers of the client reach through this header

namespace vemo_http {

// Members are not upper-case: <arpa/nameser.h>, which cpp-httplib and others include, defines a DELETE macro.
enum class Method { Get, Post, Put, Delete, Patch, Head };

// The method's name on the wire ("GET", "POST", ...).
std::string_view method_name(Method method) noexcept;

struct Header {
  std::string name{};
  std::string value{};
  bool operator==(const Header&) const = default;
};

// Headers in the order they are sent or were received; a name may repeat.
using Headers = std::vector<Header>;

// One part of a multipart/form-data body. A part with a filename is sent as a file upload.
struct Part {
  std::string name{};
  std::string data{};
  std::optional<std::string> filename{};
  std::optional<std::string> content_type{};
};

struct Multipart {
  std::vector<Part> parts{};
};

inline constexpr std::size_t DEFAULT_MAX_RESPONSE_BYTES = std::size_t{64} * 1024 * 1024;
// As `max_response_bytes`: no cap, for readers whose caller trusts the source and wants the whole body.
inline constexpr std::size_t UNLIMITED_RESPONSE_BYTES = std::numeric_limits<std::size_t>::max();
inline constexpr int DEFAULT_MAX_REDIRECTS = 5;
// The most awaited transfers that run at once on one event loop, and of one Session on all its loops together;
// the others wait their turn. It also bounds the connections that each cache keeps open, in use and idle together:
// a loop's own, and a Session's on each loop it sends on, so that a burst leaves no more than this many behind per
// loop, and as many per loop a Session uses.
inline constexpr std::size_t MAX_TRANSFERS_AT_ONCE = 256;

struct Request {
  Method method = Method::Get;
  std::string url{};
  Headers headers{};
  // Raw bytes (sent without a Content-Type unless `headers` names one) or a multipart/form-data body. An empty
  // string sends no body, except for Post, which sends an empty one.
  std::variant<std::string, Multipart> body{};
  // The whole transfer, connecting included; zero waits for ever.
  std::chrono::milliseconds timeout{0};
  // Connecting alone; zero keeps libcurl's own limit (300 s).
  std::chrono::milliseconds connect_timeout{0};
  // A stalled transfer: once less than one byte a second has moved for this long (waiting for the response
  // included), the request ends with a TimeoutError, however long the whole transfer has taken, so that a long
  // body on a slow link completes. The rate is libcurl's, taken over the last five seconds, so silence after a
  // burst of data is noticed up to that much later. Zero: no such limit.
  std::chrono::seconds stall_timeout{0};
  // A body that grows past this size aborts the transfer with an OSError. (Header lines are held to 256 KiB in all
  // and 100 KiB each.)
  std::size_t max_response_bytes = DEFAULT_MAX_RESPONSE_BYTES;
  bool follow_redirects = true;
  // At most this many redirects are followed (when `follow_redirects`); one more is an OSError. Never negative.
  int max_redirects = DEFAULT_MAX_REDIRECTS;
  // A proxy URL for this request only. Unset: the usual environment variables (https_proxy, no_proxy, ...) apply;
  // the empty text: no proxy at all.
  std::optional<std::string> proxy{};
  // Sends the path as written, "../" and "./" segments included, instead of resolving them first: for a signed
  // path (S3), where resolving would change which object is read.
  bool path_as_is = false;
};

struct Response {
  int status = 0;
  // The headers of the final response (after redirects), in the order received.
  Headers headers{};
  std::string body{};
  // The URL the body came from, after redirects.
  std::string url{};

  // The value of the first header called `name`, compared without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;

  // Throws HttpStatusError for a 4xx or 5xx status; does nothing otherwise.
  void raise_for_status() const;
};

// An HTTP error status, raised by `Response::raise_for_status`: "HTTP 404 Not Found for url: http://host/path".
// It is an OSError so that it travels with the transport failures; the status and the body stay readable.
class HttpStatusError : public vemo_core::OSError {
 public:
  HttpStatusError(int status, std::string_view url, std::string body);
  const char* kind() const noexcept override { return "HttpStatusError"; }
  int status() const noexcept { return status_; }
  const std::string& body() const noexcept { return *body_; }

 private:
  int status_;
  std::shared_ptr<const std::string> body_;  // shared: copying an exception must not throw
};

// The standard reason phrase of a status ("Not Found"), or the empty text for a status without one.
std::string_view reason_phrase(int status) noexcept;

// Sends `request` on a fresh connection and returns the whole response. Blocks the calling thread.
Response send(const Request& request);

// Sends `request` on the awaiting coroutine's own event loop (an io_context, or a strand of one) and resumes the
// coroutine on its own executor. No thread is used: each loop drives its transfers through one libcurl multi
// handle and keeps their connections for later requests to the same host (HTTP/2 servers multiplex them). At
// most MAX_TRANSFERS_AT_ONCE transfers run at once on a loop (and of a Session, on all its loops together); the
// others wait in the order they were sent and start as running ones end. Waiting counts against the request's
// time-out: the transfer gets what is left of it, and a request whose time runs out before it starts is the same
// TimeoutError as one whose transfer ran out of time. A request that cannot be sent is a ValueError before
// anything starts. Cancelling the wait (Asio's per-operation cancellation) ends the request at once with
// operation_aborted, whether it runs or waits; destroying the loop ends the requests still in flight. A loop that
// several threads run serialises its transfers on a strand.
vemo_core::Task<Response> send_async(Request request);

// A reusable client: keeps its own connections open between requests (to the same host they are reused, never by
// another Session nor by requests without one) and adds its default headers to every request; a request's own
// header replaces a default of the same name. Its awaited requests keep a cache of connections on each loop they
// run on, reused by its later requests on that loop only; its blocking `send` keeps one of its own.
//
// Awaited requests (`send_async`) may be in flight at the same time, on one loop or on several; at most
// MAX_TRANSFERS_AT_ONCE of them run at once, and the others wait their turn. The blocking `send` takes one
// request at a time (a second while one is in flight throws RuntimeError). A Session may go before the requests it
// sent have ended; its connections on a loop go with the last of them there (or with the loop). A moved-from
// Session may only be destroyed or assigned to.
class Session {
 public:
  explicit Session(Headers default_headers = {});
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  Response send(const Request& request);
  vemo_core::Task<Response> send_async(Request request);

  const Headers& default_headers() const noexcept;
  void set_default_headers(Headers headers);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vemo_http
