#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"

#include <sndfile.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/files.hpp"
#include "vemo_core/huge_pages.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_http/http.hpp"
#include "vemo_http/secrets.hpp"
#include "vemo_http/url.hpp"
#include "vemo_video_downloader/video_downloader.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {

namespace {

// A seekable stream over bytes held in memory, read-only or growable, for libsndfile's virtual I/O.
struct MemoryStream {
  std::string owned{};       // the growable buffer of a writing stream
  std::string_view input{};  // the bytes of a reading stream
  sf_count_t position = 0;
  bool writing = false;

  sf_count_t size() const { return static_cast<sf_count_t>(writing ? owned.size() : input.size()); }
  const char* data() const { return writing ? owned.data() : input.data(); }
};

MemoryStream& stream_of(void* user_data) { return *static_cast<MemoryStream*>(user_data); }

sf_count_t stream_length(void* user_data) { return stream_of(user_data).size(); }

sf_count_t stream_seek(sf_count_t offset, int whence, void* user_data) {
  MemoryStream& stream = stream_of(user_data);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = stream.position;
  if (whence == SEEK_END) base = stream.size();
  if (base + offset < 0) return -1;
  stream.position = base + offset;
  return stream.position;
}

sf_count_t stream_read(void* ptr, sf_count_t count, void* user_data) {
  MemoryStream& stream = stream_of(user_data);
  const sf_count_t available = stream.size() - stream.position;
  const sf_count_t n = count < available ? count : (available > 0 ? available : 0);
  if (n > 0) std::memcpy(ptr, stream.data() + stream.position, static_cast<std::size_t>(n));
  stream.position += n;
  return n;
}

sf_count_t stream_write(const void* ptr, sf_count_t count, void* user_data) {
  MemoryStream& stream = stream_of(user_data);
  if (!stream.writing) return 0;
  const auto end = static_cast<std::size_t>(stream.position + count);
  if (end > stream.owned.size()) stream.owned.resize(end);
  std::memcpy(stream.owned.data() + stream.position, ptr, static_cast<std::size_t>(count));
  stream.position += count;
  return count;
}

sf_count_t stream_tell(void* user_data) { return stream_of(user_data).position; }

SF_VIRTUAL_IO* memory_io() {
  static SF_VIRTUAL_IO io{stream_length, stream_seek, stream_read, stream_write, stream_tell};
  return &io;
}

struct SndfileCloser {
  void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

[[noreturn]] void raise_sndfile_error(SNDFILE* file) { throw vemo_core::RuntimeError(sf_strerror(file)); }

// Opens the bytes with the format left for libsndfile to detect.
SoundFile open_for_reading(MemoryStream& stream, SF_INFO& info) {
  info = SF_INFO{};
  SoundFile file(sf_open_virtual(memory_io(), SFM_READ, &info, &stream));
  if (!file) raise_sndfile_error(nullptr);
  return file;
}

constexpr sf_count_t BLOCK_FRAMES = 8192;

// Decodes every frame, block by block, handing each block (interleaved) to `sink`; reads until the decoder stops
// rather than trusting the reported frame count.
template <class Sink>
void decode_all_frames(SNDFILE* file, const SF_INFO& info, Sink&& sink) {
  std::vector<double> block(static_cast<std::size_t>(BLOCK_FRAMES * info.channels));
  while (true) {
    const sf_count_t read = sf_readf_double(file, block.data(), BLOCK_FRAMES);
    if (read <= 0) break;
    sink(block.data(), static_cast<std::size_t>(read));
  }
  if (sf_error(file) != SF_ERR_NO_ERROR) raise_sndfile_error(file);
}

// Room in `channel` for `frames` more values and `spare` after them. Growth at least doubles the storage, so that a
// signal longer than its first allocation is moved a few times only, and stays on huge pages.
void make_room(std::vector<double>& channel, std::size_t frames, std::size_t spare) {
  vemo_core::reserve_on_huge_pages(channel, channel.size() + frames + spare);
}

// Reads blocks of interleaved frames with `read` until the decoder stops and appends each sample, times `scale`, to
// its channel: one pass per block fills the channels and splits them. Each block grows the channels by what the
// decoder gave; a block's few kilobytes are zeroed by the growth and overwritten while they are still in the cache.
template <class Sample>
void read_into_channels(SNDFILE* file, sf_count_t (*read)(SNDFILE*, Sample*, sf_count_t), double scale,
                        std::size_t spare, std::vector<std::vector<double>>& channels) {
  const std::size_t count = channels.size();
  std::vector<Sample> block(static_cast<std::size_t>(BLOCK_FRAMES) * count);
  std::vector<double*> out(count);
  while (true) {
    const sf_count_t got = read(file, block.data(), BLOCK_FRAMES);
    if (got <= 0) break;
    const auto frames = static_cast<std::size_t>(got);
    for (std::size_t c = 0; c < count; ++c) {
      std::vector<double>& channel = channels[c];
      make_room(channel, frames, spare);
      channel.resize(channel.size() + frames);
      out[c] = channel.data() + channel.size() - frames;
    }
    const Sample* in = block.data();
    if (count == 1) {
      double* mono = out[0];
      for (std::size_t frame = 0; frame < frames; ++frame) mono[frame] = scale * in[frame];
    } else if (count == 2) {
      double* left = out[0];
      double* right = out[1];
      for (std::size_t frame = 0; frame < frames; ++frame) {
        left[frame] = scale * in[2 * frame];
        right[frame] = scale * in[2 * frame + 1];
      }
    } else {
      for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t c = 0; c < count; ++c) out[c][frame] = scale * in[frame * count + c];
      }
    }
  }
  if (sf_error(file) != SF_ERR_NO_ERROR) raise_sndfile_error(file);
}

