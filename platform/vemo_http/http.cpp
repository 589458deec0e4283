#include "vemo_http/http.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <list>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vemo_core/text_forms.hpp"

namespace vemo_http {
namespace {

using vemo_core::ConnectionError;
using vemo_core::OSError;
using vemo_core::TimeoutError;
using vemo_core::ValueError;

// ---------------------------------------------------------------------------------------------------------------
// Text helpers

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) noexcept {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The scheme of `url`, lower-cased: the text before the first ":" when it has the form of a scheme (RFC 3986),
// otherwise the empty text.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return {};
  std::string scheme;
  for (const char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
    scheme += ascii_lower(c);
  }
  return scheme;
}

bool is_token_char(char c) noexcept {
  return is_alpha(c) || is_digit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

const Header* find_header(const Headers& headers, std::string_view name) noexcept {
  for (const auto& header : headers) {
    if (equals_ignoring_case(header.name, name)) return &header;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// libcurl handles

void initialise_curl() {
  // Once per process, on first use: libcurl's global set-up must not run during static initialisation.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    throw OSError(std::string("The HTTP client could not be initialised (") + curl_easy_strerror(result) + ")");
  }
}

struct EasyCleanup {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

struct MimeFree {
  void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};
using MimeBody = std::unique_ptr<curl_mime, MimeFree>;

struct UrlCleanup {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

EasyHandle new_easy_handle() {
  initialise_curl();
  EasyHandle curl(curl_easy_init());
  if (!curl) throw OSError("The HTTP client could not create a connection handle");
  return curl;
}

void check(CURLcode code) {
  if (code != CURLE_OK) {
    throw OSError(std::string("The HTTP request could not be set up (") + curl_easy_strerror(code) + ")");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Checks made before anything goes on the wire

void validate(const Request& request) {
  const std::string scheme = scheme_of(request.url);
  if (scheme != "http" && scheme != "https") {
    throw ValueError("Unsupported URL scheme: " + vemo_core::quote_text(scheme));
  }
  // The address is shown up to its NUL: a message is read as a C string.
  if (const std::size_t nul = request.url.find('\0'); nul != std::string::npos) {
    throw ValueError("Invalid URL: " + redacted_url(request.url.substr(0, nul)) + " (it contains a NUL character)");
  }
  const std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  if (!parsed) throw OSError("The HTTP client could not parse a URL");
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0); code != CURLUE_OK) {
    throw ValueError("Invalid URL: " + redacted_url(request.url) + " (" + curl_url_strerror(code) + ")");
  }
  for (const auto& header : request.headers) {
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), is_token_char)) {
      throw ValueError("Invalid HTTP header name: " + vemo_core::quote_text(header.name));
    }
    // The value itself stays out of the message: it may be a key.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw ValueError("Invalid value for HTTP header " + vemo_core::quote_text(header.name));
    }
  }
  // libcurl takes the proxy as a C string: a NUL would send the request through a shorter address.
  if (const std::size_t nul = request.proxy ? request.proxy->find('\0') : std::string::npos; nul != std::string::npos) {
    throw ValueError("Invalid proxy URL: " + redacted_url(request.proxy->substr(0, nul)) +
                     " (it contains a NUL character)");
  }
  if (request.method == Method::Head) {
    const auto* raw = std::get_if<std::string>(&request.body);
    if (raw == nullptr || !raw->empty()) throw ValueError("A HEAD request cannot carry a body");
  }
  if (request.max_redirects < 0) throw ValueError("max_redirects must not be negative");
  if (request.timeout.count() < 0 || request.connect_timeout.count() < 0 || request.stall_timeout.count() < 0) {
    throw ValueError("HTTP time-outs must not be negative");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Collecting the response

// The header lines of all responses of one transfer (redirects and interim responses included) stop here. Apart
// from the body limit: a caller who caps a small body does not mean to cap ordinary headers with it. libcurl has
// limits of its own (300 KiB of headers per response, 100 KiB per line), reported as a broken connection or as
// lack of memory: ours stays below the first so that it is the one that fires, and a line over the second is
// told apart below.
constexpr std::size_t MAX_HEADER_BYTES = std::size_t{256} * 1024;
constexpr std::size_t CURL_MAX_HEADER_LINE = CURL_MAX_HTTP_HEADER;

struct Collector {
  Response& response;
  std::size_t limit;  // of the body
  std::size_t header_bytes = 0;
  bool in_headers = false;  // between a status line and the empty line that ends its headers
  bool headers_too_large = false;
  bool body_too_large = false;
  std::exception_ptr failure{};  // thrown inside a callback; must not cross libcurl's C frames
};

void take_header_line(Collector& collector, std::string_view line) {
  Response& response = collector.response;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: an interim (1xx) or redirect response is over, only the last one is kept.
    response.headers.clear();
    response.body.clear();
    collector.in_headers = true;
    return;
  }
  if (line.empty()) {
    collector.in_headers = false;
    return;
  }
  if (line.front() == ' ' || line.front() == '\t') {  // an obsolete folded continuation line
    if (!response.headers.empty()) {
      auto& value = response.headers.back().value;
      value += ' ';
      value += trim(line);
    }
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  response.headers.push_back(
      Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& collector = *static_cast<Collector*>(user);
  const std::size_t bytes = size * count;
  collector.header_bytes += bytes;
  if (collector.header_bytes > MAX_HEADER_BYTES) {
    collector.headers_too_large = true;
    return 0;
  }
  try {
    take_header_line(collector, std::string_view(data, bytes));
  } catch (...) {
    collector.failure = std::current_exception();
    return 0;
  }
  return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& collector = *static_cast<Collector*>(user);
  const std::size_t bytes = size * count;
  auto& body = collector.response.body;
  if (bytes > collector.limit - body.size()) {
    collector.body_too_large = true;
    return 0;
  }
  try {
    body.append(data, bytes);
  } catch (...) {
    collector.failure = std::current_exception();
    return 0;
  }
  return bytes;
}

[[noreturn]] void raise_transfer_error(CURLcode code, const char* detail_buffer, const Collector& collector,
                                       const Request& request) {
  const std::string url = redacted_url(request.url);
  if (collector.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
    throw OSError("Response body exceeds the limit of " + std::to_string(request.max_response_bytes) +
                  " bytes for url: " + url);
  }
  if (collector.headers_too_large) {
    throw OSError("Response headers exceed the limit of " + std::to_string(MAX_HEADER_BYTES) +
                  " bytes for url: " + url);
  }
  // libcurl keeps a header line in a buffer of bounded size and reports a longer one as lack of memory.
  if (code == CURLE_OUT_OF_MEMORY && collector.in_headers) {
    throw OSError("Response header line exceeds the limit of " + std::to_string(CURL_MAX_HEADER_LINE) +
                  " bytes for url: " + url);
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) {
    throw OSError("Too many redirects (limit " + std::to_string(request.max_redirects) + ") for url: " + url);
  }
  // libcurl's own account names hosts, ports and durations, never a query or a header value.
  const std::string detail = *detail_buffer != '\0' ? detail_buffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      throw TimeoutError("Request timed out for url: " + url + " (" + detail + ")");
    case CURLE_UNSUPPORTED_PROTOCOL:  // the request's own scheme was checked: this is where a redirect led
      if (scheme_of(request.url) == "https") {
        throw OSError("Redirect from https to a URL that is not https for url: " + url + " (" + detail + ")");
      }
      throw OSError("Redirect to an unsupported URL scheme for url: " + url + " (" + detail + ")");
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_PROXY:
      throw ConnectionError("Request failed for url: " + url + " (" + detail + ")");
    default:
      throw OSError("Request failed for url: " + url + " (" + detail + ")");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Setting up one transfer

HeaderList header_list(const Request& request, const Headers& defaults) {
  HeaderList list;
  const auto add = [&list](const std::string& line) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) throw OSError("The HTTP request could not be set up (out of memory)");
    (void)list.release();
    list.reset(extended);
  };
  const auto add_header = [&add](const Header& header) {
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
    add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  };
  for (const auto& header : defaults) {
    if (find_header(request.headers, header.name) == nullptr) add_header(header);
  }
  for (const auto& header : request.headers) add_header(header);

  const auto given = [&](std::string_view name) {
    return find_header(request.headers, name) != nullptr || find_header(defaults, name) != nullptr;
  };
  // "Expect: 100-continue" on large bodies costs a round trip, or a second of waiting with servers that ignore it.
  if (!given("Expect")) add("Expect:");
  // Raw bytes are no form: keep libcurl from labelling them application/x-www-form-urlencoded.
  if (std::holds_alternative<std::string>(request.body) && !given("Content-Type")) add("Content-Type:");
  return list;
}

MimeBody mime_body(CURL* curl, const Multipart& multipart) {
  MimeBody mime(curl_mime_init(curl));
  if (!mime) throw OSError("The HTTP request could not be set up (out of memory)");
  for (const auto& part : multipart.parts) {
    curl_mimepart* field = curl_mime_addpart(mime.get());
    if (field == nullptr) throw OSError("The HTTP request could not be set up (out of memory)");
    check(curl_mime_name(field, part.name.c_str()));
    check(curl_mime_data(field, part.data.data(), part.data.size()));
    if (part.filename) check(curl_mime_filename(field, part.filename->c_str()));
    if (part.content_type) check(curl_mime_type(field, part.content_type->c_str()));
  }
  return mime;
}

// TCP keep-alive probes on every connection: a peer that vanishes without a word (a machine switched off, a
// dropped route) ends the wait as a broken connection after about two minutes of silence, even for a request
// without a time-out. A live peer answers the probes, however long it takes to reply.
constexpr long KEEPALIVE_IDLE_SECONDS = 60;
constexpr long KEEPALIVE_INTERVAL_SECONDS = 10;
constexpr int KEEPALIVE_PROBES = 6;

int on_socket_options(void*, curl_socket_t socket, curlsocktype purpose) noexcept {
  // libcurl (before 8.9) sets the idle time and the interval but not the number of probes.
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const int probes = KEEPALIVE_PROBES;
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  }
  return CURL_SOCKOPT_OK;
}

// Connection sockets are opened close-on-exec, so that a program the host starts does not inherit them.
curl_socket_t on_open_socket(void*, curlsocktype, curl_sockaddr* address) noexcept {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// One request on one easy handle, from the checks made before anything goes on the wire to the response or the
// error it ends with: the same for the blocking and the awaited form. The request and the handle must outlive it,
// and it must not move (libcurl holds pointers into it). Destroying it resets the handle, which keeps its
// connections.
class Exchange {
 public:
  Exchange(CURL* curl, const Request& request, const Headers& defaults, CURLSH* share)
      : curl_(curl), request_(request) {
    validate(request);
    curl_easy_reset(curl);
    headers_ = header_list(request, defaults);
    if (const auto* multipart = std::get_if<Multipart>(&request.body)) mime_ = mime_body(curl, *multipart);
    try {
      set_options(share);
    } catch (...) {
      curl_easy_reset(curl);
      throw;
    }
  }
  ~Exchange() { curl_easy_reset(curl_); }  // before the header list and the body it points to go
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The response of a transfer that ended with `code`, or the error it ended with.
  Response finish(CURLcode code) {
    if (collector_.failure) std::rethrow_exception(collector_.failure);
    if (code != CURLE_OK) raise_transfer_error(code, detail_, collector_, request_);
    long status = 0;
    check(curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status));
    char* effective_url = nullptr;
    check(curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &effective_url));
    response_.status = static_cast<int>(status);
    response_.url = effective_url != nullptr ? effective_url : request_.url;
    return std::move(response_);
  }

  // Ends a transfer that never started as one whose time ran out, `detail` saying how.
  [[noreturn]] void time_out(std::string_view detail) {
    const std::size_t length = detail.copy(detail_, sizeof detail_ - 1);
    detail_[length] = '\0';
    raise_transfer_error(CURLE_OPERATION_TIMEDOUT, detail_, collector_, request_);
  }

 private:
  void set_options(CURLSH* share) {
    CURL* curl = curl_;
    const Request& request = request_;
    check(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
    check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail_));
    check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));  // time-outs without SIGALRM: we run on many threads
    if (share != nullptr) check(curl_easy_setopt(curl, CURLOPT_SHARE, share));
    check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    // A request that starts on https stays on https: a redirect must not send it on in the clear.
    const bool secure = scheme_of(request.url) == "https";
    check(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https"));
    check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L));
    check(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects)));
    check(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
    if (request.connect_timeout.count() > 0) {
      check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())));
    }
    if (request.stall_timeout.count() > 0) {
      check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
      check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count())));
    }
    check(curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket));
    check(curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L));
    check(curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, KEEPALIVE_IDLE_SECONDS));
    check(curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, KEEPALIVE_INTERVAL_SECONDS));
    check(curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, on_socket_options));
    check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    // A CA bundle named by SSL_CERT_FILE (OpenSSL's own variable) takes the place of the system's, for hosts
    // whose services carry certificates of a private authority.
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
      check(curl_easy_setopt(curl, CURLOPT_CAINFO, bundle));
    }
    check(curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
    if (request.proxy) check(curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy->c_str()));
    check(curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, request.path_as_is ? 1L : 0L));
    check(curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""));  // every encoding libcurl can decode
    check(curl_easy_setopt(curl, CURLOPT_USERAGENT, "vemo_http"));
    check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get()));
    check(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header));
    check(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collector_));
    check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body));
    check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector_));
    // A declared Content-Length over the limit fails before the body is read; the body callback covers the rest.
    // HEAD is left out: its Content-Length describes a body that never comes.
    if (request.method != Method::Head &&
        request.max_response_bytes <= static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max())) {
      check(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes)));
    }

    method_ = method_name(request.method);
    if (mime_) {
      check(curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime_.get()));
      if (request.method != Method::Post) check(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_.c_str()));
    } else if (const auto& raw = std::get<std::string>(request.body); !raw.empty() || request.method == Method::Post) {
      check(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw.size())));
      check(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, raw.data()));
      if (request.method != Method::Post) check(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_.c_str()));
    } else if (request.method == Method::Head) {
      check(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L));
    } else if (request.method == Method::Get) {
      check(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    } else {
      check(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_.c_str()));
    }
  }

  CURL* curl_;
  const Request& request_;
  Response response_{};
  Collector collector_{response_, request_.max_response_bytes};
  char detail_[CURL_ERROR_SIZE] = {};
  HeaderList headers_{};
  MimeBody mime_{};
  std::string method_{};
};

