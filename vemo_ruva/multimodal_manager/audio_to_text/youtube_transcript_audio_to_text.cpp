/*
 * Turns a YouTube address into timed text in three blocking steps that `convert` runs in order:
 * find the video id, pick a language, fetch that transcript. The id comes from the downloader's
 * metadata, and the text patterns are tried only when that lookup ends in a `DownloadError`. The
 * language step reduces the listing to one code, which the fetch step then asks for. Both
 * transcript steps turn the client's `TranscriptRetrievalError` into a `ValueError` that carries
 * it as cause, while other exceptions pass through unchanged.
 */
#include "vemo_ruva/multimodal_manager/audio_to_text/youtube_transcript_audio_to_text.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"
#include "vemo_core/value.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"
#include "vemo_video_downloader/video_downloader.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

using schema::AudioTranscript;
using vemo_core::Task;
using vemo_youtube_transcripts::TranscriptRetrievalError;

namespace {

// The downloader as messages name it.
constexpr const char* DOWNLOADER = "yt-dlp";
constexpr std::string_view MAIN_DOMAIN = "youtube.com/";
constexpr std::string_view SHORT_DOMAIN = "youtu.be/";
// None of these begins with another, so at most one fits at a given position and their order does
// not affect the result.
constexpr std::array<std::string_view, 5> ID_PATHS = {"watch?v=", "embed/", "v/", "e/", "shorts/"};

// The 11 characters at `pos` when each is a word character (letters and digits of any script, "_") or "-"; a
// longer run gives its first 11.
std::optional<std::string> id_at(std::string_view text, std::size_t pos) {
  // `decode_utf8` moves `end` past the character it reads, so the loop counts characters while
  // `pos` and `end` stay byte offsets: eleven two-byte letters give a 22-byte id.
  std::size_t end = pos;
  for (int count = 0; count < 11; ++count) {
    // Fewer than 11 characters left is no id, also when `pos` is already the end of the text.
    if (end >= text.size()) return std::nullopt;
    const char32_t cp = vemo_core::decode_utf8(text, end);
    if (cp != U'-' && !vemo_core::is_word(cp)) return std::nullopt;
  }
  return std::string(text.substr(pos, end - pos));
}

// `pos` may equal the size of the text, which leaves an empty rest, but must not exceed it:
// `substr` would throw `std::out_of_range`. The callers only step past characters they have
// already matched.
bool has_at(std::string_view text, std::size_t pos, std::string_view word) {
  return text.substr(pos).starts_with(word);
}

// "youtube.com/" and one of the id paths, or "youtu.be/", then the id; the leftmost match counts.
std::optional<std::string> path_pattern(std::string_view text) {
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (has_at(text, start, MAIN_DOMAIN)) {
      for (const std::string_view path : ID_PATHS) {
        const std::size_t id_start = start + MAIN_DOMAIN.size() + path.size();
        if (has_at(text, start + MAIN_DOMAIN.size(), path)) {
          // A fitting path with an unfit id does not end the search; a later domain in the text
          // may still give one.
          if (std::optional<std::string> id = id_at(text, id_start)) return id;
        }
      }
    } else if (has_at(text, start, SHORT_DOMAIN)) {
      if (std::optional<std::string> id = id_at(text, start + SHORT_DOMAIN.size())) return id;
    }
  }
  return std::nullopt;
}

// "youtube.com/", anything on the same line, "?" or "&", "v=" and the id. The run between is as long as possible,
// so of the fitting "v=" parameters on that line the last counts; the leftmost domain with one counts.
std::optional<std::string> query_pattern(std::string_view text) {
  for (std::size_t start = text.find(MAIN_DOMAIN); start != std::string_view::npos;
       start = text.find(MAIN_DOMAIN, start + 1)) {
    const std::size_t from = start + MAIN_DOMAIN.size();
    // `find` gives `npos` when no newline follows, and `min` turns that into the end of the text.
    const std::size_t line_end = std::min(text.find('\n', from), text.size());
    // Goes from the last byte of the line back to `from`; the test compares before it decrements,
    // so an empty rest of the line gives no pass. In
    // "youtube.com/x?v=AAAAAAAAAAA&v=BBBBBBBBBBB&v=short then" the last "v=" fails at the space
    // after five letters, so the B's are returned.
    for (std::size_t at = line_end; at-- > from;) {
      if ((text[at] == '?' || text[at] == '&') && has_at(text, at + 1, "v=")) {
        if (std::optional<std::string> id = id_at(text, at + 3)) return id;
      }
    }
  }
  return std::nullopt;
}

