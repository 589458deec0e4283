#include "vemo_inference/rest_call.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_inference {

using std::chrono::milliseconds;
using vemo_core::Task;
using vemo_core::Value;

std::string without_secret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

std::string service_message(const std::string& body) {
  try {
    const Value parsed = vemo_core::parse_json(body);
    if (parsed.is_dict()) {
      if (const Value* error = parsed.as_dict().find("error"); error != nullptr && error->is_dict()) {
        const vemo_core::Dict& e = error->as_dict();
        std::string out;
        for (const char* tag : {"status", "type"}) {
          if (const Value* v = e.find(tag); v != nullptr && v->is_str()) out = v->as_str() + ": ";
        }
        if (const Value* message = e.find("message"); message != nullptr && message->is_str()) {
          return out + message->as_str();
        }
      }
    }
  } catch (const vemo_core::ValueError&) {
    // Not JSON: the text itself follows.
  } catch (const vemo_core::RuntimeError&) {
  }
  constexpr std::size_t shown = 200;
  return body.size() <= shown ? body : body.substr(0, shown) + "...";
}

namespace {

bool retryable_status(int status) { return status == 429 || status >= 500; }

milliseconds backoff_for(const JsonPost& post, int retry, const std::optional<std::string>& retry_after) {
  const double factor = std::pow(2.0, retry);
  const double wanted = static_cast<double>(post.endpoint.first_backoff.count()) * factor;
  milliseconds wait(static_cast<milliseconds::rep>(std::min(wanted, 1e12)));
  if (retry_after) {
    // Only the delay-seconds form; a date is rare from these services and falls back to our own backoff.
    char* end = nullptr;
    const long seconds = std::strtol(retry_after->c_str(), &end, 10);
    if (end != retry_after->c_str() && *end == '\0' && seconds > 0) wait = std::max(wait, milliseconds(seconds * 1000));
  }
  return std::min(wait, post.endpoint.max_backoff);
}

std::string seconds_text(milliseconds wait) { return vemo_core::float_text(static_cast<double>(wait.count()) / 1000); }

[[noreturn]] void raise_status(const JsonPost& post, const vemo_http::Response& response) {
  const std::string message = post.service + " answered " + std::to_string(response.status) + " " +
                              std::string(vemo_http::reason_phrase(response.status)) + ": " +
                              without_secret(service_message(response.body), post.secret);
  try {
    response.raise_for_status();
  } catch (...) {
    std::throw_with_nested(vemo_core::OSError(message));
  }
  throw vemo_core::OSError(message);  // a 4xx or 5xx status always raised above
}

}  // namespace

Task<Value> post_json(JsonPost post) {
  vemo_http::Request request;
  request.method = vemo_http::Method::Post;
  request.url = post.url;
  request.headers = post.headers;
  request.headers.push_back({"Content-Type", "application/json"});
  // The API key rides in a custom header, which libcurl would carry along to another host on a redirect.
  request.follow_redirects = false;
  request.body = post.body;
  if (post.retry.timeout > 0) {
    request.timeout = milliseconds(static_cast<milliseconds::rep>(std::ceil(post.retry.timeout * 1000)));
  }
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
      if (!may_retry) raise_status(post, *response);
      failure = std::to_string(response->status) + " " + std::string(vemo_http::reason_phrase(response->status));
    }
    if (response && failure.empty()) {
      if (response->status >= 400) raise_status(post, *response);
      try {
        co_return vemo_core::parse_json(response->body);
      } catch (const vemo_core::JSONDecodeError& e) {
        std::throw_with_nested(
            vemo_core::JSONDecodeError("The " + post.service + " answered with invalid JSON: " + e.what()));
      }
    }
    const milliseconds wait =
        backoff_for(post, attempt, response ? response->header("Retry-After") : std::optional<std::string>());
    if (post.logger) {
      post.logger->warning("%s failed with %s; retrying in %s s (retry %d of %d).", post.service,
                           without_secret(failure, post.secret), seconds_text(wait), attempt + 1,
                           post.retry.max_retries);
    }
    co_await vemo_core::sleep(wait);
  }
}

}  // namespace vemo_inference