// Bytes per sample of `format`'s samples laid out as they are, compression aside (16-bit for a codec of its own).
std::size_t raw_sample_bytes(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      return 2;
  }
}

// The body of `decode_signal` past opening, where memory runs out if it does.
DecodedSignal decode_into_channels(SNDFILE* reader, const SF_INFO& info, std::size_t input_bytes, std::size_t spare) {
  const auto channels = static_cast<std::size_t>(info.channels);
  DecodedSignal signal{.sample_rate = info.samplerate, .channels = std::vector<std::vector<double>>(channels)};
  // The first allocation: the header's frame count when it states one (libsndfile reports SF_COUNT_MAX for a FLAC
  // stream that leaves it at 0, as streaming encoders do), as many as the bytes hold uncompressed when it does not,
  // which a lossless stream reaches at least and the growth takes further. Either way no more than 64 samples per
  // byte of input in all, on the word of a header that may be wrong.
  const std::uint64_t most = std::uint64_t{64} * input_bytes / channels;
  const bool stated = info.frames >= 0 && info.frames < SF_COUNT_MAX;
  const std::uint64_t first =
      stated ? static_cast<std::uint64_t>(info.frames) : input_bytes / (raw_sample_bytes(info.format) * channels);
  // Hundreds of megabytes filled once: on small pages their first touch costs more than the decoding.
  for (std::vector<double>& channel : signal.channels) {
    vemo_core::reserve_on_huge_pages(channel, static_cast<std::size_t>(std::min(first, most)) + spare);
  }

  // 16-bit PCM is read as the integers it holds and scaled by 2^-15 while the channels are split: a power-of-two
  // scale is exact, so each value is the double libsndfile's own conversion gives, without that conversion's pass
  // over every block.
  if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
    read_into_channels<short>(reader, sf_readf_short, 1.0 / 32768.0, spare, signal.channels);
    return signal;
  }
  // Other formats as libsndfile converts them (a scale of 1 changes no double).
  if (channels != 1) {
    read_into_channels<double>(reader, sf_readf_double, 1.0, spare, signal.channels);
    return signal;
  }
  // Mono straight into the signal while the allocation lasts; past it (the header said too little, or nothing)
  // through a block, so that the last read of a right header, which finds the end, costs no growth.
  std::vector<double>& mono = signal.channels.front();
  std::vector<double> block;
  while (true) {
    const std::size_t have = mono.size();
    const std::size_t room = mono.capacity() - have > spare ? mono.capacity() - have - spare : 0;
    if (room == 0) {
      block.resize(static_cast<std::size_t>(BLOCK_FRAMES));
      const sf_count_t read = sf_readf_double(reader, block.data(), BLOCK_FRAMES);
      if (read <= 0) break;
      make_room(mono, static_cast<std::size_t>(read), spare);
      mono.insert(mono.end(), block.begin(), block.begin() + read);
      continue;
    }
    const std::size_t wanted = std::min(room, static_cast<std::size_t>(BLOCK_FRAMES));
    mono.resize(have + wanted);
    const sf_count_t read = sf_readf_double(reader, mono.data() + have, static_cast<sf_count_t>(wanted));
    mono.resize(have + static_cast<std::size_t>(std::max<sf_count_t>(read, 0)));
    if (read <= 0) break;
  }
  if (sf_error(reader) != SF_ERR_NO_ERROR) raise_sndfile_error(reader);
  return signal;
}

