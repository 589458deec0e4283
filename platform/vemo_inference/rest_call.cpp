#include "vemo_inference/rest_call.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "vemo_core/durations.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_inference {

using std::chrono::milliseconds;
using vemo_core::Task;
using vemo_core::Value;

namespace {

// Asked-for waits are held at the longest a service may name before they are turned into milliseconds; the
// backoff cap lies far below.
constexpr auto LONGEST_ASKED_SECONDS = static_cast<std::uint64_t>(vemo_core::LONGEST_SERVICE_SECONDS);

// Reads the decimal digits at the start of `text` into `seconds`, held at LONGEST_ASKED_SECONDS; gives how many
// digits there were.
std::size_t read_seconds(std::string_view text, std::uint64_t& seconds) {
  seconds = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    seconds =
        std::min<std::uint64_t>(seconds * 10 + static_cast<std::uint64_t>(text[digits] - '0'), LONGEST_ASKED_SECONDS);
  }
  return digits;
}

// A protobuf JSON duration: "-"?, whole seconds, then "." and 1 to 9 digits, then "s". Negative waits are none.
std::optional<milliseconds> duration_delay(std::string_view text) {
  std::uint64_t seconds = 0;
  const std::size_t whole = read_seconds(text, seconds);
  if (whole == 0) return std::nullopt;
  text.remove_prefix(whole);
  std::uint64_t nanos = 0;
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
      if (digits == 9) return std::nullopt;
      nanos = nanos * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t d = digits; d < 9; ++d) nanos *= 10;
    text.remove_prefix(digits);
  }
  if (text != "s") return std::nullopt;
  const std::uint64_t millis =
      std::min(seconds * 1000 + (nanos + 999'999) / 1'000'000, LONGEST_ASKED_SECONDS * 1000);  // after the fraction
  return milliseconds(static_cast<milliseconds::rep>(millis));
}

}  // namespace

std::optional<milliseconds> retry_after_delay(std::string_view value) {
  // Only the delay-seconds form; a date is rare from these services and falls back to our own backoff.
  constexpr std::string_view blank = " \t";
  const std::size_t first = value.find_first_not_of(blank);
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(blank) - first + 1);
  std::uint64_t seconds = 0;
  if (read_seconds(value, seconds) != value.size()) return std::nullopt;
  return milliseconds(static_cast<milliseconds::rep>(seconds) * 1000);
}

std::optional<milliseconds> retry_info_delay(std::string_view body) {
  const std::optional<Value> read = vemo_core::try_parse_json(body);
  if (!read) return std::nullopt;  // unreadable: no wait asked for
  const Value& parsed = *read;
  const Value* error = parsed.is_dict() ? parsed.as_dict().find("error") : nullptr;
  const Value* details = error != nullptr && error->is_dict() ? error->as_dict().find("details") : nullptr;
  if (details == nullptr || !details->is_list()) return std::nullopt;
  for (const Value& detail : details->as_list()) {
    if (!detail.is_dict()) continue;
    const Value* type = detail.as_dict().find("@type");
    const Value* delay = detail.as_dict().find("retryDelay");
    if (type != nullptr && *type == Value("type.googleapis.com/google.rpc.RetryInfo") && delay != nullptr &&
        delay->is_str()) {
      return duration_delay(delay->as_str());
    }
  }
  return std::nullopt;
}

std::string service_message(const std::string& body, const vemo_http::Secrets& secrets) {
  // An unreadable reply: the text itself follows.
  if (const std::optional<Value> parsed = vemo_core::try_parse_json(body); parsed && parsed->is_dict()) {
    if (const Value* error = parsed->as_dict().find("error"); error != nullptr && error->is_dict()) {
      const vemo_core::Dict& e = error->as_dict();
      std::string out;
      for (const char* tag : {"status", "type"}) {
        if (const Value* v = e.find(tag); v != nullptr && v->is_str()) out = v->as_str() + ": ";
      }
      if (const Value* message = e.find("message"); message != nullptr && message->is_str()) {
        return secrets.mask(out + message->as_str());
      }
    }
  }
  // Masked before it is cut, so that no part of a secret shows at the cut.
  const std::string masked = secrets.mask(body);
  constexpr std::size_t shown = 200;
  return masked.size() <= shown ? masked : masked.substr(0, shown) + "...";
}

