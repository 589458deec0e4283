/*
 * Turns one audio source into a list of transcripts by way of a remote job. `convert` settles
 * whether the source is a file, base64 text or a URL and passes on exactly one of two optionals;
 * `_process_audio_transcription` submits it with a POST, takes the job id from the reply and
 * repeats a GET until the job ends or the total wait runs out. The finished reply goes through
 * `result_transcripts`, which sorts the pieces and drops repeated channels. The settings are plain
 * members read again for each request, and texts that quote a reply in that path are masked with
 * the secrets of the request first.
 */
#include "vemo_ruva/multimodal_manager/audio_to_text/prosa_audio_to_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "vemo_core/base64.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/durations.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_http/http.hpp"
#include "vemo_http/secrets.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

using schema::AudioTranscript;
using vemo_core::Dict;
using vemo_core::Task;
using vemo_core::Value;

namespace {

// Bounds each single request; the wait for the whole job is bounded separately by
// `max_polling_duration`.
constexpr std::chrono::seconds REQUEST_TIMEOUT(60);

// An empty string counts as missing, so "" and nullopt lead to the same `ValueError` further down.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

// A field of a reply object; null counts as absent.
const Value* field(const Value& object, const char* name) {
  // A reply that is a list, a string or a number has no fields instead of raising, so a submission
  // answered with one ends in the job id error, which quotes it.
  if (!object.is_dict()) return nullptr;
  const Value* value = object.as_dict().find(name);
  return value == nullptr || value->is_none() ? nullptr : value;
}

void check_inline_duration(std::string_view audio) {
  // Takes the decoded bytes, not the base64 text, so that files and base64 sources are held to the
  // same limit before anything is sent.
  if (get_audio_duration(audio) > MAX_BASE64_AUDIO_DURATION) {
    throw vemo_core::ValueError("Audio duration exceeds 55 seconds (max duration for base64 encoding)");
  }
}

// The common part of the POST and the GET; `_process_audio_transcription` also builds one that it
// never sends, just to learn which values to mask.
vemo_http::Request service_request(vemo_http::Method method, std::string url, const std::string& api_key) {
  vemo_http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.headers = {{"x-api-key", api_key}};
  request.timeout = REQUEST_TIMEOUT;
  // The key rides in a custom header, which a redirect would carry to wherever it points.
  request.follow_redirects = false;
  return request;
}

// A debug line with a reply (or a part of one) as its one "%s" argument, with the secrets of our requests masked,
// should the service echo them; formatted only when debug is on.
void log_reply(const vemo_core::Logger& log, std::string_view format, const Value& reply,
               const vemo_http::Secrets& secrets) {
  if (log.is_enabled_for(vemo_core::LogLevel::DEBUG)) log.debug(format, secrets.mask(vemo_core::str(reply)));
}

// Keeps the channel beside its transcript, because sorting and the check for repeats need it and
// the returned transcripts do not carry it.
struct Piece {
  Value channel;
  AudioTranscript transcript;
};

// The transcripts of a result; a text quoting the result masks `secrets`, those of the request it answers.
std::vector<AudioTranscript> result_transcripts(const Value& result, const vemo_http::Secrets& secrets) {
  std::vector<Piece> pieces;
  const Value* outer = field(result, "result");
  // A missing or null "result" or "data" gives no pieces and so an empty list, not an error.
  if (const Value* data = outer != nullptr ? field(*outer, "data") : nullptr) {
    for (const Value& item : data->as_list()) {
      if (!item.is_dict()) {
        throw vemo_core::TypeError("A transcript piece is not a JSON object: " + secrets.mask(vemo_core::repr(item)));
      }
      const Value* channel = field(item, "channel");
      const Value* transcript = field(item, "transcript");
      const Value* start = field(item, "time_start");
      const Value* end = field(item, "time_end");
      // A piece without a channel gets -1 and so sorts ahead of channel 0; a missing text becomes
      // "" and missing times become 0.
      pieces.push_back(
          {.channel = channel != nullptr ? *channel : Value(-1),
           .transcript = AudioTranscript::create({{"text", transcript != nullptr ? *transcript : Value("")},
                                                  {"start_time", start != nullptr ? *start : Value(0)},
                                                  {"end_time", end != nullptr ? *end : Value(0)},
                                                  {"lang_id", Value()}})});
    }
  }
  // Stable, so pieces with equal channel and start keep the order of the reply. Pieces (1, 0), (0,
  // 2), (0, 1) and one without a channel at 9 come out as (-1, 9), (0, 1), (0, 2), (1, 0).
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    if (vemo_core::less(a.channel, b.channel)) return true;
    if (vemo_core::less(b.channel, a.channel)) return false;
    return a.transcript.start_time < b.transcript.start_time;
  });

  // Each channel's pieces joined by one blank, the channels in the order of their first piece.
  Dict combined_text_by_channel;
  for (const Piece& piece : pieces) {
    // An empty text still adds its blank: "X" followed by "" joins to "X ", which differs from a
    // channel holding just "X", so both of those channels stay.
    if (Value* text = combined_text_by_channel.find(piece.channel)) {
      *text = Value(text->as_str() + " " + piece.transcript.text);
    } else {
      combined_text_by_channel.set(piece.channel, piece.transcript.text);
    }
  }
  // Channels that repeat the speech of an earlier one (the two sides of a stereo recording of one voice) go.
  vemo_core::Set unique_channels;
  std::vector<std::string> current_unique_combined_texts;
  // Whole joined texts are compared, so the way a channel is cut does not matter: "X" and "Y" in
  // two pieces equal "X Y" in one. The first channel with a text is the one kept.
  for (const auto& [channel, text] : combined_text_by_channel) {
    if (std::find(current_unique_combined_texts.begin(), current_unique_combined_texts.end(), text.as_str()) ==
        current_unique_combined_texts.end()) {
      unique_channels.add(channel);
      current_unique_combined_texts.push_back(text.as_str());
    }
  }

  std::vector<AudioTranscript> audio_transcripts;
  // Filtering the sorted pieces keeps their order; each transcript can be moved out because
  // `pieces` is not used afterwards.
  for (Piece& piece : pieces) {
    if (unique_channels.contains(piece.channel)) audio_transcripts.push_back(std::move(piece.transcript));
  }
  return audio_transcripts;
}

}  // namespace