Response perform(CURL* curl, const Request& request, const Headers& defaults, CURLSH* share) {
  Exchange exchange(curl, request, defaults, share);
  return exchange.finish(curl_easy_perform(curl));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Public API

std::string_view method_name(Method method) noexcept {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Delete:
      return "DELETE";
    case Method::Patch:
      return "PATCH";
    case Method::Head:
      return "HEAD";
  }
  return "GET";
}

std::optional<std::string> Response::header(std::string_view name) const {
  if (const Header* found = find_header(headers, name)) return found->value;
  return std::nullopt;
}

void Response::raise_for_status() const {
  if (status >= 400 && status < 600) throw HttpStatusError(status, url, body);
}

namespace {
std::string status_message(int status, std::string_view url) {
  std::string message = "HTTP " + std::to_string(status);
  if (const auto reason = reason_phrase(status); !reason.empty()) {
    message += ' ';
    message += reason;
  }
  return message + " for url: " + redacted_url(url);
}
}  // namespace

HttpStatusError::HttpStatusError(int status, std::string_view url, std::string body)
    : OSError(status_message(status, url)),
      status_(status),
      body_(std::make_shared<const std::string>(std::move(body))) {}

namespace {
struct Reason {
  int status;
  std::string_view text;
};
constexpr Reason REASONS[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {511, "Network Authentication Required"},
};
}  // namespace

