// The transcripts that YouTube publishes for a video: which there are, and the timed text of one.
//
// `TranscriptClient` is the interface the library calls; `YouTubeTranscriptApi`, its default, reads the caption
// tracks from a video's watch page and fetches a track as json3 timed text. Both rest on YouTube's undocumented web
// formats, which change without notice. Calls block the calling thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vemo_core/errors.hpp"

namespace vemo_youtube_transcripts {

// The video's transcripts cannot be had: the video is unavailable, its captions are off, no track has a requested
// language, or YouTube refused or garbled an answer. Transport failures are vemo_http's `OSError` kinds instead.
class TranscriptRetrievalError : public vemo_core::OtherError {
 public:
  using OtherError::OtherError;
  const char* kind() const noexcept override { return "TranscriptRetrievalError"; }
};

struct TranscriptInfo {
  // The track's language code as YouTube writes it ("en", "en-GB", "pt-BR").
  std::string language_code{};
  // Its language's name as YouTube shows it ("English (auto-generated)").
  std::string language{};
  // Made by speech recognition rather than published by the video's owner.
  bool is_generated = false;
  bool operator==(const TranscriptInfo&) const = default;
};

struct Snippet {
  std::string text{};
  // Seconds from the start of the video.
  double start = 0;
  double duration = 0;
  bool operator==(const Snippet&) const = default;
};

// Proxies by the scheme of the address asked for; unset: none (the environment's proxy variables still apply).
struct ProxyConfig {
  std::optional<std::string> http_url{};
  std::optional<std::string> https_url{};
};

class TranscriptClient {
 public:
  virtual ~TranscriptClient() = default;

  // The video's published transcripts in the order YouTube lists them (machine translations are not listed).
  virtual std::vector<TranscriptInfo> list(const std::string& video_id) const = 0;
  // The snippets of the first transcript in one of `languages` (codes compared exactly, in the order given; a
  // published transcript before a generated one of the same code).
  virtual std::vector<Snippet> fetch(const std::string& video_id, const std::vector<std::string>& languages) const = 0;
};

struct YouTubeTranscriptApiSettings {
  // Where the watch pages are; a track's timed-text address comes from its page.
  std::string base_url = "https://www.youtube.com";
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

class YouTubeTranscriptApi : public TranscriptClient {
 public:
  explicit YouTubeTranscriptApi(std::optional<ProxyConfig> proxy_config = std::nullopt,
                                YouTubeTranscriptApiSettings settings = {});

  // One request for the watch page.
  std::vector<TranscriptInfo> list(const std::string& video_id) const override;
  // One request for the watch page, one for the track.
  std::vector<Snippet> fetch(const std::string& video_id, const std::vector<std::string>& languages) const override;

  const std::optional<ProxyConfig>& proxy_config() const noexcept { return proxy_config_; }
  const YouTubeTranscriptApiSettings& settings() const noexcept { return settings_; }

 private:
  struct Track {
    TranscriptInfo info;
    std::string base_url;
  };
  std::vector<Track> tracks(const std::string& video_id) const;
  std::string get(const std::string& url, const std::string& video_id, const std::string& cookie = "") const;

  std::optional<ProxyConfig> proxy_config_;
  YouTubeTranscriptApiSettings settings_;
};

}  // namespace vemo_youtube_transcripts
