/*
 * Builds one multipart POST per transcription, sends it and turns the reply into a value or an
 * exception. The constructor settles key, address and timeout once, and the const methods only
 * read them. Success replies are parsed or passed on as text according to the requested format,
 * while any status outside 200 to 299 leaves through one helper that masks the request's secrets
 * in its message.
 */
#include "vemo_openai/openai.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_http/http.hpp"
#include "vemo_http/secrets.hpp"
#include "vemo_inference/rest_call.hpp"

namespace vemo_openai {

namespace {

constexpr const char* SERVICE = "OpenAI API";

std::string configured_base_url(const std::optional<std::string>& given) {
  std::string base;
  if (given) {
    base = *given;
  } else if (const char* env = std::getenv("OPENAI_BASE_URL"); env != nullptr && *env != '\0') {
    base = env;
  } else {
    base = DEFAULT_BASE_URL;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// A form field's text for a number: "0" for a whole number, the shortest round-trip text otherwise ("0.2").
std::string number_text(double value) {
  // The bound keeps the cast to long long in range and exact; NaN and infinities fail the first
  // test. 1.0 gives "1", while 0.2 differs from its truncation and falls through.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return vemo_core::float_text(value);
}

// The headers that carry the key, the same on every request.
vemo_http::Headers key_headers(const std::string& api_key) { return {{"Authorization", "Bearer " + api_key}}; }

vemo_http::Part field(std::string name, std::string data) { return {.name = std::move(name), .data = std::move(data)}; }

[[noreturn]] void raise_status(const vemo_http::Response& response, const vemo_http::Request& request) {
  const std::string message = std::string(SERVICE) + " answered " + std::to_string(response.status) + " " +
                              std::string(vemo_http::reason_phrase(response.status)) + ": " +
                              vemo_inference::service_message(response.body, vemo_http::Secrets(request));
  // `throw_with_nested` captures the exception being handled, so it must run inside the catch
  // block. If `raise_for_status` returns normally, the plain error below still keeps this function
  // from returning.
  try {
    response.raise_for_status();
  } catch (...) {
    std::throw_with_nested(vemo_core::OSError(message));
  }
  throw vemo_core::OSError(message);
}

}  // namespace

OpenAI::OpenAI(std::string api_key, ClientSettings settings)
    : api_key_(std::move(api_key)), base_url_(configured_base_url(settings.base_url)), timeout_(settings.timeout) {}

vemo_core::Value OpenAI::create_transcription(const TranscriptionCreateParams& params) const {
  vemo_http::Multipart form;
  form.parts.push_back({.name = "file",
                        .data = params.file.content,
                        .filename = params.file.filename,
                        .content_type = params.file.content_type});
  form.parts.push_back(field("model", params.model));
  if (params.language) form.parts.push_back(field("language", *params.language));
  if (params.prompt) form.parts.push_back(field("prompt", *params.prompt));
  form.parts.push_back(field("response_format", params.response_format));
  form.parts.push_back(field("temperature", number_text(params.temperature)));
  for (const std::string& granularity : params.timestamp_granularities) {
    form.parts.push_back(field("timestamp_granularities[]", granularity));
  }

  vemo_http::Request request;
  request.method = vemo_http::Method::Post;
  request.url = base_url_ + "/audio/transcriptions";
  request.headers = key_headers(api_key_);
  request.headers.push_back({"Accept", "application/json"});
  // The form is moved from here, so every part must be added before this line.
  request.body = std::move(form);
  request.timeout = timeout_;
  // The key rides in a header: a redirect must not carry it elsewhere.
  request.follow_redirects = false;
  const vemo_http::Response response = vemo_http::send(request);
  // With redirects off, a 307 also ends here as an error.
  if (response.status < 200 || response.status >= 300) raise_status(response, request);

  // Returned before parsing, so a plain transcript such as "42" stays text.
  if (params.response_format != "json" && params.response_format != "verbose_json") return response.body;
  try {
    return vemo_core::parse_json(response.body);
  } catch (const vemo_core::JSONDecodeError& e) {
    throw vemo_core::JSONDecodeError(std::string("The ") + SERVICE + " answered with invalid JSON: " + e.what());
  }
}

std::string OpenAI::mask(std::string_view text) const {
  // This request is never sent; it only hands `Secrets` the same key header that real calls carry.
  vemo_http::Request request;
  request.url = base_url_;
  request.headers = key_headers(api_key_);
  return vemo_http::Secrets(request).mask(text);
}

}  // namespace vemo_openai
