#include "vemo_google_cloud/speech.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "vemo_core/base64.hpp"
#include "vemo_core/durations.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_http/http.hpp"
#include "vemo_http/secrets.hpp"

namespace vemo_google_cloud {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

namespace {

constexpr const char* SERVICE = "Speech-to-Text";

// An answer and the secrets of the request it answers, which every text quoting the answer masks.
struct Answer {
  Value json;
  vemo_http::Secrets secrets;
};

Answer send_json(AccessTokenSource& tokens, vemo_http::Method method, const std::string& url, std::string body,
                 std::chrono::seconds timeout) {
  vemo_http::Request request;
  request.method = method;
  request.url = url;
  const std::string token = tokens.token();
  request.headers = {{"Authorization", "Bearer " + token}};
  if (method == vemo_http::Method::Post) request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  request.timeout = timeout;
  // The bearer token rides in a header: no redirect may take it elsewhere.
  request.follow_redirects = false;
  vemo_http::Response response = vemo_http::send(request);
  if (response.status < 200 || response.status >= 300) {
    throw vemo_core::OSError(service_error_text(SERVICE, response.status, response.body, token));
  }
  return {vemo_core::parse_json(response.body), vemo_http::Secrets(request)};
}

Duration parse_duration(const Value& value, const vemo_http::Secrets& secrets) {
  if (value.is_none()) return {};
  const std::string& text = value.as_str();
  if (text.size() < 2 || text.back() != 's') throw vemo_core::ValueError("Invalid duration: " + secrets.mask(text));
  const std::string_view number(text.data(), text.size() - 1);
  const std::size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || !digits(whole) || !digits(fraction) || fraction.size() > 9 || whole.size() > 12) {
    throw vemo_core::ValueError("Invalid duration: " + secrets.mask(text));
  }
  Duration duration;
  for (const char c : whole) duration.seconds = duration.seconds * 10 + (c - '0');
  std::int32_t nanos = 0;
  for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  duration.nanos = nanos;
  return duration;
}

// A missing key and a value of another type both give an empty string, so callers need to test
// only for emptiness.
std::string get_text(const Dict& dict, const char* key) {
  const Value* value = dict.find(key);
  return value != nullptr && value->is_str() ? value->as_str() : std::string();
}

RecognizeResponse recognize_response(const Value& json, const vemo_http::Secrets& secrets) {
  RecognizeResponse response;
  if (!json.is_dict()) return response;
  const Value* results = json.as_dict().find("results");
  if (results == nullptr || !results->is_list()) return response;
  for (const Value& item : results->as_list()) {
    if (!item.is_dict()) continue;
    const Dict& entry = item.as_dict();
    SpeechRecognitionResult result;
    if (const Value* alternatives = entry.find("alternatives"); alternatives != nullptr && alternatives->is_list()) {
      for (const Value& alternative : alternatives->as_list()) {
        if (!alternative.is_dict()) continue;
        SpeechRecognitionAlternative parsed;
        parsed.transcript = get_text(alternative.as_dict(), "transcript");
        if (const Value* confidence = alternative.as_dict().find("confidence");
            confidence != nullptr && confidence->is_number()) {
          parsed.confidence = confidence->is_int() ? static_cast<double>(confidence->as_int()) : confidence->as_float();
        }
        result.alternatives.push_back(std::move(parsed));
      }
    }
    const Value* end = entry.find("resultEndTime");
    result.result_end_time = parse_duration(end != nullptr ? *end : Value(), secrets);
    // Masked too: a tag that does not parse is quoted in the converter's log line, and no real tag holds a secret.
    result.language_code = secrets.mask(get_text(entry, "languageCode"));
    response.results.push_back(std::move(result));
  }
  return response;
}

class RestOperation : public Operation {
 public:
  RestOperation(std::shared_ptr<AccessTokenSource> tokens, SpeechSettings settings, Answer state)
      : tokens_(std::move(tokens)), settings_(std::move(settings)), state_(std::move(state)) {}