std::string_view reason_phrase(int status) noexcept {
  const auto* found =
      std::find_if(std::begin(REASONS), std::end(REASONS), [status](const Reason& r) { return r.status == status; });
  return found != std::end(REASONS) ? found->text : std::string_view();
}

Response send(const Request& request) {
  const EasyHandle curl = new_easy_handle();
  return perform(curl.get(), request, {}, nullptr);
}

namespace {

// ---------------------------------------------------------------------------------------------------------------
// Awaited transfers: libcurl's multi interface on the awaiting coroutine's own event loop

// A bound on the transfers that run at once, and the queue of those that wait for one of them to end, first come
// first served. A Session's gate is entered from every loop that sends through it: the gate takes its own lock,
// and a waiter's `wake`, which runs under it on whichever thread gave the place up, must only post.
class TransferGate {
 public:
  struct Waiter {
    std::function<void()> wake;
    std::list<Waiter*>::iterator place{};  // in the queue, while `queued`
    bool queued = false;
  };

  explicit TransferGate(std::size_t limit) : limit_(limit) {}
  TransferGate(const TransferGate&) = delete;
  TransferGate& operator=(const TransferGate&) = delete;

  // A place now (true), or a place in the queue (false): `waiter.wake` runs once a place is its.
  bool enter(Waiter& waiter) {
    const std::lock_guard lock(mutex_);
    if (running_ < limit_) {
      ++running_;
      return true;
    }
    waiter.place = queue_.insert(queue_.end(), &waiter);
    waiter.queued = true;
    return false;
  }

