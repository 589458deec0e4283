// Timed transcripts of a YouTube video from the transcripts YouTube publishes: no audio is downloaded or decoded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/schema/audio_transcript.hpp"
#include "vemo_youtube_transcripts/youtube_transcripts.hpp"

namespace vemo_video_downloader {
class VideoDownloader;
}

namespace vemo_ruva::multimodal_manager::audio_to_text {

class YouTubeTranscriptAudioToText : public BaseAudioToText {
 public:
  // A non-empty `preferred_lang_ids` is kept as given, shared with the caller (later changes to it are seen); null
  // or empty gives a new ["id", "en"]. The transcript client gets `proxy` as its HTTPS proxy when it is not empty.
  explicit YouTubeTranscriptAudioToText(std::shared_ptr<std::vector<std::string>> preferred_lang_ids = nullptr,
                                        bool allow_non_preferred_lang_ids = false,
                                        bool allow_auto_generated_transcripts = false,
                                        std::optional<std::string> proxy = std::nullopt);

  // The video's id, the chosen language and its transcript, one record per snippet. Never suspends: the metadata
  // lookup, the listing and the fetch block the event loop one after another.
  vemo_core::Task<std::vector<schema::AudioTranscript>> convert(std::string audio_source) override;

  // The id that yt-dlp reports for the address (`KeyError` when its metadata has none). Only yt-dlp's download
  // error falls back to three patterns over the text (YouTube watch, embed, v, e and shorts paths, a "v=" query
  // parameter, youtu.be links); no match is the `ValueError` "Unable to identify video ID from the provided YouTube
  // URL: <source>. yt-dlp error: <its message>".
  std::string _extract_video_id(const std::string& audio_source) const;
  // The first code by the rules: a published transcript in a preferred language (in preference order), then, when
  // allowed, the first published one, then generated ones in the same two ways. Codes compare exactly ("en" is not
  // "en-GB"). `ValueError` "No suitable transcript found - ..." when nothing fits; a failed listing is a
  // `ValueError` with the client's error as its cause.
  std::string _select_best_transcript_lang_id(const std::string& video_id) const;
  // One record per snippet: its text, its start, start plus duration, and `lang_id`. A failed fetch is a
  // `ValueError` with the client's error as its cause.
  std::vector<schema::AudioTranscript> _get_transcript(const std::string& video_id, const std::string& lang_id) const;

  std::shared_ptr<std::vector<std::string>> preferred_lang_ids;
  bool allow_non_preferred_lang_ids;
  bool allow_auto_generated_transcripts;
  // Read at each metadata lookup; the transcript client keeps the proxy it was built with.
  std::optional<std::string> proxy;
  std::shared_ptr<vemo_youtube_transcripts::TranscriptClient> transcript_client;
  // The metadata lookup's downloader; the shared yt-dlp by default.
  std::shared_ptr<const vemo_video_downloader::VideoDownloader> video_downloader;

  const vemo_core::LoggerPtr& logger() const { return logger_.get(*this); }

 private:
  ConverterLogger logger_;
};

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