// A private folder for one download, removed with everything in it when the call leaves.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vemo_ruva_audio_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw vemo_core::OSError(std::strerror(errno));  // mode 0700
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Consumes `word` at the front of `text`, ignoring letter case; "s" also matches U+017F, which folds to it.
bool consume(std::string_view& text, std::string_view word) {
  std::string_view rest = text;
  for (const char expected : word) {
    if (expected == 's' && rest.substr(0, 2) == "\xc5\xbf") {
      rest.remove_prefix(2);
      continue;
    }
    if (rest.empty() || ascii_lower(rest.front()) != expected) return false;
    rest.remove_prefix(1);
  }
  text = rest;
  return true;
}

// Whether a downloaded file's name stays directly inside the download folder.
bool is_plain_file_name(std::string_view name) {
  return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void log_source(std::string_view format, std::string_view source) {
  audio_to_text::log_source(*audio_utils_logger(), format, source);
}

std::string text_of(const vemo_core::Dict& info, const char* key, const char* fallback) {
  const vemo_core::Value* value = info.find(key);
  if (value == nullptr || value->is_none()) return fallback;
  return value->is_str() ? value->as_str() : vemo_core::str(*value);
}

}  // namespace

const vemo_core::LoggerPtr& audio_utils_logger() {
  static const vemo_core::LoggerPtr logger =
      vemo_core::LoggerManager().get_logger("vemo_ruva.multimodal_manager.audio_to_text.audio_to_text_utils");
  return logger;
}

bool is_binary_data_audio(std::string_view audio_binary_data) {
  try {
    MemoryStream stream{.input = audio_binary_data};
    SF_INFO info;
    SoundFile file = open_for_reading(stream, info);
    decode_all_frames(file.get(), info, [](const double*, std::size_t) {});
    return true;
  } catch (const std::exception& e) {
    audio_utils_logger()->debug("The provided binary data is not a valid audio file with error: %s",
                                vemo_core::message_text(e));
    return false;
  }
}

double get_audio_duration(std::string_view audio_binary_data) {
  MemoryStream stream{.input = audio_binary_data};
  SF_INFO info;
  SoundFile file = open_for_reading(stream, info);
  return static_cast<double>(info.frames) / static_cast<double>(info.samplerate);
}

