#include "vemo_http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <limits>
#include <utility>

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
  if (request.url.find('\0') != std::string::npos) {
    throw ValueError("Invalid URL: " + redacted_url(request.url) + " (it contains a NUL character)");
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
  if (request.method == Method::Head) {
    const auto* raw = std::get_if<std::string>(&request.body);
    if (raw == nullptr || !raw->empty()) throw ValueError("A HEAD request cannot carry a body");
  }
  if (request.max_redirects < 0) throw ValueError("max_redirects must not be negative");
  if (request.timeout.count() < 0 || request.connect_timeout.count() < 0) {
    throw ValueError("HTTP time-outs must not be negative");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Collecting the response

// The header lines of all responses of one transfer (redirects and interim responses included) stop here. Apart
// from the body limit: a caller who caps a small body does not mean to cap ordinary headers with it.
constexpr std::size_t MAX_HEADER_BYTES = std::size_t{1} << 20;

struct Collector {
  Response& response;
  std::size_t limit;  // of the body
  std::size_t header_bytes = 0;
  bool headers_too_large = false;
  bool body_too_large = false;
  std::exception_ptr failure{};  // thrown inside a callback; must not cross libcurl's C frames
};

void take_header_line(Response& response, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: an interim (1xx) or redirect response is over, only the last one is kept.
    response.headers.clear();
    response.body.clear();
    return;
  }
  if (line.empty()) return;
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
    take_header_line(collector.response, std::string_view(data, bytes));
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
  if (code == CURLE_TOO_MANY_REDIRECTS) {
    throw OSError("Too many redirects (limit " + std::to_string(request.max_redirects) + ") for url: " + url);
  }
  // libcurl's own account names hosts, ports and durations, never a query or a header value.
  const std::string detail = *detail_buffer != '\0' ? detail_buffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      throw TimeoutError("Request timed out for url: " + url + " (" + detail + ")");
    case CURLE_UNSUPPORTED_PROTOCOL:  // the request's own scheme was checked: this is where a redirect led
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
// One transfer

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

// Leaves the handle with no pointer into this call's frame, and with its connections kept.
struct ResetOnExit {
  CURL* curl;
  ~ResetOnExit() { curl_easy_reset(curl); }
};

Response perform(CURL* curl, const Request& request, const Headers& defaults) {
  validate(request);
  curl_easy_reset(curl);

  Response response;
  Collector collector{response, request.max_response_bytes};
  char detail[CURL_ERROR_SIZE] = {};
  const HeaderList headers = header_list(request, defaults);
  MimeBody mime;
  if (const auto* multipart = std::get_if<Multipart>(&request.body)) mime = mime_body(curl, *multipart);
  const ResetOnExit reset{curl};

  check(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
  check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail));
  check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));  // time-outs without SIGALRM: we run on many threads
  check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L));
  check(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects)));
  check(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
  if (request.connect_timeout.count() > 0) {
    check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())));
  }
  check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
  check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
  check(curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
  check(curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
  if (request.proxy) check(curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy->c_str()));
  check(curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, request.path_as_is ? 1L : 0L));
  check(curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""));  // every encoding libcurl can decode
  check(curl_easy_setopt(curl, CURLOPT_USERAGENT, "vemo_http"));
  check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));
  check(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header));
  check(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collector));
  check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body));
  check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector));
  // A declared Content-Length over the limit fails before the body is read; the body callback covers the rest.
  // HEAD is left out: its Content-Length describes a body that never comes.
  if (request.method != Method::Head &&
      request.max_response_bytes <= static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max())) {
    check(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes)));
  }

  const std::string method(method_name(request.method));
  if (mime) {
    check(curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get()));
    if (request.method != Method::Post) check(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str()));
  } else if (const auto& raw = std::get<std::string>(request.body); !raw.empty() || request.method == Method::Post) {
    check(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw.size())));
    check(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, raw.data()));
    if (request.method != Method::Post) check(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str()));
  } else if (request.method == Method::Head) {
    check(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L));
  } else if (request.method == Method::Get) {
    check(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  } else {
    check(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str()));
  }

  const CURLcode code = curl_easy_perform(curl);
  if (collector.failure) std::rethrow_exception(collector.failure);
  if (code != CURLE_OK) raise_transfer_error(code, detail, collector, request);

  long status = 0;
  check(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status));
  char* effective_url = nullptr;
  check(curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url));
  response.status = static_cast<int>(status);
  response.url = effective_url != nullptr ? effective_url : request.url;
  return response;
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
  return perform(curl.get(), request, {});
}

vemo_core::Task<Response> send_async(Request request) {
  auto work = [request = std::move(request)] { return send(request); };
  co_return co_await vemo_core::to_thread(std::move(work));
}

struct Session::Impl {
  EasyHandle curl = new_easy_handle();
  Headers default_headers;
  std::atomic<bool> busy{false};
};

namespace {
// Claims a Session's handle for one request: a second request at the same time is a caller's bug, made loud.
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
  return perform(impl_->curl.get(), request, impl_->default_headers);
}

vemo_core::Task<Response> Session::send_async(Request request) {
  // Claimed here, on the caller's side, so that overlapping awaits fail whichever worker runs first.
  const Claim claim(impl_->busy);
  Impl* impl = impl_.get();
  auto work = [impl, request = std::move(request)] {
    return perform(impl->curl.get(), request, impl->default_headers);
  };
  co_return co_await vemo_core::to_thread(std::move(work));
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
