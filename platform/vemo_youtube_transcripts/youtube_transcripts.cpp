/*
 * Turns a video id into its list of caption tracks, or into the timed snippets of one track. Both
 * public calls start at tracks(), which downloads the watch page, gets past the cookie-consent
 * form if there is one, cuts the player JSON out of the page's script and reads the tracks from
 * it. fetch() then picks a track by language and kind, asks for its address as json3 and turns the
 * events into snippets. Nothing is cached between calls, so each one downloads the page again.
 * Unusable answers end in TranscriptRetrievalError, while transport errors pass through unchanged.
 */
#include "vemo_youtube_transcripts/youtube_transcripts.hpp"

#include <cmath>
#include <string_view>
#include <utility>

#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/value.hpp"
#include "vemo_http/http.hpp"

namespace vemo_youtube_transcripts {

using vemo_core::Value;

namespace {

// The trailing space belongs to the marker: scanning starts right behind it, where the object's
// "{" is expected.
constexpr std::string_view PLAYER_RESPONSE = "ytInitialPlayerResponse = ";
constexpr std::string_view CONSENT_FORM = "action=\"https://consent.youtube.com/s\"";

// The JSON object that starts at `start` ("{"), up to its matching "}", strings and their escapes skipped; empty
// when it does not close.
std::string_view json_object_at(std::string_view text, std::size_t start) {
  // Braces inside strings must not count: in {"t":"}"}; the first "}" is text, and the second
  // brings the depth back to 0 and ends the object.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return text.substr(start, i - start + 1);
    }
  }
  // Reached when the text ends first, as in a truncated page; tracks() treats this like a missing
  // marker.
  return {};
}

// The value at a path of object keys, or null where one is missing or not an object.
Value at(const Value& root, std::initializer_list<const char*> path) {
  Value current = root;
  for (const char* key : path) {
    if (!current.is_dict()) return Value();
    current = current.as_dict().get(key);
  }
  return current;
}

// A missing value and one that is not a string both come back as "", so callers cannot tell them
// from an empty string.
std::string text_at(const Value& root, std::initializer_list<const char*> path) {
  const Value value = at(root, path);
  return value.is_str() ? value.as_str() : std::string();
}

// A caption track's name: {"simpleText": ...} or {"runs": [{"text": ...}, ...]}.
std::string name_of(const Value& name) {
  if (const std::string simple = text_at(name, {"simpleText"}); !simple.empty()) return simple;
  std::string joined;
  const Value runs = at(name, {"runs"});
  if (runs.is_list()) {
    for (const Value& run : runs.as_list()) joined += text_at(run, {"text"});
  }
  return joined;
}

// The text between the marker and the next quote, taken as it stands in the HTML; empty when
// either is missing. For name="v" value="cb.2026" it gives cb.2026.
std::string consent_value(std::string_view html) {
  constexpr std::string_view marker = "name=\"v\" value=\"";
  const std::size_t at_marker = html.find(marker);
  if (at_marker == std::string_view::npos) return {};
  const std::size_t start = at_marker + marker.size();
  const std::size_t end = html.find('"', start);
  return end == std::string_view::npos ? std::string() : std::string(html.substr(start, end - start));
}

// `url` with its "fmt" query parameter replaced by "fmt=json3".
std::string with_json3(const std::string& url) {
  const std::size_t question = url.find('?');
  // Without a "?" the position is npos and this takes the whole address.
  std::string out = url.substr(0, question);
  std::string query;
  if (question != std::string::npos) {
    std::string_view rest = std::string_view(url).substr(question + 1);
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string_view item = rest.substr(0, amp);
      // Each kept parameter brings its own "&", so the final fmt=json3 can be appended directly:
      // v=a&fmt=srv3&lang=id becomes v=a&lang=id&fmt=json3. Empty items, as in a&&b, are dropped.
      if (!item.empty() && !item.starts_with("fmt=")) (query += item) += '&';
      // The last item has to be handled apart: npos + 1 wraps to 0, and the loop would read the
      // same item forever.
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
  }
  return out + "?" + query + "fmt=json3";
}