std::string convert_audio_to_mono_flac(std::string_view input_audio_bytes) {
  audio_utils_logger()->debug("Converting audio to mono FLAC format");
  MemoryStream input{.input = input_audio_bytes};
  SF_INFO source;
  SoundFile reader = open_for_reading(input, source);

  MemoryStream output{.writing = true};
  SF_INFO flac{};
  flac.samplerate = source.samplerate;
  flac.channels = 1;
  flac.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  SoundFile writer(sf_open_virtual(memory_io(), SFM_WRITE, &flac, &output));
  if (!writer) raise_sndfile_error(nullptr);
  // Without clipping, a float sample beyond ±1.0 wraps around to the opposite sign in the 24-bit samples.
  sf_command(writer.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

  // Decoded, averaged and encoded block by block: neither signal is ever held whole.
  const auto channels = static_cast<std::size_t>(source.channels);
  std::vector<double> mono;
  decode_all_frames(reader.get(), source, [&](const double* block, std::size_t frames) {
    const double* samples = block;
    if (channels > 1) {
      mono.resize(frames);
      for (std::size_t frame = 0; frame < frames; ++frame) {
        double sum = 0.0;
        for (std::size_t channel = 0; channel < channels; ++channel) sum += block[frame * channels + channel];
        mono[frame] = sum / static_cast<double>(channels);
      }
      samples = mono.data();
    }
    const auto count = static_cast<sf_count_t>(frames);
    if (sf_writef_double(writer.get(), samples, count) != count) raise_sndfile_error(writer.get());
  });
  reader.reset();
  // Closing writes the rest of the FLAC stream; its failure means the bytes are not a whole file.
  if (const int code = sf_close(writer.release()); code != 0) throw vemo_core::RuntimeError(sf_error_number(code));

  audio_utils_logger()->debug("Successfully converted audio to mono FLAC format");
  return std::move(output.owned);
}

std::string shown_source(std::string_view source) {
  const vemo_http::UrlParts url = vemo_http::url_parts(source);
  // A path or base64 text is shown as it is, "?" and "@" and all.
  if (!url.has_authority) return std::string(source);
  std::string shown;
  std::size_t copied = 0;
  const auto mask = [&](std::string_view part) {
    const auto at = static_cast<std::size_t>(part.data() - source.data());
    (shown += source.substr(copied, at - copied)) += "***";
    copied = at + part.size();
  };
  // A user name given alone is a token in its place ("https://<token>@host/"); beside a password it stays.
  if (url.user_info && url.user_info->password) {
    mask(*url.user_info->password);
  } else if (url.user_info && !url.user_info->user.empty()) {
    mask(url.user_info->user);
  }
  // The values of secret parameters (a presigned URL's X-Amz-Signature, a token) go; the others stay, so that
  // "watch?v=ID" still shows the video.
  for (const vemo_http::UrlQueryItem& item : url.query_items) {
    if (!item.value.empty() && vemo_http::is_secret_parameter(vemo_http::url_decode(item.name))) mask(item.value);
  }
  return shown += source.substr(copied);
}

std::string with_source_shown(std::string_view text, std::string_view source) {
  std::string shown;
  if (source.empty()) {
    shown = text;
  } else {
    const std::string source_shown = shown_source(source);
    std::size_t from = 0;
    for (std::size_t at = text.find(source); at != std::string_view::npos; at = text.find(source, from)) {
      (shown += text.substr(from, at - from)) += source_shown;
      from = at + source.size();
    }
    shown += text.substr(from);
  }
  // A quoted source that differs from the text given (re-encoded, cut, parsed into parts) keeps no secret either.
  vemo_http::Request request;
  request.url = std::string(source);
  return vemo_http::mask_secrets(shown, request);
}

void log_source(const vemo_core::Logger& logger, std::string_view format, std::string_view source) {
  if (logger.is_enabled_for(vemo_core::LogLevel::DEBUG)) logger.debug(format, shown_source(source));
}

bool is_youtube_url(std::string_view source) {
  std::string_view rest = source;
  if (!consume(rest, "https://")) consume(rest, "http://");
  if (!consume(rest, "www.")) consume(rest, "m.");
  if (!consume(rest, "youtube.com") && !consume(rest, "youtu.be")) return false;
  if (rest.empty() || rest == "\n") return true;
  if (rest.front() != '/') return false;
  const std::size_t newline = rest.find('\n');
  return newline == std::string_view::npos || newline == rest.size() - 1;
}

std::optional<std::string> get_audio_from_file_path(std::string_view audio_source) {
  const auto& logger = audio_utils_logger();
  try {
    log_source("Attempting to read audio file from file path: %s", audio_source);
    std::string bytes = vemo_core::read_regular_file(std::string(audio_source));
    if (is_binary_data_audio(bytes)) return bytes;
    return std::nullopt;
  } catch (const std::exception& e) {
    logger->debug("The provided audio source is not a valid audio file path with error: %s",
                  vemo_core::message_text(e));
    return std::nullopt;
  }
}

std::optional<std::string> get_audio_from_base64(std::string_view audio_source) {
  const auto& logger = audio_utils_logger();
  try {
    log_source("Attempting to decode base64 encoded audio string: %s", audio_source);
    std::string bytes = vemo_core::base64_decode(audio_source);
    if (is_binary_data_audio(bytes)) return bytes;
    return std::nullopt;
  } catch (const std::exception& e) {
    logger->debug("The provided audio source is not a valid base64 encoded audio string with error: %s",
                  vemo_core::message_text(e));
    return std::nullopt;
  }
}

std::optional<std::string> get_audio_from_downloadable_url(std::string_view audio_source,
                                                           std::chrono::seconds timeout) {
  const auto& logger = audio_utils_logger();
  vemo_http::Response response;
  try {
    log_source("Attempting to download audio from downloadable URL: %s", audio_source);
    vemo_http::Request request;
    request.url = std::string(audio_source);
    // The time-out bounds connecting and each wait for data, not the whole download, so that a long file on a
    // slow link completes; nor is there a size cap.
    request.connect_timeout = timeout;
    request.stall_timeout = timeout;
    request.max_response_bytes = vemo_http::UNLIMITED_RESPONSE_BYTES;
    response = vemo_http::send(request);
  } catch (const std::exception& e) {
    logger->debug("The provided audio source is not a valid downloadable URL with error: %s",
                  vemo_core::message_text(e));
    return std::nullopt;
  }
  if (response.status != 200) {
    logger->debug("Failed to download audio with response status code: %s", response.status);
    return std::nullopt;
  }
  if (is_binary_data_audio(response.body)) return std::move(response.body);
  return std::nullopt;
}

std::optional<std::string> get_audio_from_youtube_url(
    std::string_view audio_source, const std::optional<std::string>& proxy,
    std::shared_ptr<const vemo_video_downloader::VideoDownloader> downloader) {
  const auto& logger = audio_utils_logger();
  if (downloader == nullptr) downloader = vemo_video_downloader::default_video_downloader();
  try {
    log_source("Attempting to extract audio from YouTube URL: %s", audio_source);
    const TemporaryFolder folder;
    vemo_video_downloader::ExtractOptions options;
    options.download = true;
    options.output_directory = folder.path();
    options.format = "m4a/bestaudio/best";
    // FLAC, not m4a: libsndfile has no AAC decoder, so m4a audio would fail every audio check.
    options.extract_audio_format = "flac";
    if (proxy && !proxy->empty()) options.proxy = proxy;
    const vemo_core::Dict info = downloader->extract_info(std::string(audio_source), options);

    const std::string video_id = text_of(info, "id", "");
    const std::string name = video_id + "." + text_of(info, "ext", "m4a");
    if (video_id.empty() || !is_plain_file_name(name)) {
      log_source("Failed to get video ID from YouTube URL: %s", audio_source);
      return std::nullopt;
    }
    const std::filesystem::path file = folder.path() / name;
    std::optional<std::string> audio = get_audio_from_file_path(file.string());
    if (std::filesystem::exists(std::filesystem::symlink_status(file))) std::filesystem::remove(file);
    return audio;
  } catch (const std::exception& e) {
    // The downloader's error quotes the source, secret query values and all.
    logger->debug("The provided audio source is not a valid YouTube URL with error: %s",
                  with_source_shown(vemo_core::message_text(e), audio_source));
    return std::nullopt;
  }
}

std::optional<std::string> read_audio_from_any_source(
    const vemo_core::Logger& logger, std::string_view audio_source, const std::optional<std::string>& proxy,
    std::shared_ptr<const vemo_video_downloader::VideoDownloader> downloader) {
  if (std::optional<std::string> audio = get_audio_from_file_path(audio_source); audio && !audio->empty()) {
    log_source(logger, "Audio source is a valid audio file path: %s", audio_source);
    return audio;
  }
  if (std::optional<std::string> audio = get_audio_from_base64(audio_source); audio && !audio->empty()) {
    log_source(logger, "Audio source is a valid base64 encoded audio string: %s", audio_source);
    return audio;
  }
  if (std::optional<std::string> audio = get_audio_from_downloadable_url(audio_source); audio && !audio->empty()) {
    log_source(logger, "Audio source is a valid downloadable audio URL: %s", audio_source);
    return audio;
  }
  if (std::optional<std::string> audio = get_audio_from_youtube_url(audio_source, proxy, std::move(downloader));
      audio && !audio->empty()) {
    log_source(logger, "Audio source is a valid YouTube URL: %s", audio_source);
    return audio;
  }
  return std::nullopt;
}

DecodedSignal decode_signal(std::string_view audio_bytes, std::size_t spare) {
  MemoryStream input{.input = audio_bytes};
  SF_INFO info;
  SoundFile reader = open_for_reading(input, info);
  try {
    return decode_into_channels(reader.get(), info, audio_bytes.size(), spare);
  } catch (const std::bad_alloc&) {
    // The signal is let go by now, so the error can be made.
    throw vemo_core::RuntimeError("The audio could not be decoded because memory ran out");
  }
}

std::string encode_flac_pcm16(std::span<const std::int16_t> interleaved, int sample_rate, int channels) {
  MemoryStream output{.writing = true};
  SF_INFO flac{};
  flac.samplerate = sample_rate;
  flac.channels = channels;
  flac.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SoundFile writer(sf_open_virtual(memory_io(), SFM_WRITE, &flac, &output));
  if (!writer) raise_sndfile_error(nullptr);
  const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
  if (frames > 0 && sf_writef_short(writer.get(), interleaved.data(), frames) != frames) {
    raise_sndfile_error(writer.get());
  }
  if (const int code = sf_close(writer.release()); code != 0) throw vemo_core::RuntimeError(sf_error_number(code));
  return std::move(output.owned);
}

}  // namespace vemo_ruva::multimodal_manager::audio_to_text