  // Gives up what `waiter`, which entered, holds: its place in the queue, or its place among the running, which
  // goes to the first in the queue. Called once per entry, before the waiter goes.
  void leave(Waiter& waiter) noexcept {
    const std::lock_guard lock(mutex_);
    if (waiter.queued) {
      queue_.erase(waiter.place);
      waiter.queued = false;
    } else if (queue_.empty()) {
      --running_;
    } else {
      Waiter* next = queue_.front();
      queue_.pop_front();
      next->queued = false;
      next->wake();
    }
  }

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::size_t running_ = 0;
  std::list<Waiter*> queue_;
};

// A Session's connection cache (with its DNS and TLS session caches), which its transfers on any loop and its
// blocking handle use, possibly from several threads at once; and the gate of its awaited transfers.
class ConnectionShare {
 public:
  ConnectionShare() {
    initialise_curl();
    share_ = curl_share_init();
    if (share_ == nullptr) throw OSError("The HTTP client could not create a connection cache");
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      if (curl_share_setopt(share_, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
        curl_share_cleanup(share_);
        throw OSError("The HTTP client could not create a connection cache");
      }
    }
  }
  // Every handle that used the share has been cleaned up by now: transfers hold the share until they end.
  ~ConnectionShare() { curl_share_cleanup(share_); }
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  CURLSH* get() const noexcept { return share_; }

