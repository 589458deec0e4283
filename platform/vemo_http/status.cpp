// HTTP statuses: what a response's status means, and the error that raises it.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "vemo_http/detail/request_checks.hpp"
#include "vemo_http/http.hpp"

namespace vemo_http {

std::optional<std::string> Response::header(std::string_view name) const {
  if (const Header* found = detail::find_header(headers, name)) return found->value;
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

}  // namespace vemo_http