namespace {

bool retryable_status(int status) { return status == 429 || status >= 500; }

milliseconds backoff_for(const JsonPost& post, int retry, std::optional<milliseconds> asked) {
  const double factor = std::pow(2.0, retry);
  const double wanted = static_cast<double>(post.endpoint.first_backoff.count()) * factor;
  milliseconds wait(static_cast<milliseconds::rep>(std::min(wanted, 1e12)));
  if (asked) wait = std::max(wait, *asked);
  return std::min(wait, post.endpoint.max_backoff);
}

std::string seconds_text(milliseconds wait) { return vemo_core::float_text(static_cast<double>(wait.count()) / 1000); }

[[noreturn]] void raise_status(const JsonPost& post, const vemo_http::Secrets& secrets,
                               const vemo_http::Response& response) {
  const std::string message = post.service + " answered " + std::to_string(response.status) + " " +
                              std::string(vemo_http::reason_phrase(response.status)) + ": " +
                              service_message(response.body, secrets);
  try {
    response.raise_for_status();
  } catch (...) {
    std::throw_with_nested(vemo_core::OSError(message));
  }
  throw vemo_core::OSError(message);  // a 4xx or 5xx status always raised above
}

}  // namespace

vemo_http::Secrets secrets_of(const JsonPost& post) {
  vemo_http::Request request;
  request.url = post.url;
  request.headers = post.headers;
  return vemo_http::Secrets(request);
}

Task<Value> post_json(JsonPost post) {
  vemo_http::Request request;
  request.method = vemo_http::Method::Post;
  request.url = post.url;
  request.headers = post.headers;
  request.headers.push_back({"Content-Type", "application/json"});
  // The API key rides in a custom header, which libcurl would carry along to another host on a redirect.
  request.follow_redirects = false;
  request.body = post.body;
  if (post.retry.timeout > 0) request.timeout = vemo_core::held_milliseconds(post.retry.timeout);
  const vemo_http::Secrets secrets = secrets_of(post);
  for (int attempt = 0;; ++attempt) {
    const bool may_retry = attempt < post.retry.max_retries;
    std::optional<vemo_http::Response> response;
    std::string failure;
    try {
      // A named copy: g++ 12 destroys an aggregate argument made inside a co_await expression twice.
      vemo_http::Request this_attempt = request;
      response = co_await vemo_http::send_async(std::move(this_attempt));
    } catch (const vemo_core::TimeoutError& e) {
      if (!may_retry) throw;
      failure = vemo_core::error_repr(e);
    } catch (const vemo_core::ConnectionError& e) {
      if (!may_retry) throw;
      failure = vemo_core::error_repr(e);
    }
    if (response && retryable_status(response->status)) {
      if (!may_retry) raise_status(post, secrets, *response);
      failure = std::to_string(response->status) + " " + std::string(vemo_http::reason_phrase(response->status));
    }
    if (response && failure.empty()) {
      if (response->status >= 400) raise_status(post, secrets, *response);
      try {
        co_return vemo_core::parse_json(response->body);
      } catch (const vemo_core::JSONDecodeError& e) {
        std::throw_with_nested(
            vemo_core::JSONDecodeError("The " + post.service + " answered with invalid JSON: " + e.what()));
      }
    }
    // A service asks for a wait in a Retry-After header (Anthropic) or in the error body (Google's RetryInfo).
    std::optional<milliseconds> asked;
    if (response) {
      if (const auto retry_after = response->header("Retry-After")) asked = retry_after_delay(*retry_after);
      if (const auto in_body = retry_info_delay(response->body)) asked = asked ? std::max(*asked, *in_body) : *in_body;
    }
    const milliseconds wait = backoff_for(post, attempt, asked);
    if (post.logger) {
      post.logger->warning("%s failed with %s; retrying in %s s (retry %d of %d).", post.service, secrets.mask(failure),
                           seconds_text(wait), attempt + 1, post.retry.max_retries);
    }
    co_await vemo_core::sleep(wait);
  }
}

}  // namespace vemo_inference
