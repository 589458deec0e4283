// One JSON POST to a model service, with the retry policy of the invokers: 429, 5xx, time-outs and broken
// connections are tried again with backoff; other failures end the call at once. Shared by the REST clients of
// this folder.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vemo_core/async.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/retry.hpp"
#include "vemo_core/value.hpp"
#include "vemo_http/http.hpp"
#include "vemo_http/secrets.hpp"
#include "vemo_inference/endpoint.hpp"

namespace vemo_inference {

struct JsonPost {
  // The service as messages name it ("Gemini API").
  std::string service{};
  std::string url{};
  // The headers, the API key's among them: its value is masked in every message that quotes the service.
  vemo_http::Headers headers{};
  std::string body{};
  vemo_core::RetryConfig retry{};
  EndpointSettings endpoint{};
  // Where retries are reported (at warning level).
  vemo_core::LoggerPtr logger{};
};

// The secrets `post` carries (the key in its headers, secret values of its URL), which a text quoting its answer
// masks: `post_json`'s own messages, and a client's that read the answer further.
vemo_http::Secrets secrets_of(const JsonPost& post);

// The parsed JSON body of the first successful answer. Failures:
// - an HTTP error status: `OSError` "Gemini API answered 400 Bad Request: <the service's message>", with the
//   `vemo_http::HttpStatusError` (status and body) attached as its cause;
// - a body that is not JSON: `JSONDecodeError` "The Gemini API answered with invalid JSON: <reason>";
// - transport failures: vemo_http's `TimeoutError`, `ConnectionError` or `OSError`.
vemo_core::Task<vemo_core::Value> post_json(JsonPost post);

// The wait that a `Retry-After` value asks for in its delay-seconds form ("120"); nothing for a date or anything
// else. Waits beyond a billion seconds read as a billion seconds: far past any backoff cap, and never an overflow.
std::optional<std::chrono::milliseconds> retry_after_delay(std::string_view value);

// The wait that a Google error body asks for: the "retryDelay" of its "type.googleapis.com/google.rpc.RetryInfo"
// entry in `error.details`, a duration in protobuf's JSON form ("13s", "0.250s": seconds with up to nine decimals),
// rounded up to whole milliseconds and held like `retry_after_delay`; nothing when the body carries none.
std::optional<std::chrono::milliseconds> retry_info_delay(std::string_view body);

// The service's own account of an error status: "<status or type>: <message>" from the body
// {"error": {"message": ..., "status" or "type": ...}} that Google, Anthropic and OpenAI answer with; else the start
// of the body. The `secrets` of the request it answers are masked in it.
std::string service_message(const std::string& body, const vemo_http::Secrets& secrets = {});

}  // namespace vemo_inference