// "youtu.be/" and the id.
std::optional<std::string> short_link_pattern(std::string_view text) {
  for (std::size_t start = text.find(SHORT_DOMAIN); start != std::string_view::npos;
       start = text.find(SHORT_DOMAIN, start + 1)) {
    if (std::optional<std::string> id = id_at(text, start + SHORT_DOMAIN.size())) return id;
  }
  return std::nullopt;
}

// As a `List` the codes are logged with brackets and quotes, such as ['en', 'id'], or [] when
// there are none.
vemo_core::List text_list(const std::vector<std::string>& texts) {
  vemo_core::List list;
  for (const std::string& text : texts) list.append(text);
  return list;
}

bool contains(const std::vector<std::string>& codes, const std::string& code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

YouTubeTranscriptAudioToText::YouTubeTranscriptAudioToText(
    std::shared_ptr<std::vector<std::string>> preferred_lang_ids_, bool allow_non_preferred_lang_ids_,
    bool allow_auto_generated_transcripts_, std::optional<std::string> proxy_)
    : BaseAudioToText(ConverterConstruction{}) {
  vemo_core::deprecated<YouTubeTranscriptAudioToText>(AUDIO_DEPRECATED_IN, AUDIO_REMOVED_IN, AUDIO_DEPRECATION_MESSAGE);
  preferred_lang_ids = preferred_lang_ids_ != nullptr && !preferred_lang_ids_->empty()
                           ? std::move(preferred_lang_ids_)
                           : std::make_shared<std::vector<std::string>>(std::vector<std::string>{"id", "en"});
  allow_non_preferred_lang_ids = allow_non_preferred_lang_ids_;
  allow_auto_generated_transcripts = allow_auto_generated_transcripts_;
  proxy = std::move(proxy_);
  std::optional<vemo_youtube_transcripts::ProxyConfig> proxy_config;
  // The member `proxy` keeps an empty string as given; it is the places that use it that treat
  // empty as no proxy.
  if (proxy && !proxy->empty()) proxy_config = vemo_youtube_transcripts::ProxyConfig{.https_url = *proxy};
  transcript_client = std::make_shared<vemo_youtube_transcripts::YouTubeTranscriptApi>(std::move(proxy_config));
  video_downloader = vemo_video_downloader::default_video_downloader();
}

// Taken by value, the address lives in the coroutine's own frame and does not depend on the
// caller's string. An exception from one step ends the conversion, so no later step runs.
Task<std::vector<AudioTranscript>> YouTubeTranscriptAudioToText::convert(std::string audio_source) {
  const vemo_core::Logger& log = *logger();
  log_source(log, "Converting YouTube URL: %s", audio_source);
  const std::string video_id = _extract_video_id(audio_source);
  log.debug("Extracted video ID: %s", video_id);
  const std::string lang_id = _select_best_transcript_lang_id(video_id);
  log.debug("Selected language ID: %s", lang_id);
  co_return _get_transcript(video_id, lang_id);
}

std::string YouTubeTranscriptAudioToText::_extract_video_id(const std::string& audio_source) const {
  vemo_video_downloader::ExtractOptions options;
  options.download = false;
  options.no_playlist = true;
  options.quiet = true;
  if (proxy && !proxy->empty()) options.proxy = proxy;

  // Filled in the handler and used after it, when `e` no longer exists. Because the final
  // `ValueError` is thrown outside the handler it has no nested cause; yt-dlp's message travels in
  // its text instead.
  std::string error_message;
  try {
    const vemo_core::Dict info = video_downloader->extract_info(audio_source, options);
    const vemo_core::Value* id = info.find("id");
    // This leaves the function, since the handler below takes only `DownloadError`: metadata
    // without an id never reaches the patterns.
    if (id == nullptr) throw vemo_core::KeyError(vemo_core::Value("id"));
    return id->is_str() ? id->as_str() : vemo_core::str(*id);
  } catch (const vemo_video_downloader::DownloadError& e) {
    // yt-dlp's message quotes the source, secret query values and all.
    error_message = with_source_shown(e.what(), audio_source);
  }
  logger()->debug(std::string(DOWNLOADER) + " failed to extract video ID, trying regex fallback. Error: %s",
                  error_message);

  // Each pattern searches the whole text before the next one is tried, so a path match anywhere
  // wins over a "v=" parameter that stands earlier.
  // "youtube.com/watch?feature=share&v=dQw4w9WgXcQ" fails the first, as "v=" does not directly
  // follow "watch?", and is found by the second.
  for (const auto pattern : {path_pattern, query_pattern, short_link_pattern}) {
    if (std::optional<std::string> id = pattern(audio_source)) return *id;
  }
  throw vemo_core::ValueError("Unable to identify video ID from the provided YouTube URL: " +
                              shown_source(audio_source) + ". " + DOWNLOADER + " error: " + error_message);
}

std::string YouTubeTranscriptAudioToText::_select_best_transcript_lang_id(const std::string& video_id) const {
  const vemo_core::Logger& log = *logger();
  std::vector<vemo_youtube_transcripts::TranscriptInfo> listing;
  try {
    listing = transcript_client->list(video_id);
  } catch (const TranscriptRetrievalError& e) {
    // Has to run inside the handler: it takes the exception being handled as the cause.
    std::throw_with_nested(vemo_core::ValueError("Failed to fetch available transcripts - Video ID: " + video_id +
                                                 ", Error: " + e.what()));
  }
  std::vector<std::string> manual_lang_ids;
  std::vector<std::string> generated_lang_ids;
  // Both groups keep the order of the listing, which is what makes `front()` below the first one
  // listed.
  for (const auto& transcript : listing) {
    (transcript.is_generated ? generated_lang_ids : manual_lang_ids).push_back(transcript.language_code);
  }
  log.debug("Available manual language IDs: %s", text_list(manual_lang_ids));
  log.debug("Available auto generated language IDs: %s", text_list(generated_lang_ids));

  // Read through the shared pointer at each call, so the pointer must not be null.
  const std::vector<std::string>& preferred = *preferred_lang_ids;
  // The outer loop runs over the preferences, not the listing: with ["id", "en"] and a listing of
  // en, id the result is "id".
  for (const std::string& code : preferred) {
    if (contains(manual_lang_ids, code)) return code;
  }
  // Comes before the generated ones, so any manual transcript beats them: with manual "de",
  // generated "id" and both switches on, "de" is returned although "id" is preferred.
  if (allow_non_preferred_lang_ids && !manual_lang_ids.empty()) return manual_lang_ids.front();
  if (allow_auto_generated_transcripts) {
    for (const std::string& code : preferred) {
      if (contains(generated_lang_ids, code)) return code;
    }
    if (allow_non_preferred_lang_ids && !generated_lang_ids.empty()) return generated_lang_ids.front();
  }
  throw vemo_core::ValueError(
      "No suitable transcript found - either no transcripts are available in preferred languages, or "
      "auto-generated/non-preferred language transcripts are disabled in settings");
}

std::vector<AudioTranscript> YouTubeTranscriptAudioToText::_get_transcript(const std::string& video_id,
                                                                           const std::string& lang_id) const {
  const vemo_core::Logger& log = *logger();
  log.debug("Getting transcript for video ID: %s, language ID: %s", video_id, lang_id);
  std::vector<vemo_youtube_transcripts::Snippet> snippets;
  try {
    // The one code asked for is also what the records below carry as `lang_id`; it is not read
    // back from the snippets.
    snippets = transcript_client->fetch(video_id, {lang_id});
  } catch (const TranscriptRetrievalError& e) {
    std::throw_with_nested(vemo_core::ValueError("Failed to fetch transcript - Video ID: " + video_id +
                                                 ", Language: " + lang_id + ", with error: " + e.what()));
  }
  log.debug("Successfully fetched transcript with %d snippets", snippets.size());
  std::vector<AudioTranscript> audio_transcripts;
  audio_transcripts.reserve(snippets.size());
  // Not const, because the text is moved out of each snippet. A snippet that starts at 1.5 and
  // lasts 2.25 ends at 3.75. Having no snippets gives an empty list, not an error.
  for (vemo_youtube_transcripts::Snippet& snippet : snippets) {
    audio_transcripts.push_back({.text = std::move(snippet.text),
                                 .start_time = snippet.start,
                                 .end_time = snippet.start + snippet.duration,
                                 .lang_id = lang_id});
  }
  return audio_transcripts;
}

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