  TransferGate gate{MAX_TRANSFERS_AT_ONCE};

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    static_cast<ConnectionShare*>(user)->mutexes_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<ConnectionShare*>(user)->mutexes_.at(static_cast<std::size_t>(data)).unlock();
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// How an awaited transfer hands its outcome to the coroutine that awaits it.
class Completion {
 public:
  virtual ~Completion() = default;
  // Resumes the coroutine on its own executor (never inside the caller's frame).
  virtual void complete(std::exception_ptr error, Response response) = 0;
};

template <class Handler>
class HandlerCompletion final : public Completion {
 public:
  explicit HandlerCompletion(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

  void complete(std::exception_ptr error, Response response) override {
    auto resume = [handler = std::move(handler_), error, response = std::move(response)]() mutable {
      std::move(handler)(error, std::move(response));
    };
    auto executor = std::move(work_);
    asio::post(executor, std::move(resume));
  }

 private:
  Handler handler_;
  // Keeps the loop from running out of work while the transfer is under way.
  std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                     asio::execution::outstanding_work.tracked))>
      work_;
};

// A transfer's entry at one gate: whatever it holds there is given up when it goes.
class Turn {
 public:
  Turn() = default;
  ~Turn() {
    if (gate_ != nullptr) gate_->leave(waiter_);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  void set_wake(std::function<void()> wake) { waiter_.wake = std::move(wake); }

  // Enters `gate`: true when the transfer may go on now, false when it waits to be woken.
  bool enter(TransferGate& gate) {
    waiting_ = !gate.enter(waiter_);
    gate_ = &gate;
    return !waiting_;
  }
  bool entered() const noexcept { return gate_ != nullptr; }
  bool waiting() const noexcept { return waiting_; }
  void woken() noexcept { waiting_ = false; }

 private:
  TransferGate* gate_ = nullptr;
  TransferGate::Waiter waiter_{};
  bool waiting_ = false;
};

// One awaited request. Members go in reverse order: the turns are given up, the exchange resets the handle, the
// handle goes, then the connection cache it used, and last the awaiting coroutine (when it was never resumed).
struct Transfer {
  Transfer(Request given, const Headers& defaults, std::shared_ptr<ConnectionShare> connections)
      : request(std::move(given)),
        share(std::move(connections)),
        easy(new_easy_handle()),
        exchange(easy.get(), request, defaults, share ? share->get() : nullptr) {
    check(curl_easy_setopt(easy.get(), CURLOPT_PRIVATE, this));
    // Requests started together to one https server wait for the first connection's handshake, which tells
    // whether HTTP/2 lets them share it, instead of opening one each. (Over plain http that would only be known
    // from the first response, and a slow first response would hold up all the others.)
    if (scheme_of(request.url) == "https") check(curl_easy_setopt(easy.get(), CURLOPT_PIPEWAIT, 1L));
  }

  std::unique_ptr<Completion> completion;
  std::uint64_t id = 0;
  Request request;
  std::shared_ptr<ConnectionShare> share;
  EasyHandle easy;
  Exchange exchange;
  // When it was sent (its time-out counts from then), and the timer that ends its wait for its turns.
  std::chrono::steady_clock::time_point sent{};
  std::optional<asio::steady_timer> waiting_time_out{};
  // The Session's turn is taken first, then the loop's.
  Turn session_turn;
  Turn loop_turn;
};

using Strand = asio::strand<asio::io_context::executor_type>;
using TrackedExecutor = std::decay_t<decltype(asio::require(std::declval<asio::io_context::executor_type>(),
                                                            asio::execution::outstanding_work.tracked))>;

// The io_context behind `executor` when it is an `Executor` of one or a strand of such an executor.
template <class Executor>
asio::io_context* context_of(const asio::any_io_executor& executor) {
  if (const auto* plain = executor.target<Executor>()) return &plain->context();
  if (const auto* stranded = executor.target<asio::strand<Executor>>())
    return &stranded->get_inner_executor().context();
  return nullptr;
}

// One of libcurl's sockets as the loop watches it. libcurl opens and closes its sockets: the descriptor is
// released, never closed, when libcurl lets go of the socket.
struct SocketWatch {
  SocketWatch(const Strand& strand, curl_socket_t socket) : descriptor(strand, socket), fd(socket) {}
  ~SocketWatch() { forget(); }
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  void forget() noexcept {
    open = false;
    if (descriptor.is_open()) (void)descriptor.release();  // cancels the waits in flight
  }

  asio::posix::stream_descriptor descriptor;
  curl_socket_t fd;
  int wanted = CURL_POLL_NONE;
  bool reading = false;  // a wait for readability in flight
  bool writing = false;
  bool open = true;
};

// The multi handle of one event loop, kept as a service of its io_context: libcurl asks for sockets to be watched
// and for a timer, the loop tells libcurl when a socket is ready or the timer has expired, and transfers that have
// ended resume their coroutines. Everything but `submit` runs on one strand, so that a loop that several threads
// run (a host's own io_context) serialises its transfers.
class MultiService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;  // an empty key, nothing to initialise

  // Creates the strand's timer before this service registers, so that the timer and reactor services are shut
  // down after this one, which still uses them while it removes its transfers.
  explicit MultiService(asio::io_context& io)
      : service(io), strand_(asio::make_strand(io.get_executor())), timer_(strand_) {
    initialise_curl();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) throw OSError("The HTTP client could not create a transfer handle");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // Connections in use count too: after a burst the loop keeps at most this many open.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(MAX_TRANSFERS_AT_ONCE));
  }
  ~MultiService() override { close(); }

