// Video-site downloads: a video's information, with or without downloading it (and extracting its audio).
//
// `VideoDownloader` is the interface the library calls; `YtDlp`, its default, runs Debian's yt-dlp (a run-time need:
// the `yt-dlp` package, and `ffmpeg` for audio extraction). Calls block the calling thread until the program ends.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vemo_core/errors.hpp"
#include "vemo_core/value.hpp"

namespace vemo_video_downloader {

// The site or the program refused the URL or failed the download: the message is the program's own.
class DownloadError : public vemo_core::OtherError {
 public:
  using OtherError::OtherError;
  const char* kind() const noexcept override { return "DownloadError"; }
};

struct ExtractOptions {
  // False: the information only, nothing is written.
  bool download = false;
  // Where a download goes, named by `output_template` inside it.
  std::filesystem::path output_directory{};
  std::string output_template = "%(id)s.%(ext)s";
  // The format preference, such as "m4a/bestaudio/best"; unset: the program's default.
  std::optional<std::string> format{};
  // Extracts the audio track into this codec after the download ("flac"); unset: the file as downloaded.
  std::optional<std::string> extract_audio_format{};
  // Only the single video the URL names, also when it names a playlist as well.
  bool no_playlist = true;
  bool quiet = true;
  // Used when non-empty.
  std::optional<std::string> proxy{};
};

class VideoDownloader {
 public:
  virtual ~VideoDownloader() = default;

  // Without a download, the video's metadata as the site describes it (a mapping with "id", "title", ...). With
  // one, the final file's "id" and "ext" (either may be missing). `DownloadError` when the program fails or prints
  // no JSON object that can be read, `OSError` when it cannot be run.
  virtual vemo_core::Dict extract_info(const std::string& url, const ExtractOptions& options) const = 0;
};

struct YtDlpSettings {
  // The program, looked up on PATH when it holds no "/".
  std::string program = "yt-dlp";
};

// Runs the program with an argument vector (no shell), `--ignore-config` (a user's configuration could add
// `--exec`) and `--` before the URL. The proxy reaches the child through its environment, not its arguments,
// which other users of the machine can read. A URL or proxy holding a NUL character, which would cut it short on
// its way to the child, is a `DownloadError` before anything runs. The child inherits its three standard streams
// and no other descriptor of the host. Both output pipes are drained while the program runs, and the child is
// always waited for.
class YtDlp : public VideoDownloader {
 public:
  explicit YtDlp(YtDlpSettings settings = {});

  vemo_core::Dict extract_info(const std::string& url, const ExtractOptions& options) const override;

  const YtDlpSettings& settings() const noexcept { return settings_; }

 private:
  YtDlpSettings settings_;
};

// The shared default: a `YtDlp` with default settings.
std::shared_ptr<const VideoDownloader> default_video_downloader();

}  // namespace vemo_video_downloader