ProsaAudioToText::ProsaAudioToText(std::string api_key_, std::string url_, std::string model_, int polling_interval_)
    : BaseAudioToText(ConverterConstruction{}) {
  vemo_core::deprecated<ProsaAudioToText>(AUDIO_DEPRECATED_IN, AUDIO_REMOVED_IN, AUDIO_DEPRECATION_MESSAGE);
  api_key = std::move(api_key_);
  url = std::move(url_);
  model = std::move(model_);
  _polling_interval = polling_interval_;
}

// With a 32-bit int, 3000000000 passes the check and is stored as 2147483647.
void ProsaAudioToText::polling_interval(const Value& value) {
  // The type is tested first, so `as_int` is reached only for a whole number; throwing before the
  // assignment keeps the old interval.
  if (!value.is_int() || value.as_int() < MIN_POLLING_INTERVAL) {
    throw vemo_core::ValueError("Polling interval must be an int with minimum value of " +
                                std::to_string(MIN_POLLING_INTERVAL));
  }
  // Anything above int's range would be a wait of decades; such a value is kept at int's maximum.
  _polling_interval = static_cast<int>(std::min<std::int64_t>(value.as_int(), std::numeric_limits<int>::max()));
}

Task<std::vector<AudioTranscript>> ProsaAudioToText::convert(std::string audio_source) {
  const vemo_core::Logger& log = *logger();
  log_source(log, "Converting audio source: %s", audio_source);
  // The order of the three attempts decides: the first that yields audio wins. An empty file
  // yields none and falls through to the next attempts.
  if (std::optional<std::string> audio = get_audio_from_file_path(audio_source); audio && !audio->empty()) {
    log_source(log, "Audio source is a valid audio file path: %s", audio_source);
    check_inline_duration(*audio);
    std::optional<std::string> audio_base64 = vemo_core::base64_encode(*audio);
    // Frees the raw bytes before the await; otherwise they would stay in the coroutine's frame
    // beside the base64 copy for as long as the job is polled.
    audio.reset();
    co_return co_await _process_audio_transcription(std::move(audio_base64), std::nullopt);
  }
  if (std::optional<std::string> audio = get_audio_from_base64(audio_source); audio && !audio->empty()) {
    log_source(log, "Audio source is a valid base64 encoded audio string: %s", audio_source);
    check_inline_duration(*audio);
    // The decoded bytes served only to recognise and measure the audio; what is sent is the
    // caller's own text, moved rather than encoded again.
    audio.reset();
    std::optional<std::string> audio_base64 = std::move(audio_source);
    co_return co_await _process_audio_transcription(std::move(audio_base64), std::nullopt);
  }
  // No duration check here, since the audio behind a URL is not read on this side.
  if (_is_valid_url(audio_source)) {
    log_source(log, "Audio source is a URL: %s", audio_source);
    std::optional<std::string> audio_url = std::move(audio_source);
    co_return co_await _process_audio_transcription(std::nullopt, std::move(audio_url));
  }
  throw vemo_core::ValueError("Unsupported audio source");
}