  // The service of the loop that `executor` belongs to: an io_context's own executor or a strand of it.
  // RuntimeError for any other executor.
  static MultiService& of(const asio::any_io_executor& executor) {
    asio::io_context* io = context_of<asio::io_context::executor_type>(executor);
    if (io == nullptr) io = context_of<TrackedExecutor>(executor);
    if (io == nullptr) throw vemo_core::RuntimeError("Awaited HTTP requests need an event loop (an io_context)");
    return asio::use_service<MultiService>(*io);
  }

  // From the awaiting coroutine's thread: the transfer joins the multi handle on the strand, or waits there for
  // its turn. A cancellation signalled on `slot` removes it there and resumes its coroutine with
  // operation_aborted.
  void submit(std::unique_ptr<Transfer> transfer, asio::cancellation_slot slot) {
    const std::uint64_t transfer_id = next_id_.fetch_add(1) + 1;
    transfer->id = transfer_id;
    transfer->sent = std::chrono::steady_clock::now();
    const auto wake = [this, transfer_id] { asio::post(strand_, [this, transfer_id] { woken(transfer_id); }); };
    transfer->session_turn.set_wake(wake);
    transfer->loop_turn.set_wake(wake);
    if (slot.is_connected()) {
      slot.assign([this, transfer_id](asio::cancellation_type) {
        asio::dispatch(strand_, [this, transfer_id] { cancel(transfer_id); });
      });
    }
    asio::dispatch(strand_, [this, transfer = std::move(transfer)]() mutable { admit(std::move(transfer)); });
  }

 private:
  void shutdown() override { close(); }

  // The transfers that wait go first, so that no place given up by a running one goes to them. Every handle
  // leaves the multi handle before anything of its transfer goes; then the transfers go, and with them the
  // coroutines that await them.
  void close() noexcept {
    if (multi_ == nullptr) return;
    {
      auto waiting = std::move(waiting_);
      waiting_.clear();
    }
    for (auto& entry : transfers_) curl_multi_remove_handle(multi_, entry.second->easy.get());
    {
      auto transfers = std::move(transfers_);
      transfers_.clear();
    }
    for (auto& entry : sockets_) entry.second->forget();
    sockets_.clear();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_cleanup(multi_);  // closes the kept connections
    multi_ = nullptr;
    ++timer_generation_;
    timer_.cancel();
  }

  // A transfer starts once it has its turn at its Session's gate (if any) and at the loop's. Until then it
  // waits, as long as its time-out lets it.
  void admit(std::unique_ptr<Transfer> transfer) {
    if (multi_ == nullptr) return;  // the loop is going away, and the awaiting coroutine with it
    if (take_turns(*transfer)) {
      add(std::move(transfer));
      return;
    }
    if (transfer->request.timeout.count() > 0) {
      auto& timer = transfer->waiting_time_out.emplace(strand_, transfer->sent + transfer->request.timeout);
      timer.async_wait([this, transfer_id = transfer->id](const asio::error_code& error) {
        if (!error) time_out_waiting(transfer_id);
      });
    }
    const std::uint64_t transfer_id = transfer->id;
    waiting_.emplace(transfer_id, std::move(transfer));
  }

  // Whether the transfer holds both its turns now; otherwise it waits for the one it has just queued for.
  bool take_turns(Transfer& transfer) {
    if (transfer.share && !transfer.session_turn.entered() && !transfer.session_turn.enter(transfer.share->gate)) {
      return false;
    }
    return transfer.loop_turn.entered() || transfer.loop_turn.enter(gate_);
  }