  RecognizeResponse result(std::chrono::seconds timeout) override {
    // A time-out past what the clock can add is no practical limit: held at the longest a service may name.
    const auto deadline = std::chrono::steady_clock::now() + vemo_core::held_duration(timeout);
    std::chrono::milliseconds interval = settings_.first_poll_interval;
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        throw vemo_core::TimeoutError("Operation did not complete within the designated timeout.");
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
      if (std::chrono::steady_clock::now() >= deadline) {
        throw vemo_core::TimeoutError("Operation did not complete within the designated timeout.");
      }
      // A poll that hangs must not stretch the wait beyond `timeout`: it gets what is left, a second at least.
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
      poll(std::clamp(left, std::chrono::seconds(1), settings_.request_timeout));
      interval = std::min(settings_.max_poll_interval, interval + interval / 2);
    }
    const Dict& state = state_.json.as_dict();
    if (const Value* error = state.find("error"); error != nullptr && error->is_dict()) {
      std::string message = "Speech recognition failed";
      if (const std::string text = get_text(error->as_dict(), "message"); !text.empty()) {
        message += ": " + state_.secrets.mask(text);
      }
      throw vemo_core::OSError(message);
    }
    const Value* response = state.find("response");
    return recognize_response(response != nullptr ? *response : Value(Dict()), state_.secrets);
  }

 private:
  bool done() const {
    const Value* done = state_.json.as_dict().find("done");
    return done != nullptr && done->is_bool() && done->as_bool();
  }

  void poll(std::chrono::seconds request_timeout) {
    const std::string name = get_text(state_.json.as_dict(), "name");
    if (name.empty()) throw vemo_core::OSError("Speech-to-Text answered an operation without a name.");
    // The name is the service's, yet it stays one path segment: a reply cannot steer the request elsewhere.
    const std::string url = settings_.base_url + "/v1/operations/" + vemo_http::url_encode(name);
    Answer state = send_json(*tokens_, vemo_http::Method::Get, url, {}, request_timeout);
    if (!state.json.is_dict()) {
      throw vemo_core::OSError("Speech-to-Text answered an operation that is not an object.");
    }
    if (get_text(state.json.as_dict(), "name").empty()) state.json.as_dict().set("name", name);
    state_ = std::move(state);
  }

  std::shared_ptr<AccessTokenSource> tokens_;
  SpeechSettings settings_;
  Answer state_;
};

}  // namespace

std::string RecognitionConfig::text() const {
  auto quoted = [](const std::string& text) {
    std::string out;
    vemo_core::append_json_string(out, text, true);
    return out;
  };
  std::string out = "language_code: " + quoted(language_code) + "\n";
  out += "audio_channel_count: " + std::to_string(audio_channel_count) + "\n";
  out += std::string("enable_automatic_punctuation: ") + (enable_automatic_punctuation ? "true" : "false") + "\n";
  out += "model: " + quoted(model) + "\n";
  for (const std::string& code : alternative_language_codes) {
    out += "alternative_language_codes: " + quoted(code) + "\n";
  }
  return out;
}

RestSpeechClient::RestSpeechClient(std::shared_ptr<AccessTokenSource> tokens, SpeechSettings settings)
    : tokens_(std::move(tokens)), settings_(std::move(settings)) {}

std::unique_ptr<Operation> RestSpeechClient::long_running_recognize(const RecognitionConfig& config,
                                                                    const RecognitionAudio& audio) {
  List alternatives;
  for (const std::string& code : config.alternative_language_codes) alternatives.append(code);
  const Dict rest_config{{"languageCode", config.language_code},
                         {"alternativeLanguageCodes", std::move(alternatives)},
                         {"model", config.model},
                         {"audioChannelCount", config.audio_channel_count},
                         {"enableAutomaticPunctuation", config.enable_automatic_punctuation}};
  Dict rest_audio;
  if (audio.content) rest_audio.set("content", vemo_core::base64_encode(*audio.content));
  if (audio.uri) rest_audio.set("uri", *audio.uri);
  const std::string body = vemo_core::to_json(Dict{{"config", rest_config}, {"audio", std::move(rest_audio)}});

  Answer state = send_json(*tokens_, vemo_http::Method::Post, settings_.base_url + "/v1/speech:longrunningrecognize",
                           body, settings_.request_timeout);
  if (!state.json.is_dict()) throw vemo_core::OSError("Speech-to-Text answered an operation that is not an object.");
  return std::make_unique<RestOperation>(tokens_, settings_, std::move(state));
}

RecognizeResponse recognize_response_from_json(const Value& json) { return recognize_response(json, {}); }

}  // namespace vemo_google_cloud
