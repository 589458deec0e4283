#include "vemo_http/detail/exchange.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <limits>
#include <utility>
#include <variant>

#include "vemo_core/durations.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_http/detail/request_checks.hpp"

namespace vemo_http::detail {

namespace {

using vemo_core::ConnectionError;
using vemo_core::OSError;
using vemo_core::TimeoutError;

std::string_view trim(std::string_view text) noexcept {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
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

}  // namespace

Exchange::Exchange(CURL* curl, const Request& request, const Headers& defaults) : curl_(curl), request_(request) {
  validate(request);
  curl_easy_reset(curl);
  headers_ = header_list(request, defaults);
  if (const auto* multipart = std::get_if<Multipart>(&request.body)) mime_ = mime_body(curl, *multipart);
  try {
    set_options();
  } catch (...) {
    curl_easy_reset(curl);
    throw;
  }
}

Exchange::~Exchange() { curl_easy_reset(curl_); }

Response Exchange::finish(CURLcode code) {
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

void Exchange::time_out(std::string_view detail) {
  const std::size_t length = detail.copy(detail_, sizeof detail_ - 1);
  detail_[length] = '\0';
  raise_transfer_error(CURLE_OPERATION_TIMEDOUT, detail_, collector_, request_);
}

void Exchange::set_options() {
  CURL* curl = curl_;
  const Request& request = request_;
  check(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
  check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail_));
  check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));  // time-outs without SIGALRM: we run on many threads
  check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  // A request that starts on https stays on https: a redirect must not send it on in the clear.
  const bool secure = scheme_of(request.url) == "https";
  check(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https"));
  check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L));
  check(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects)));
  check(
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(vemo_core::held_duration(request.timeout).count())));
  if (request.connect_timeout.count() > 0) {
    check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(vemo_core::held_duration(request.connect_timeout).count())));
  }
  if (request.stall_timeout.count() > 0) {
    check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
    check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                           static_cast<long>(vemo_core::held_duration(request.stall_timeout).count())));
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

Response perform(CURL* curl, const Request& request, const Headers& defaults) {
  Exchange exchange(curl, request, defaults);
  return exchange.finish(curl_easy_perform(curl));
}

}  // namespace vemo_http::detail