  // A waiting transfer's turn has come, unless it has ended meanwhile.
  void woken(std::uint64_t transfer_id) {
    const auto entry = waiting_.find(transfer_id);
    if (entry == waiting_.end()) return;
    Transfer& transfer = *entry->second;
    (transfer.session_turn.waiting() ? transfer.session_turn : transfer.loop_turn).woken();
    if (!take_turns(transfer)) return;
    auto ready = std::move(entry->second);
    waiting_.erase(entry);
    ready->waiting_time_out.reset();
    // The time spent waiting counts against the time-out: the transfer gets what is left of it.
    if (ready->request.timeout.count() > 0) {
      const auto left = ready->sent + ready->request.timeout - std::chrono::steady_clock::now();
      if (left <= left.zero()) {
        time_out(std::move(ready));
        return;
      }
      const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      curl_easy_setopt(ready->easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left_ms));
    }
    add(std::move(ready));
  }

  void time_out_waiting(std::uint64_t transfer_id) {
    const auto entry = waiting_.find(transfer_id);
    if (entry == waiting_.end()) return;
    auto expired = std::move(entry->second);
    waiting_.erase(entry);
    time_out(std::move(expired));
  }

  // Ends a transfer whose time ran out before it started with the error of one that ran out of time.
  void time_out(std::unique_ptr<Transfer> transfer) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - transfer->sent);
    std::exception_ptr error;
    try {
      transfer->exchange.time_out("Operation timed out after " + std::to_string(waited.count()) +
                                  " milliseconds waiting for other transfers to end");
    } catch (...) {
      error = std::current_exception();
    }
    deliver(std::move(transfer), std::move(error), {});
  }

  void add(std::unique_ptr<Transfer> transfer) {
    CURL* easy = transfer->easy.get();
    const auto [entry, inserted] = transfers_.emplace(transfer->id, std::move(transfer));
    if (const CURLMcode code = curl_multi_add_handle(multi_, easy); code != CURLM_OK) {
      auto failed = std::move(entry->second);
      transfers_.erase(entry);
      deliver(std::move(failed),
              std::make_exception_ptr(
                  OSError(std::string("The HTTP request could not be started (") + curl_multi_strerror(code) + ")")),
              {});
    }
  }

  void cancel(std::uint64_t transfer_id) {
    std::unique_ptr<Transfer> cancelled;
    if (const auto entry = transfers_.find(transfer_id); entry != transfers_.end()) {
      cancelled = std::move(entry->second);
      transfers_.erase(entry);
      curl_multi_remove_handle(multi_, cancelled->easy.get());
    } else if (const auto waiting = waiting_.find(transfer_id); waiting != waiting_.end()) {
      cancelled = std::move(waiting->second);
      waiting_.erase(waiting);
    } else {
      return;  // it has ended already
    }
    deliver(std::move(cancelled), std::make_exception_ptr(std::system_error(asio::error::operation_aborted)), {});
  }

  // The transfer's handle is out of the multi handle: it goes before its coroutine resumes.
  void deliver(std::unique_ptr<Transfer> transfer, std::exception_ptr error, Response response) {
    if (transfers_.empty()) {
      ++timer_generation_;
      timer_.cancel();
    }
    auto completion = std::move(transfer->completion);
    transfer.reset();
    completion->complete(std::move(error), std::move(response));
  }

  static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) noexcept {
    try {
      static_cast<MultiService*>(user)->watch(socket, what);
      return 0;
    } catch (...) {
      return -1;  // libcurl fails the transfers on that socket
    }
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
    auto& self = *static_cast<MultiService*>(user);
    const std::uint64_t generation = ++self.timer_generation_;
    self.timer_.cancel();
    // With no transfer left the timer serves nothing, and a pending wait would keep the loop from running out of
    // work. Adding a transfer sets it again.
    if (timeout_ms < 0 || self.transfers_.empty()) return 0;
    try {
      self.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
      // Never run libcurl from inside its own callback: the action waits for the timer's completion.
      self.timer_.async_wait([&self, generation](const asio::error_code& error) {
        if (error || generation != self.timer_generation_ || self.multi_ == nullptr) return;
        self.act(CURL_SOCKET_TIMEOUT, 0);
      });
      return 0;
    } catch (...) {
      return -1;
    }
  }

  void watch(curl_socket_t socket, int what) {
    auto found = sockets_.find(socket);
    if (what == CURL_POLL_REMOVE) {
      if (found != sockets_.end()) {
        found->second->forget();
        sockets_.erase(found);
      }
      return;
    }
    if (found == sockets_.end()) {
      auto created = std::make_shared<SocketWatch>(strand_, socket);
      found = sockets_.emplace(socket, std::move(created)).first;
    }
    found->second->wanted = what;
    arm(found->second);
  }

  // Waits for what libcurl wants of the socket. Asio's reactor reports readiness by edge, and libcurl need not
  // read a socket dry: a direction that is ready already is acted on at once instead of waiting for an edge that
  // may never come.
  void arm(const std::shared_ptr<SocketWatch>& watch) {
    short events = 0;
    if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) events |= POLLIN;
    if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) events |= POLLOUT;
    if (events == 0) return;
    pollfd probe{watch->fd, events, 0};
    short ready = ::poll(&probe, 1, 0) > 0 ? probe.revents : short{0};
    if ((ready & (POLLERR | POLLHUP | POLLNVAL)) != 0) ready |= events;  // libcurl finds out what it is
    if ((events & POLLIN) != 0) wait(watch, CURL_CSELECT_IN, (ready & POLLIN) != 0);
    if ((events & POLLOUT) != 0) wait(watch, CURL_CSELECT_OUT, (ready & POLLOUT) != 0);
  }

  void wait(const std::shared_ptr<SocketWatch>& watch, int direction, bool ready_now) {
    const bool in = direction == CURL_CSELECT_IN;
    (in ? watch->reading : watch->writing) = true;
    auto on_ready = [this, watch, direction, in](const asio::error_code& error) {
      (in ? watch->reading : watch->writing) = false;
      if (!watch->open || multi_ == nullptr) return;
      act(watch->fd, error ? CURL_CSELECT_ERR : direction);
      if (watch->open) arm(watch);
    };
    if (ready_now) {
      asio::post(strand_, [on_ready = std::move(on_ready)]() mutable { on_ready(asio::error_code()); });
    } else {
      watch->descriptor.async_wait(
          in ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write, std::move(on_ready));
    }
  }

  void act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    finish_ended();
  }

  void finish_ended() {
    // Read every message first: removing a handle invalidates its message.
    std::vector<std::pair<CURL*, CURLcode>> ended;
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) ended.emplace_back(message->easy_handle, message->data.result);
    }
    for (const auto& [easy, code] : ended) {
      char* owner = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
      const auto entry = transfers_.find(reinterpret_cast<Transfer*>(owner)->id);
      if (entry == transfers_.end()) continue;
      auto transfer = std::move(entry->second);
      transfers_.erase(entry);
      curl_multi_remove_handle(multi_, easy);
      std::exception_ptr error;
      Response response;
      try {
        response = transfer->exchange.finish(code);
      } catch (...) {
        error = std::current_exception();
      }
      deliver(std::move(transfer), std::move(error), std::move(response));
    }
  }

  Strand strand_;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  CURLM* multi_ = nullptr;
  std::atomic<std::uint64_t> next_id_{0};
  TransferGate gate_{MAX_TRANSFERS_AT_ONCE};
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;  // in the multi handle
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> waiting_;    // for their turns
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
};