Task<std::vector<AudioTranscript>> ProsaAudioToText::_process_audio_transcription(
    std::optional<std::string> audio_base64, std::optional<std::string> audio_url) {
  if (!given(audio_base64) && !given(audio_url)) {
    throw vemo_core::ValueError("Either audio_base64 or audio_url must be provided");
  }
  const vemo_core::Logger& log = *logger();
  // Logged before the submission, which moves both strings away. With both given, the base64 text
  // wins here and in `_submit_stt_request`.
  log_source(log, "Submitting transcription request: %s", given(audio_base64) ? *audio_base64 : *audio_url);

  // Every request carries the same key to the same endpoint, so the secrets of one stand for all.
  const vemo_http::Secrets secrets(service_request(vemo_http::Method::Post, url, api_key));
  const Value response = co_await _submit_stt_request(std::move(audio_base64), std::move(audio_url));
  log_reply(log, "Received transcription request response: %s", response, secrets);

  const Value* found = field(response, "job_id");
  const Value job_id = found != nullptr ? *found : Value();
  // "." and ".." would not stay one path segment: clients resolve them against the endpoint's path.
  const bool dot_segment = job_id.is_str() && (job_id.as_str() == "." || job_id.as_str() == "..");
  // Refuses a null or empty id before it can be put into a polling URL.
  if (!vemo_core::truthy(job_id) || dot_segment) {
    throw vemo_core::ValueError("Failed to get job ID from transcription request. API response: " +
                                secrets.mask(vemo_core::str(response)));
  }

  // Started after the submission was answered, so the time of the POST does not count; a steady
  // clock is not moved by changes of the system time.
  const auto started = std::chrono::steady_clock::now();
  // The limit is tested after a poll, so even a limit of 0 allows one. With an interval of 5 and a
  // limit of 12, quick polls run at about 0, 5, 10 and 15 seconds, and the one at 15 ends in the
  // timeout.
  while (true) {
    log_reply(log, "Polling transcription result for job ID: %s", job_id, secrets);
    std::optional<Value> result = co_await _query_stt_result(job_id);
    if (result) {
      log_reply(log, "Received transcription result: %s", *result, secrets);
      co_return result_transcripts(*result, secrets);
    }
    // A total wait past what the clock counts is no practical limit: held at the longest a service may name.
    if (std::chrono::steady_clock::now() - started >= vemo_core::held_duration(max_polling_duration)) {
      throw vemo_core::TimeoutError("Transcription job " + secrets.mask(vemo_core::repr(job_id)) +
                                    " was not complete after " + std::to_string(max_polling_duration.count()) +
                                    " seconds");
    }
    // The interval is read on each round, so a change through the setter applies from the next
    // wait.
    co_await vemo_core::sleep(std::chrono::seconds(_polling_interval));
  }
}

Task<Value> ProsaAudioToText::_submit_stt_request(std::optional<std::string> audio_base64,
                                                  std::optional<std::string> audio_url) {
  // Checked here too, because this method can be called without `_process_audio_transcription`.
  if (!given(audio_base64) && !given(audio_url)) {
    throw vemo_core::ValueError("Either audio_base64 or audio_url must be provided");
  }
  Dict audio;
  if (given(audio_base64)) {
    audio.set("data", std::move(*audio_base64));
  } else {
    audio.set("uri", std::move(*audio_url));
  }
  const Dict payload{{"config", Dict{{"model", model}, {"wait", false}, {"auto_punctuation", true}}},
                     {"request", std::move(audio)}};

  vemo_http::Request request = service_request(vemo_http::Method::Post, url, api_key);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = vemo_core::to_json(payload);
  const vemo_http::Response response = co_await vemo_http::send_async(std::move(request));
  co_return vemo_core::parse_json(response.body);
}

Task<std::optional<Value>> ProsaAudioToText::_query_stt_result(Value job_id) {
  vemo_http::Request request =
      service_request(vemo_http::Method::Get, url + "/" + vemo_http::url_encode(vemo_core::str(job_id)), api_key);
  // Taken before the request is moved into the send, which leaves nothing dependable to read the
  // key from.
  const vemo_http::Secrets secrets(request);
  const vemo_http::Response response = co_await vemo_http::send_async(std::move(request));
  // A status such as 404 or 503 means "not ready yet": the body is not parsed, and polling goes on
  // until the time limit.
  if (response.status != 200) co_return std::nullopt;

  Value result = vemo_core::parse_json(response.body);
  const Value status = result["status"];
  if (status == Value("complete")) co_return result;
  if (status == Value("failed") || status == Value("error")) {
    throw vemo_core::RuntimeError("Transcription job " + secrets.mask(vemo_core::repr(job_id)) +
                                  " failed: " + secrets.mask(vemo_core::str(result)));
  }
  // Any other status, such as "queued", counts as still running.
  co_return std::nullopt;
}

// Works on a reply already at hand, so there is no request whose secrets could be collected.
std::vector<AudioTranscript> ProsaAudioToText::_result_to_audio_transcript(const Value& result) const {
  return result_transcripts(result, vemo_http::Secrets());
}

bool ProsaAudioToText::_is_valid_url(std::string_view audio_source) const {
  // RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":"; the authority follows "//".
  const std::size_t colon = audio_source.find(':');
  // The colon must stand right after five characters, which also keeps the index in the loop below
  // inside the scheme; "http:" has it at 4 and fails.
  if (colon == std::string_view::npos || colon != 5) return false;
  const std::string_view scheme = audio_source.substr(0, colon);
  constexpr std::string_view HTTPS = "https";
  for (std::size_t i = 0; i < HTTPS.size(); ++i) {
    const char c = scheme[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != HTTPS[i]) return false;
  }
  const std::string_view rest = audio_source.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  // For "//files.example/a.wav" the search from 2 finds the slash at 15, giving 13 characters. For
  // "///a.wav" it finds 2 and gives an empty authority. Without a delimiter the count is huge, and
  // `substr` cuts it at the end of the text.
  const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  return !authority.empty();
}

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