// Builds the error without throwing it, so that each failure is visible as a throw where it
// happens.
TranscriptRetrievalError retrieval_error(const std::string& video_id, const std::string& reason) {
  return TranscriptRetrievalError("Could not retrieve a transcript for the video " + video_id + ": " + reason);
}

// A reply's JSON. What cannot be read, not JSON or nested deeper than the reader goes, is the retrieval error.
Value read_json(std::string_view text, const std::string& video_id, const char* what) {
  try {
    // Both error types below become the same retrieval error, with the reader's own message kept
    // at the end; other exceptions pass through.
    return vemo_core::parse_json(text);
  } catch (const vemo_core::ValueError& e) {
    throw retrieval_error(video_id, std::string(what) + " could not be read: " + e.what());
  } catch (const vemo_core::RuntimeError& e) {
    throw retrieval_error(video_id, std::string(what) + " could not be read: " + e.what());
  }
}

// Event times are in milliseconds: 1500 gives 1.5. A missing or non-numeric field counts as 0.
double seconds_at(const Value& event, const char* field) {
  const Value value = at(event, {field});
  return value.is_number() ? value.as_float() / 1000.0 : 0.0;
}

}  // namespace

// Trailing slashes are stripped because paths starting with "/" are appended to the base address;
// settings() therefore returns the stripped form.
YouTubeTranscriptApi::YouTubeTranscriptApi(std::optional<ProxyConfig> proxy_config,
                                           YouTubeTranscriptApiSettings settings)
    : proxy_config_(std::move(proxy_config)), settings_(std::move(settings)) {
  while (!settings_.base_url.empty() && settings_.base_url.back() == '/') settings_.base_url.pop_back();
}

// Returns the body of a 200 reply; any other status, even another 2xx, becomes a retrieval error
// that names it.
std::string YouTubeTranscriptApi::get(const std::string& url, const std::string& video_id,
                                      const std::string& cookie) const {
  vemo_http::Request request;
  request.url = url;
  request.headers = {{"Accept-Language", "en-US"}};
  if (!cookie.empty()) request.headers.push_back({"Cookie", cookie});
  request.timeout = settings_.timeout;
  if (proxy_config_) {
    const std::optional<std::string>& proxy =
        url.starts_with("https:") ? proxy_config_->https_url : proxy_config_->http_url;
    // With no proxy for this scheme, or an empty one, the request keeps its default.
    if (proxy && !proxy->empty()) request.proxy = proxy;
  }
  const vemo_http::Response response = vemo_http::send(request);
  if (response.status != 200) {
    throw retrieval_error(video_id, "YouTube answered " + std::to_string(response.status) + " " +
                                        std::string(vemo_http::reason_phrase(response.status)));
  }
  return response.body;
}

std::vector<YouTubeTranscriptApi::Track> YouTubeTranscriptApi::tracks(const std::string& video_id) const {
  const std::string watch_url = vemo_http::build_url(settings_.base_url + "/watch", {{"v", video_id}});
  std::string html = get(watch_url, video_id);
  // The same form is looked for again after the retry: if it is still there the consent was
  // refused, and the call fails instead of looping.
  if (html.find(CONSENT_FORM) != std::string::npos) {
    // The cookie-consent page that visitors from some countries get first: accept it and ask again. A value that
    // cannot travel in a header line (CR, LF or NUL) is as unusable as none.
    const std::string value = consent_value(html);
    // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the
    // view would stop before it.
    if (value.empty() || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw retrieval_error(video_id, "YouTube's cookie consent could not be accepted");
    }
    html = get(watch_url, video_id, "CONSENT=YES+" + value);
    if (html.find(CONSENT_FORM) != std::string::npos) {
      throw retrieval_error(video_id, "YouTube's cookie consent could not be accepted");
    }
  }

  const std::size_t marker = html.find(PLAYER_RESPONSE);
  // A view into html, so html must stay alive and unchanged until the object has been parsed.
  const std::string_view object =
      marker == std::string::npos ? std::string_view() : json_object_at(html, marker + PLAYER_RESPONSE.size());
  if (object.empty()) {
    // The captcha is looked for only once no player object was found, so a page that has both is
    // still read.
    if (html.find("class=\"g-recaptcha\"") != std::string::npos) {
      throw retrieval_error(video_id, "YouTube asks for a captcha: too many requests from this address");
    }
    throw retrieval_error(video_id, "the video's watch data could not be found");
  }
  const Value player = read_json(object, video_id, "the video's watch data");

  const Value captions = at(player, {"captions", "playerCaptionsTracklistRenderer", "captionTracks"});
  // The playability status only explains missing tracks; when there is a track list it is not
  // consulted. A status that is "OK" or absent leaves disabled subtitles as the reason.
  if (!captions.is_list()) {
    const std::string status = text_at(player, {"playabilityStatus", "status"});
    if (!status.empty() && status != "OK") {
      throw retrieval_error(video_id,
                            "the video is unavailable (" + text_at(player, {"playabilityStatus", "reason"}) + ")");
    }
    throw retrieval_error(video_id, "subtitles are disabled for this video");
  }
  std::vector<Track> tracks;
  // Page order is kept. An empty list is no error here: list() returns it empty, and fetch()
  // reports that no language matched.
  for (const Value& track : captions.as_list()) {
    tracks.push_back({.info = {.language_code = text_at(track, {"languageCode"}),
                               .language = name_of(at(track, {"name"})),
                               .is_generated = text_at(track, {"kind"}) == "asr"},
                      .base_url = text_at(track, {"baseUrl"})});
  }
  return tracks;
}