asio::execution_context::id MultiService::id;

struct InitiateTransfer {
  template <class Handler>
  void operator()(Handler handler, MultiService* multi, std::unique_ptr<Transfer>* transfer) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    (*transfer)->completion = std::make_unique<HandlerCompletion<Handler>>(std::move(handler));
    multi->submit(std::move(*transfer), slot);
  }
};

vemo_core::Task<Response> await_transfer(std::unique_ptr<Transfer> transfer) {
  MultiService& multi = MultiService::of(co_await asio::this_coro::executor);
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Response)>(
      InitiateTransfer{}, asio::use_awaitable, &multi, &transfer);
}

}  // namespace

vemo_core::Task<Response> send_async(Request request) {
  // Set up here, so that a request that cannot be sent fails before anything is under way.
  auto transfer = std::make_unique<Transfer>(std::move(request), Headers{}, nullptr);
  co_return co_await await_transfer(std::move(transfer));
}

struct Session::Impl {
  std::shared_ptr<ConnectionShare> share = std::make_shared<ConnectionShare>();
  EasyHandle curl = new_easy_handle();  // the blocking form's, one request at a time
  Headers default_headers;
  std::atomic<bool> busy{false};
};

namespace {
// Claims a Session's blocking handle for one request: a second request at the same time is a caller's bug, made
// loud.
class Claim {
 public:
  explicit Claim(std::atomic<bool>& busy) : busy_(busy) {
    if (busy_.exchange(true)) throw vemo_core::RuntimeError("Session is already sending a request");
  }
  ~Claim() { busy_.store(false); }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  std::atomic<bool>& busy_;
};
}  // namespace

Session::Session(Headers default_headers) : impl_(std::make_unique<Impl>()) {
  impl_->default_headers = std::move(default_headers);
}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Response Session::send(const Request& request) {
  const Claim claim(impl_->busy);
  return perform(impl_->curl.get(), request, impl_->default_headers, impl_->share->get());
}

vemo_core::Task<Response> Session::send_async(Request request) {
  auto transfer = std::make_unique<Transfer>(std::move(request), impl_->default_headers, impl_->share);
  co_return co_await await_transfer(std::move(transfer));
}

const Headers& Session::default_headers() const noexcept { return impl_->default_headers; }
void Session::set_default_headers(Headers headers) { impl_->default_headers = std::move(headers); }

std::string url_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

std::string build_url(std::string_view base, const std::vector<QueryParam>& params) {
  const auto hash = base.find('#');
  const std::string_view head = base.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : base.substr(hash);
  std::string url(head);
  for (const auto& param : params) {
    const bool has_query = url.find('?') != std::string::npos;
    if (!has_query) {
      url += '?';
    } else if (url.back() != '?' && url.back() != '&') {
      url += '&';
    }
    url += url_encode(param.name);
    url += '=';
    url += url_encode(param.value);
  }
  url += fragment;
  return url;
}

std::string redacted_url(std::string_view url) {
  std::string shown(url.substr(0, url.find_first_of("?#")));
  // The authority follows the first "//" when that is where the first "/" is ("scheme://authority/path").
  const auto slashes = shown.find("//");
  if (slashes == std::string::npos || slashes != shown.find('/')) return shown;
  const auto authority = slashes + 2;
  const auto path = std::min(shown.find('/', authority), shown.size());
  const auto at = shown.rfind('@', path == 0 ? 0 : path - 1);
  if (at != std::string::npos && at >= authority) shown.erase(authority, at + 1 - authority);
  return shown;
}

}  // namespace vemo_http
