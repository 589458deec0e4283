// What the audio converters share: the audio check, the duration and the mono FLAC form of audio held in memory,
// and the readers that turn a source text (a file path, base64 text, a downloadable URL, a video URL) into audio.
//
// "Audio" is whatever libsndfile opens from the bytes alone (the format detected from the data; no name, extension
// or MIME type comes with them) and decodes to the end without an error; no list of accepted formats is kept here.
// Each call decodes the whole payload in memory, on the calling thread, and keeps nothing: converters call these
// on the event loop, which a long decode holds up.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/logging.hpp"

namespace vemo_video_downloader {
class VideoDownloader;
}

namespace vemo_ruva::multimodal_manager::audio_to_text {

// The module logger, "vemo_ruva.multimodal_manager.audio_to_text.audio_to_text_utils"; written at debug level only.
const vemo_core::LoggerPtr& audio_utils_logger();

// Whether the bytes are audio: every frame decodes. Never raises because of the bytes: a failure is a debug line
// "The provided binary data is not a valid audio file with error: <libsndfile's text>" and false.
bool is_binary_data_audio(std::string_view audio_binary_data);

// The length in seconds: the frame count libsndfile reports divided by the sample rate (48000 frames at 16000 Hz
// give 3.0). Bytes libsndfile cannot open raise its error as a `RuntimeError`.
double get_audio_duration(std::string_view audio_binary_data);

// A complete one-channel FLAC file with 24-bit samples at the source's sample rate and with the source's frames;
// several channels become their mean per frame, and nothing else changes (no resampling, no change of level).
// libsndfile's errors, for bytes it cannot decode or a failing encoder, raise a `RuntimeError`.
// Clipping is on: a float source beyond ±1.0 saturates at full scale instead of wrapping around.
std::string convert_audio_to_mono_flac(std::string_view input_audio_bytes);

// A source as log lines show it: the text unchanged, except that in a URL (a text with an authority, as
// `vemo_http::url_parts` reads it) the password of its user information, or its user name when it comes without a
// password, and the values of its secret query parameters (`vemo_http::is_secret_parameter`: X-Amz-*, X-Goog-*,
// Signature, sig, token, access_token, refresh_token, id_token, key, api_key, apikey, client_secret, password) are
// masked, whatever their length: "https://user:***@host/a.wav?X-Amz-Signature=***&v=1", "https://***@host/a.wav".
// The rest, the fragment included, stays.
std::string shown_source(std::string_view source);
// `text` (a message that may quote `source`, such as a downloader's error) with each occurrence of the source in its
// shown form, and the secrets of the source (those `vemo_http::Secrets` takes from a URL) masked wherever else they
// appear, raw, percent-encoded or decoded.
std::string with_source_shown(std::string_view text, std::string_view source);
// `logger`'s debug line `format` with the shown source as its one "%s" argument, formatted only when debug is on
// (a source may be a whole base64 file).
void log_source(const vemo_core::Logger& logger, std::string_view format, std::string_view source);

// Whether the whole text is a YouTube address: an optional "http://" or "https://", an optional "www." or "m.",
// "youtube.com" or "youtu.be", then nothing or "/" and anything but a line feed; one line feed may end the text.
// Letter case does not matter. Never raises, logs nothing.
bool is_youtube_url(std::string_view source);

// The readers. Each tries the text as its kind of source without testing its form first and returns bytes only
// when they pass `is_binary_data_audio`; anything else is null after debug lines on the module logger. They raise
// nothing, so a converter can try them one after another. They block the calling thread.

// The bytes of the regular file the text names (a path as it stands). A directory, a FIFO, a device, a missing
// file or a path holding a NUL byte is the line "The provided audio source is not a valid audio file path with
// error: ..." and null.
std::optional<std::string> get_audio_from_file_path(std::string_view audio_source);

// The bytes of the text read as strict standard base64 (no white space, no URL-safe alphabet, padding required).
// The whole source is logged at debug level (formatted only when debug is on).
std::optional<std::string> get_audio_from_base64(std::string_view audio_source);

// One blocking GET, redirects followed within vemo_http's rules (http and https only). `timeout` bounds connecting
// and each wait for data (vemo_http's stall time-out), not the whole download; the body has no size cap. Only
// status 200 counts.
std::optional<std::string> get_audio_from_downloadable_url(std::string_view audio_source,
                                                           std::chrono::seconds timeout = std::chrono::seconds(60));

// The audio of a video, downloaded by `downloader` (the default yt-dlp when null) into a private temporary folder
// (mode 0700) that is removed with its content on every path; the audio is extracted as FLAC, which libsndfile
// decodes. A non-empty `proxy` is used for the download. The file is read only when its name (id, ".", extension)
// is a plain file name. The text is handed to the downloader as it is: any URL it handles is downloaded.
std::optional<std::string> get_audio_from_youtube_url(
    std::string_view audio_source, const std::optional<std::string>& proxy = std::nullopt,
    std::shared_ptr<const vemo_video_downloader::VideoDownloader> downloader = nullptr);

// The cascade of the converters that take all four kinds of source: the file, base64, downloadable-URL and YouTube
// readers in this order (the proxy and downloader reach the last only). The first non-empty audio ends it, after
// the converter's debug line on `logger` ("Audio source is a valid audio file path: %s", "... a valid base64
// encoded audio string: %s", "... a valid downloadable audio URL: %s", "... a valid YouTube URL: %s"); null when
// no reader gives any.
std::optional<std::string> read_audio_from_any_source(
    const vemo_core::Logger& logger, std::string_view audio_source, const std::optional<std::string>& proxy,
    std::shared_ptr<const vemo_video_downloader::VideoDownloader> downloader);

// For converters that work on the samples themselves: a whole signal, one vector per channel.
struct DecodedSignal {
  int sample_rate = 0;
  std::vector<std::vector<double>> channels;
};
// Decodes every frame of the bytes as doubles (integer formats in [-1.0, 1.0], float formats as stored), reading
// until the decoder stops: the frame count a header reports may be wrong, so it only sizes the first allocation, and
// no more than 64 samples per byte of input, all channels together, are taken on its word; a length the header does
// not state (a streamed FLAC) starts from what the bytes hold uncompressed, and each channel grows by doubling. Each
// channel has room for `spare` more values, so that work in place on it needs no second buffer. libsndfile's errors
// raise a `RuntimeError`, and so does memory running out: "The audio could not be decoded because memory ran out".
DecodedSignal decode_signal(std::string_view audio_bytes, std::size_t spare = 0);
// A complete FLAC file with 16-bit samples (interleaved when `channels` > 1) at `sample_rate`. libsndfile's errors
// raise a `RuntimeError`.
std::string encode_flac_pcm16(std::span<const std::int16_t> interleaved, int sample_rate, int channels = 1);

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