std::vector<TranscriptInfo> YouTubeTranscriptApi::list(const std::string& video_id) const {
  std::vector<TranscriptInfo> listing;
  for (Track& track : tracks(video_id)) listing.push_back(std::move(track.info));
  return listing;
}

std::vector<Snippet> YouTubeTranscriptApi::fetch(const std::string& video_id,
                                                 const std::vector<std::string>& languages) const {
  // chosen points into this vector, which must stay unmodified until the address has been copied
  // out.
  const std::vector<Track> listed = tracks(video_id);
  const Track* chosen = nullptr;
  for (const std::string& code : languages) {
    // Published tracks get the first pass. For "id", with a generated track listed before a
    // published one, the first pass skips the generated one and takes the published.
    for (const bool generated : {false, true}) {
      for (const Track& track : listed) {
        // The null check keeps the first match when several tracks share code and kind.
        if (chosen == nullptr && track.info.language_code == code && track.info.is_generated == generated) {
          chosen = &track;
        }
      }
    }
    // A match in an earlier code ends the search, so even a generated track there beats a
    // published one in a later code.
    if (chosen != nullptr) break;
  }
  if (chosen == nullptr) {
    vemo_core::List codes;
    for (const std::string& code : languages) codes.append(code);
    throw retrieval_error(video_id,
                          "no transcript was found for any of the requested language codes: " + vemo_core::repr(codes));
  }

  // Track addresses are absolute, or paths on the site.
  std::string url = chosen->base_url;
  if (url.starts_with("/")) url = settings_.base_url + url;
  // A track that came without an address has "" here and stops at this check.
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    throw retrieval_error(video_id, "the track has no usable address");
  }
  const std::string body = get(with_json3(url), video_id);
  // Checked before parsing, so that an empty reply gets its own message rather than a JSON error.
  if (body.empty()) throw retrieval_error(video_id, "YouTube sent an empty timed text");
  const Value timed_text = read_json(body, video_id, "the timed text");

  // Events without segments lay out the captions window; a lone line break ends a line of auto-generated text.
  std::vector<Snippet> snippets;
  const Value events = at(timed_text, {"events"});
  // Timed text without an event list gives an empty result, not an error.
  if (!events.is_list()) return snippets;
  for (const Value& event : events.as_list()) {
    const Value segments = at(event, {"segs"});
    if (!segments.is_list()) continue;
    std::string text;
    for (const Value& segment : segments.as_list()) text += text_at(segment, {"utf8"});
    if (text.empty() || text == "\n") continue;
    // A missing start or duration becomes 0 and the snippet is kept.
    snippets.push_back({.text = std::move(text),
                        .start = seconds_at(event, "tStartMs"),
                        .duration = seconds_at(event, "dDurationMs")});
  }
  return snippets;
}

}  // namespace vemo_youtube_transcripts
