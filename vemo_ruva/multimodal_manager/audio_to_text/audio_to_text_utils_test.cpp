#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_http/http.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_fixtures_test.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/scoped_env.hpp"
#include "vemo_video_downloader/video_downloader.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {
namespace {

namespace fs = std::filesystem;
using vemo_core::LogLevel;

constexpr const char* LOGGER = "vemo_ruva.multimodal_manager.audio_to_text.audio_to_text_utils";

constexpr int WAV_16_FORMAT = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Audio written by libsndfile into a temporary folder and read back as bytes, and those bytes decoded again.
class AudioUtils : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }
  void TearDown() override { fs::remove_all(folder_); }

  struct Decoded {
    SF_INFO info{};
    std::vector<double> samples;
  };

  // `samples` interleaved, `channels` per frame.
  std::string encode(int format, int channels, int rate, const std::vector<double>& samples) {
    const fs::path path = folder_ / ("audio_" + std::to_string(files_++));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_double(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(file);
    return read_bytes(path);
  }

  Decoded decode(const std::string& bytes) {
    const fs::path path = folder_ / ("decoded_" + std::to_string(files_++));
    std::ofstream(path, std::ios::binary) << bytes;
    Decoded out;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &out.info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    out.samples.resize(static_cast<std::size_t>(out.info.frames * out.info.channels));
    sf_readf_double(file, out.samples.data(), out.info.frames);
    sf_close(file);
    return out;
  }

  // A second of mono 16-bit WAV at 8000 Hz.
  std::string wav() { return encode(WAV_16_FORMAT, 1, 8000, std::vector<double>(8000, 0.25)); }

  fs::path write_file(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  const fs::path& folder() const { return folder_; }

  static std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  fs::path folder_ = fs::temp_directory_path() / ("vemo_audio_utils_" + vemo_core::uuid4());
  int files_ = 0;
};

constexpr int WAV_16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

TEST_F(AudioUtils, DataThatIsNoAudioFailsTheCheckWithADebugLine) {
  const std::vector<std::string> not_audio = {
      "",
      "just some text in a file\n",
      "<!DOCTYPE html><html><body>404</body></html>",
      std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
  };
  for (const std::string& bytes : not_audio) {
    vemo_testing::LogCapture log(LOGGER);
    EXPECT_FALSE(is_binary_data_audio(bytes));
    const std::vector<std::string> lines = log.messages(LogLevel::DEBUG);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("The provided binary data is not a valid audio file with error: ")) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("The provided binary data is not a valid audio file with error: ").size());
  }
}

TEST_F(AudioUtils, DurationIsFramesOverRate) {
  const std::string three_seconds = encode(WAV_16, 1, 16000, std::vector<double>(48000, 0.1));
  EXPECT_TRUE(is_binary_data_audio(three_seconds));
  EXPECT_DOUBLE_EQ(get_audio_duration(three_seconds), 3.0);

  const std::string stereo = encode(WAV_16, 2, 16000, std::vector<double>(2 * 4000, 0.0));
  EXPECT_DOUBLE_EQ(get_audio_duration(stereo), 0.25);
}

TEST_F(AudioUtils, StereoBecomesTheMeanOfItsChannelsIn24BitFlacAtTheSourceRate) {
  const std::vector<double> frames = {0.5, -0.5, 0.5, 0.25, -0.25, -0.75};
  std::vector<double> samples;
  for (int repeat = 0; repeat < 1000; ++repeat) samples.insert(samples.end(), frames.begin(), frames.end());
  const std::string stereo = encode(WAV_16, 2, 16000, samples);
  ASSERT_TRUE(is_binary_data_audio(stereo));

  vemo_testing::LogCapture log(LOGGER);
  const std::string flac = convert_audio_to_mono_flac(stereo);
  EXPECT_EQ(log.messages(LogLevel::DEBUG),
            (std::vector<std::string>{"Converting audio to mono FLAC format",
                                      "Successfully converted audio to mono FLAC format"}));

  const Decoded mono = decode(flac);
  EXPECT_EQ(mono.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  EXPECT_EQ(mono.info.channels, 1);
  EXPECT_EQ(mono.info.samplerate, 16000);
  ASSERT_EQ(mono.info.frames, 3000);
  // The mean of the channels as they decode, within one 24-bit step; opposite channels cancel exactly.
  const Decoded source = decode(stereo);
  EXPECT_EQ(mono.samples[0], 0.0);
  for (std::size_t i = 0; i < 3000; ++i) {
    EXPECT_NEAR(mono.samples[i], (source.samples[2 * i] + source.samples[2 * i + 1]) / 2, 1.0 / (1 << 23)) << i;
  }
  EXPECT_DOUBLE_EQ(get_audio_duration(flac), get_audio_duration(stereo));
  EXPECT_TRUE(is_binary_data_audio(flac));
}

TEST_F(AudioUtils, MonoKeepsItsSamplesAndRate) {
  std::vector<double> samples;
  for (int i = 0; i < 8000; ++i) samples.push_back(static_cast<double>((i * 37) % 2000 - 1000) / 32768.0);
  const std::string flac_source = encode(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, samples);

  const Decoded mono = decode(convert_audio_to_mono_flac(flac_source));
  EXPECT_EQ(mono.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  EXPECT_EQ(mono.info.samplerate, 8000);
  EXPECT_EQ(mono.samples, samples);
}

TEST_F(AudioUtils, UndecodableBytesRaiseLibsndfilesErrorFromDurationAndConversion) {
  EXPECT_FALSE(vemo_testing::message_of<vemo_core::RuntimeError>([] { get_audio_duration(""); }).empty());

  vemo_testing::LogCapture log(LOGGER);
  EXPECT_FALSE(
      vemo_testing::message_of<vemo_core::RuntimeError>([] { convert_audio_to_mono_flac("not audio"); }).empty());
  EXPECT_EQ(log.messages(LogLevel::DEBUG), std::vector<std::string>{"Converting audio to mono FLAC format"});
}

TEST_F(AudioUtils, FloatSamplesBeyondFullScaleClipInsteadOfWrapping) {
  const std::string loud = encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, std::vector<double>(800, 1.5));
  const std::string quiet = encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, std::vector<double>(800, -1.5));
  for (const double sample : decode(convert_audio_to_mono_flac(loud)).samples) ASSERT_GT(sample, 0.99);
  for (const double sample : decode(convert_audio_to_mono_flac(quiet)).samples) ASSERT_LT(sample, -0.99);
}

// What a header may claim about its frame count, written over a correct file.
enum class FrameClaim { TRUE, SHORTER, LONGER, UNKNOWN };

// The WAV data chunk's size (unknown: 0xFFFFFFFF, as streaming writers leave it) or the FLAC STREAMINFO's total
// sample count (unknown: 0), made to claim half or twice the frames the file holds.
std::string with_frame_claim(std::string bytes, bool flac, std::size_t frames, int channels, FrameClaim claim) {
  if (claim == FrameClaim::TRUE) return bytes;
  if (!flac) {
    const std::size_t data = bytes.find("data");
    const std::uint64_t size = frames * static_cast<std::size_t>(channels) * 2;
    const std::uint32_t claimed = claim == FrameClaim::SHORTER  ? static_cast<std::uint32_t>(size / 2)
                                  : claim == FrameClaim::LONGER ? static_cast<std::uint32_t>(size * 2)
                                                                : 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) bytes[data + 4 + i] = static_cast<char>((claimed >> (8 * i)) & 0xFF);
    return bytes;
  }
  // "fLaC", the block header, then STREAMINFO: the 36-bit total ends the big-endian 64-bit word at offset 18.
  const std::uint64_t total = claim == FrameClaim::SHORTER ? frames / 2 : claim == FrameClaim::LONGER ? frames * 2 : 0;
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = word << 8 | static_cast<unsigned char>(bytes[18 + i]);
  word = (word & ~((std::uint64_t{1} << 36) - 1)) | total;
  for (int i = 0; i < 8; ++i) bytes[18 + i] = static_cast<char>((word >> (8 * (7 - i))) & 0xFF);
  return bytes;
}

// The whole signal as it was decoded before it was filled in place: libsndfile's blocks of interleaved frames read
// until it gives no more, each sample appended to its channel.
struct ChannelsOrError {
  std::vector<std::vector<double>> channels;
  std::string error;
};
ChannelsOrError decode_block_by_block(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {{}, sf_strerror(nullptr)};
  ChannelsOrError out{std::vector<std::vector<double>>(static_cast<std::size_t>(info.channels)), ""};
  std::vector<double> block(8192 * static_cast<std::size_t>(info.channels));
  sf_count_t read;
  while ((read = sf_readf_double(file, block.data(), 8192)) > 0) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(read * info.channels); ++i) {
      out.channels[i % out.channels.size()].push_back(block[i]);
    }
  }
  if (sf_error(file) != SF_ERR_NO_ERROR) out = {{}, sf_strerror(file)};
  sf_close(file);
  return out;
}

TEST_F(AudioUtils, TheWholeSignalIsReadUntilTheDecoderStopsWhateverTheHeaderClaims) {
  constexpr std::size_t FRAMES = 20000;  // more than two of the decoder's blocks, and not a whole number of them
  constexpr std::size_t SPARE = 2;
  struct Case {
    const char* name;
    int format;
    FrameClaim claim;
  };
  const Case cases[] = {
      {"WAV", WAV_16, FrameClaim::TRUE},
      {"WAV claiming half", WAV_16, FrameClaim::SHORTER},
      {"WAV claiming twice", WAV_16, FrameClaim::LONGER},
      {"WAV of unknown length", WAV_16, FrameClaim::UNKNOWN},
      {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, FrameClaim::TRUE},
      {"FLAC claiming half", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, FrameClaim::SHORTER},
      {"FLAC claiming twice", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, FrameClaim::LONGER},
      {"FLAC of unknown length", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, FrameClaim::UNKNOWN},
      // Formats that are not 16-bit PCM, which libsndfile converts itself.
      {"WAV of 24-bit samples", SF_FORMAT_WAV | SF_FORMAT_PCM_24, FrameClaim::TRUE},
      {"WAV of floats", SF_FORMAT_WAV | SF_FORMAT_FLOAT, FrameClaim::TRUE},
  };
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> level(-0.5, 0.5);
  for (const int channels : {1, 2, 3}) {
    std::vector<double> samples(FRAMES * static_cast<std::size_t>(channels));
    for (double& sample : samples) sample = level(rng);
    // Full scale both ways: 32767 and -32768 in 16 bits.
    samples[0] = 1.0;
    samples[1] = -1.00002;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << channels << " channels");
      const bool flac = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
      const std::string bytes =
          with_frame_claim(encode(c.format, channels, 8000, samples), flac, FRAMES, channels, c.claim);
      const ChannelsOrError expected = decode_block_by_block(write_file("claim", bytes));
      if (!expected.error.empty()) {
        EXPECT_EQ(vemo_testing::message_of<vemo_core::RuntimeError>([&] { decode_signal(bytes, SPARE); }),
                  expected.error);
        continue;
      }
      const DecodedSignal signal = decode_signal(bytes, SPARE);
      EXPECT_EQ(signal.sample_rate, 8000);
      ASSERT_EQ(signal.channels.size(), static_cast<std::size_t>(channels));
      for (std::size_t channel = 0; channel < signal.channels.size(); ++channel) {
        EXPECT_EQ(signal.channels[channel], expected.channels[channel]) << "channel " << channel;
        // Room for the work in place, and no more than the bytes could hold, all channels together, reserved on
        // the header's word; a true length exactly.
        const std::size_t capacity = signal.channels[channel].capacity();
        EXPECT_GE(capacity, signal.channels[channel].size() + SPARE);
        EXPECT_LE(capacity, std::max<std::size_t>(64 * bytes.size() / static_cast<std::size_t>(channels) + SPARE,
                                                  2 * (signal.channels[channel].size() + SPARE)));
        if (c.claim == FrameClaim::TRUE) {
          EXPECT_EQ(capacity, FRAMES + SPARE);
        }
      }
      if (c.claim == FrameClaim::TRUE || c.claim == FrameClaim::UNKNOWN) {
        EXPECT_EQ(signal.channels.front().size(), FRAMES);
      }
    }
  }
}

// FLAC holds silence in a few bytes per block, beyond the 64 samples per byte taken on a header's word: the signal
// grows past its first allocation, and the spare room (here as long as the signal) stays after it.
TEST_F(AudioUtils, SilenceGrowingPastTheFirstAllocationKeepsTheSpareRoom) {
  constexpr std::size_t FRAMES = 200000;
  constexpr std::size_t SPARE = FRAMES;
  struct Case {
    const char* name;
    int channels;
    int subtype;
    FrameClaim claim;
  };
  const Case cases[] = {{"mono 16-bit", 1, SF_FORMAT_PCM_16, FrameClaim::TRUE},
                        {"stereo 16-bit", 2, SF_FORMAT_PCM_16, FrameClaim::TRUE},
                        {"stereo 16-bit of unknown length", 2, SF_FORMAT_PCM_16, FrameClaim::UNKNOWN},
                        {"mono 24-bit", 1, SF_FORMAT_PCM_24, FrameClaim::TRUE},
                        {"mono 24-bit of unknown length", 1, SF_FORMAT_PCM_24, FrameClaim::UNKNOWN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> silence(FRAMES * static_cast<std::size_t>(c.channels), 0.0);
    const std::string bytes = with_frame_claim(encode(SF_FORMAT_FLAC | c.subtype, c.channels, 8000, silence), true,
                                               FRAMES, c.channels, c.claim);
    ASSERT_GT(FRAMES * static_cast<std::size_t>(c.channels), 64 * bytes.size());
    const DecodedSignal signal = decode_signal(bytes, SPARE);
    for (const std::vector<double>& channel : signal.channels) {
      EXPECT_EQ(channel.size(), FRAMES);
      EXPECT_GE(channel.capacity(), FRAMES + SPARE);
      EXPECT_LE(channel.capacity(), 2 * (FRAMES + SPARE));
    }
  }
}

// A FLAC of a few megabytes whose STREAMINFO leaves the length at 0, as a streaming encoder writes it: libsndfile
// reports the largest frame count for it.
constexpr std::size_t STREAMED_FRAMES = std::size_t{1} << 20;
std::string streamed_flac(int channels, int subtype) {
  std::vector<double> samples(STREAMED_FRAMES * static_cast<std::size_t>(channels));
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> level(-0.5, 0.5);
  for (double& sample : samples) sample = level(rng);
  return with_frame_claim(testing::audio_file_bytes(44100, samples, channels, SF_FORMAT_FLAC | subtype), true,
                          STREAMED_FRAMES, channels, FrameClaim::UNKNOWN);
}

TEST(StreamedFlac, IsHeldInRoomItsLengthNeedsWithTheSpareRoomAfterIt) {
  constexpr std::size_t SPARE = 2;
  struct Case {
    const char* name;
    int channels;
    int subtype;
  };
  // 16-bit PCM is split from integers, other stereo from libsndfile's doubles, other mono read in place.
  const Case cases[] = {{"stereo 16-bit", 2, SF_FORMAT_PCM_16},
                        {"stereo 24-bit", 2, SF_FORMAT_PCM_24},
                        {"mono 24-bit", 1, SF_FORMAT_PCM_24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedSignal signal = decode_signal(streamed_flac(c.channels, c.subtype), SPARE);
    ASSERT_EQ(signal.channels.size(), static_cast<std::size_t>(c.channels));
    for (const std::vector<double>& channel : signal.channels) {
      EXPECT_EQ(channel.size(), STREAMED_FRAMES);
      EXPECT_GE(channel.capacity(), STREAMED_FRAMES + SPARE);
      EXPECT_LE(channel.capacity(), 2 * (STREAMED_FRAMES + SPARE));
    }
  }
}

// Sanitizer runtimes reserve terabytes of shadow memory, which no limit on the address space leaves room for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// Decodes in a process limited to the address space it has and `headroom` more bytes, and exits with 0 when the
// signal is whole, 1 after a `RuntimeError` (its message on the standard error), 2 after a bare `std::bad_alloc`.
[[noreturn]] void decode_with_headroom(const std::string& bytes, std::size_t headroom) {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + headroom;
  const rlimit address_space{limit, limit};
  if (::setrlimit(RLIMIT_AS, &address_space) != 0) std::_Exit(3);
  try {
    const DecodedSignal signal = decode_signal(bytes, 2);
    std::_Exit(signal.channels.front().size() == STREAMED_FRAMES ? 0 : 3);
  } catch (const vemo_core::RuntimeError& e) {
    std::fputs(e.what(), stderr);
    std::_Exit(1);
  } catch (const std::bad_alloc&) {
    std::_Exit(2);
  }
}

TEST(StreamedFlac, DecodesUnderAMemoryLimitThatHoldsItAndIsARuntimeErrorUnderOneThatDoesNot) {
  if (SANITIZED) GTEST_SKIP() << "no address-space limit under a sanitizer";
  // A fresh process, whose heap holds no memory that earlier tests freed and the decode could take unlimited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string bytes = streamed_flac(2, SF_FORMAT_PCM_16);
  // The signal is 16 MiB of doubles; the header's largest frame count would ask for gigabytes.
  EXPECT_EXIT(decode_with_headroom(bytes, std::size_t{256} << 20), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(decode_with_headroom(bytes, std::size_t{4} << 20), ::testing::ExitedWithCode(1),
              "^The audio could not be decoded because memory ran out$");
}

TEST(AudioSources, YouTubeAddressesAreRecognisedByHand) {
  struct Case {
    std::string source;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"youtu.be/dQw4w9WgXcQ", true},
      {"YOUTUBE.COM", true},
      {"m.youtube.com/watch?v=x", true},
      {"HTTP://WWW.YouTube.com/", true},
      {"https://youtube.com\n", true},
      {"https://youtube.com/watch\n", true},
      {"https://youtube.com/a\nb", false},
      {"https://youtube.com\n\n", false},
      {"https://music.youtube.com/watch?v=x", false},
      {"https://youtube.com?v=x", false},
      {"https://youtube.com:443/watch", false},
      {"ftp://youtube.com/watch", false},
      {"https://youtube.com.evil.example/x", false},
      {"https://youtubeXcom/x", false},
      {" https://youtube.com/x", false},
      {"https://www.m.youtube.com/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_youtube_url(c.source), c.expected) << c.source;
}

TEST(AudioSources, TheUrlPasswordIsMaskedWhereASourceIsShown) {
  EXPECT_EQ(shown_source("https://user:secret@host/a.wav?x=1"), "https://user:***@host/a.wav?x=1");
  EXPECT_EQ(shown_source("http://a:b:c@host"), "http://a:***@host");
  EXPECT_EQ(shown_source("/tmp/talk.wav"), "/tmp/talk.wav");
  EXPECT_EQ(shown_source("https://host/p@x:y"), "https://host/p@x:y");
  // A user name without a password is what libcurl sends as the credential: a token, as often as not.
  EXPECT_EQ(shown_source("https://user@host/a.wav"), "https://***@host/a.wav");
  EXPECT_EQ(shown_source("https://ghp_0123456789abcdef@host/a.wav#t=1"), "https://***@host/a.wav#t=1");
  EXPECT_EQ(shown_source("http://a@b@[::1]:8080/a.wav"), "http://***@[::1]:8080/a.wav");
  EXPECT_EQ(shown_source("https://@host/a.wav"), "https://@host/a.wav");
}

TEST(AudioSources, SecretQueryValuesAreMaskedWhereASourceIsShown) {
  struct Case {
    std::string source;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"https://bucket.s3.amazonaws.com/a.wav?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKID%2F20250101"
       "&X-Amz-Signature=0123abcd&X-Amz-Expires=3600",
       "https://bucket.s3.amazonaws.com/a.wav?X-Amz-Algorithm=***&X-Amz-Credential=***&X-Amz-Signature=***"
       "&X-Amz-Expires=***"},
      {"https://acct.blob.core.windows.net/c/a.wav?sv=2022-11-02&sig=abc%2Bdef&se=2030",
       "https://acct.blob.core.windows.net/c/a.wav?sv=2022-11-02&sig=***&se=2030"},
      {"https://cdn.test/a.wav?Signature=s1&Key-Pair-Id=K1&Expires=9",
       "https://cdn.test/a.wav?Signature=***&Key-Pair-Id=K1&Expires=9"},
      {"https://host/a.wav?TOKEN=t&Access_Token=at&key=k&API_KEY=ak&Password=p&keys=kept",
       "https://host/a.wav?TOKEN=***&Access_Token=***&key=***&API_KEY=***&Password=***&keys=kept"},
      {"https://storage.googleapis.com/b/a.wav?X-Goog-Algorithm=GOOG4-RSA-SHA256&X-Goog-Credential=sa%40p%2F2025"
       "&X-Goog-Signature=0123abcd&generation=7",
       "https://storage.googleapis.com/b/a.wav?X-Goog-Algorithm=***&X-Goog-Credential=***&X-Goog-Signature=***"
       "&generation=7"},
      {"https://host/a.wav?apikey=ak&client_secret=cs&refresh_token=rt&id_token=it&client_id=ci",
       "https://host/a.wav?apikey=***&client_secret=***&refresh_token=***&id_token=***&client_id=ci"},
      {"https://host/a.wav?X%2DAmz%2DSignature=s", "https://host/a.wav?X%2DAmz%2DSignature=***"},
      {"https://user:pw@host/a.wav?token=t#token=frag", "https://user:***@host/a.wav?token=***#token=frag"},
      {"https://host?token=t&&v=1&token=&=x&token", "https://host?token=***&&v=1&token=&=x&token"},
      {"https://host/a.wav#?token=t", "https://host/a.wav#?token=t"},
      {"https://host/a.wav?", "https://host/a.wav?"},
      {"UklGRiQAAABXQVZFZm10?token=t", "UklGRiQAAABXQVZFZm10?token=t"},  // not a URL: shown as it is
  };
  for (const Case& c : cases) EXPECT_EQ(shown_source(c.source), c.shown) << c.source;

  // What the readers log at debug level.
  const vemo_testing::LogCapture capture("vemo_ruva.multimodal_manager.audio_to_text.audio_to_text_utils");
  const std::string presigned = vemo_testing::refused_base_url() + "/a.wav?X-Amz-Signature=canary-signature";
  EXPECT_EQ(get_audio_from_downloadable_url(presigned), std::nullopt);
  ASSERT_FALSE(capture.messages().empty());
  EXPECT_TRUE(capture.contains_fragment(vemo_core::LogLevel::DEBUG, "/a.wav?X-Amz-Signature=***"));
  for (const std::string& line : capture.messages()) EXPECT_EQ(line.find("canary"), std::string::npos) << line;
}

TEST(AudioSources, AMessageQuotingASourceShowsItMaskedWhereverItsSecretsAppear) {
  struct Case {
    std::string text;
    std::string source;
    std::string shown;
  };
  const std::vector<Case> cases = {
      // Quoted whole, twice: the shown form masks even a secret too short for Secrets.
      {"ERROR: Unsupported URL: https://h/a.wav?sig=abc&v=1 (https://h/a.wav?sig=abc&v=1)",
       "https://h/a.wav?sig=abc&v=1",
       "ERROR: Unsupported URL: https://h/a.wav?sig=***&v=1 (https://h/a.wav?sig=***&v=1)"},
      // Quoted in parts, decoded, or the password alone.
      {"ERROR: [generic] canary0123456789: 403", "https://h/a?X-Amz-Signature=canary0123456789",
       "ERROR: [generic] ***: 403"},
      {"token ab+cdefghij refused", "https://h/a?token=ab%2Bcdefghij", "token *** refused"},
      {"login as u:password1 failed", "https://u:password1@h/a.wav", "login as u:*** failed"},
      // Nothing to mask.
      {"ERROR: Video unavailable", "https://youtu.be/dQw4w9WgXcQ", "ERROR: Video unavailable"},
      {"no source given", "", "no source given"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_source_shown(c.text, c.source), c.shown) << c.text;
}

TEST_F(AudioUtils, FileReaderReadsRegularAudioFilesOnly) {
  const std::string audio = wav();
  const fs::path wav_path = write_file("talk.wav", audio);
  const fs::path text_path = write_file("notes.txt", "not audio\n");
  const fs::path fifo = folder() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  constexpr const char* FAILED = "The provided audio source is not a valid audio file path with error: ";
  constexpr const char* NOT_AUDIO = "The provided binary data is not a valid audio file with error: ";

  struct Case {
    std::string source;
    bool gives_audio;
    const char* second_line;  // after "Attempting to read ..."
  };
  const std::vector<Case> cases = {
      {wav_path.string(), true, nullptr}, {text_path.string(), false, NOT_AUDIO},
      {folder().string(), false, FAILED}, {(folder() / "missing.wav").string(), false, FAILED},
      {fifo.string(), false, FAILED},     {wav_path.string() + std::string(1, '\0') + "x", false, FAILED},
  };
  for (const Case& c : cases) {
    vemo_testing::LogCapture log(LOGGER);
    const std::optional<std::string> read = get_audio_from_file_path(c.source);
    EXPECT_EQ(read.has_value(), c.gives_audio) << c.source;
    if (c.gives_audio) {
      EXPECT_EQ(*read, audio);
    }
    const std::vector<std::string> lines = log.messages(LogLevel::DEBUG);
    ASSERT_EQ(lines.size(), c.second_line == nullptr ? 1u : 2u) << c.source;
    EXPECT_EQ(lines[0], "Attempting to read audio file from file path: " + c.source);
    if (c.second_line != nullptr) {
      EXPECT_TRUE(lines[1].starts_with(c.second_line)) << lines[1];
    }
  }
}

TEST_F(AudioUtils, Base64ReaderIsStrict) {
  const std::string audio = wav();
  const std::string text = vemo_core::base64_encode(audio);
  std::string broken;
  for (std::size_t i = 0; i < text.size(); i += 76) broken += text.substr(i, 76) + "\n";
  std::string url_safe = text;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  ASSERT_NE(url_safe, text);
  std::string unpadded = vemo_core::base64_encode(audio + "x");
  ASSERT_EQ(unpadded.back(), '=');
  while (unpadded.back() == '=') unpadded.pop_back();
  constexpr const char* FAILED = "The provided audio source is not a valid base64 encoded audio string with error: ";
  constexpr const char* NOT_AUDIO = "The provided binary data is not a valid audio file with error: ";

  struct Case {
    std::string source;
    bool gives_audio;
    const char* second_line;
  };
  const std::vector<Case> cases = {
      {text, true, nullptr},
      {broken, false, FAILED},
      {url_safe, false, FAILED},
      {unpadded, false, FAILED},
      {"", false, NOT_AUDIO},
      {"data:audio/wav;base64," + text, false, FAILED},
      {vemo_core::base64_encode("plain text"), false, NOT_AUDIO},
  };
  for (const Case& c : cases) {
    vemo_testing::LogCapture log(LOGGER);
    const std::optional<std::string> read = get_audio_from_base64(c.source);
    EXPECT_EQ(read.has_value(), c.gives_audio);
    if (c.gives_audio) {
      EXPECT_EQ(*read, audio);
    }
    const std::vector<std::string> lines = log.messages(LogLevel::DEBUG);
    ASSERT_EQ(lines.size(), c.second_line == nullptr ? 1u : 2u);
    EXPECT_EQ(lines[0], "Attempting to decode base64 encoded audio string: " + c.source);
    if (c.second_line != nullptr) {
      EXPECT_TRUE(lines[1].starts_with(c.second_line)) << lines[1];
    }
  }
}

TEST_F(AudioUtils, UrlReaderTakesOnlyA200WithAudio) {
  const std::string audio = wav();
  int requests = 0;
  vemo_testing::HttpServer* slow_server = nullptr;
  vemo_testing::HttpServer server([&](httplib::Server& s) {
    s.set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
      ++requests;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get("/audio.wav", [&](const httplib::Request&, httplib::Response& res) { res.set_content(audio, "audio/wav"); });
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>a video page</body></html>", "text/html");
    });
    s.Get("/partial", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      res.set_content(audio, "audio/wav");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/audio.wav"); });
    s.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
      slow_server->pause(std::chrono::seconds(5));
      res.set_content(audio, "audio/wav");
    });
  });
  const std::string base = server.base_url();
  constexpr const char* FAILED = "The provided audio source is not a valid downloadable URL with error: ";
  constexpr const char* STATUS = "Failed to download audio with response status code: ";
  constexpr const char* NOT_AUDIO = "The provided binary data is not a valid audio file with error: ";

  struct Case {
    std::string source;
    bool gives_audio;
    std::string second_line;
    int requests;
  };
  const std::vector<Case> cases = {
      {base + "/audio.wav", true, "", 1},
      {base + "/moved", true, "", 2},
      {base + "/page", false, NOT_AUDIO, 1},
      {base + "/partial", false, std::string(STATUS) + "206", 1},
      {base + "/missing", false, std::string(STATUS) + "404", 1},
      {"/tmp/talk.wav", false, FAILED, 0},
      {vemo_core::base64_encode(audio), false, FAILED, 0},
      {vemo_testing::refused_base_url() + "/a.wav", false, FAILED, 0},
  };
  for (const Case& c : cases) {
    requests = 0;
    vemo_testing::LogCapture log(LOGGER);
    const std::optional<std::string> read = get_audio_from_downloadable_url(c.source);
    EXPECT_EQ(read.has_value(), c.gives_audio) << c.source;
    if (c.gives_audio) {
      EXPECT_EQ(*read, audio);
    }
    EXPECT_EQ(requests, c.requests) << c.source;
    const std::vector<std::string> lines = log.messages(LogLevel::DEBUG);
    ASSERT_EQ(lines.size(), c.second_line.empty() ? 1u : 2u) << c.source;
    if (c.source.size() < 200) {
      EXPECT_EQ(lines[0], "Attempting to download audio from downloadable URL: " + c.source);
    }
    if (!c.second_line.empty()) {
      EXPECT_TRUE(lines[1].starts_with(c.second_line)) << lines[1];
    }
  }

  slow_server = &server;
  {
    vemo_testing::LogCapture log(LOGGER);
    EXPECT_EQ(get_audio_from_downloadable_url(base + "/slow", std::chrono::seconds(1)), std::nullopt);
    EXPECT_TRUE(log.contains_fragment(LogLevel::DEBUG, FAILED));
  }

  vemo_testing::LogCapture log(LOGGER);
  get_audio_from_downloadable_url("http://user:secret@127.0.0.1:1/a.wav");
  for (const std::string& line : log.messages()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// The header of mono 32-bit PCM WAV at 8000 Hz whose samples take `data_bytes`.
std::string wav_header(std::uint32_t data_bytes) {
  std::string header;
  const auto put = [&header](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  header += "RIFF";
  put(36 + data_bytes, 4);
  header += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // channels
  put(8000, 4);
  put(8000 * 4, 4);
  put(4, 2);
  put(32, 2);
  header += "data";
  put(data_bytes, 4);
  return header;
}

TEST_F(AudioUtils, UrlReaderTakesAnySizeAndBoundsEachWaitNotTheWhole) {
  // Beyond the HTTP client's default cap; and a file that arrives in pieces over longer than the time-out.
  constexpr std::size_t huge = vemo_http::DEFAULT_MAX_RESPONSE_BYTES + (std::size_t{1} << 20);
  const std::string audio = wav();
  vemo_testing::HttpServer* server_of_drip = nullptr;
  vemo_testing::HttpServer server([&](httplib::Server& s) {
    s.Get("/huge.wav", [](const httplib::Request&, httplib::Response& res) {
      vemo_testing::set_padded_content(res, wav_header(static_cast<std::uint32_t>(huge - 44)), huge, "audio/wav");
    });
    s.Get("/drip.wav", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(audio.size(), "audio/wav",
                               [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) server_of_drip->pause(std::chrono::milliseconds(400));
                                 const std::size_t piece = audio.size() / 5 + 1;
                                 return sink.write(audio.data() + offset, std::min(piece, audio.size() - offset));
                               });
    });
  });
  server_of_drip = &server;
  const std::optional<std::string> read = get_audio_from_downloadable_url(server.base_url() + "/huge.wav");
  EXPECT_EQ(read ? read->size() : 0, huge);
  EXPECT_EQ(get_audio_from_downloadable_url(server.base_url() + "/drip.wav", std::chrono::seconds(1)), audio);
}

// A stand-in for yt-dlp: records its arguments, its proxy variable and its output folder, then does what
// FAKE_YT_MODE says.
class YouTubeReader : public AudioUtils {
 protected:
  void SetUp() override {
    AudioUtils::SetUp();
    write_file("audio.flac", convert_audio_to_mono_flac(wav()));
    const fs::path script = write_file("yt-dlp", R"SH(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$@" > "$here/argv"
printf '%s' "${https_proxy-}" > "$here/proxy"
prev=""
for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done
dir=$(dirname "$out")
printf '%s' "$dir" > "$here/folder"
case "$FAKE_YT_MODE" in
  ok) cp "$here/audio.flac" "$dir/abc.flac"; echo '{"id": "abc", "ext": "flac"}' ;;
  noext) cp "$here/audio.flac" "$dir/abc.m4a"; echo '{"id": "abc"}' ;;
  text) echo "not audio" > "$dir/abc.flac"; echo '{"id": "abc", "ext": "flac"}' ;;
  noid) cp "$here/audio.flac" "$dir/abc.flac"; echo '{"id": "", "ext": "flac"}' ;;
  escape) echo '{"id": "../x", "ext": "flac"}' ;;
  unsupported) echo "ERROR: Unsupported URL: $prev" >&2; exit 1 ;;
  *) echo "ERROR: [youtube] abc: Video unavailable" >&2; exit 1 ;;
esac
)SH");
    fs::permissions(script, fs::perms::owner_all);
    downloader_ = std::make_shared<vemo_video_downloader::YtDlp>(vemo_video_downloader::YtDlpSettings{script});
  }

  std::optional<std::string> read(const char* mode, const std::optional<std::string>& proxy = std::nullopt) {
    vemo_testing::ScopedEnv env;
    env.set("FAKE_YT_MODE", mode);
    return get_audio_from_youtube_url("https://youtu.be/abc", proxy, downloader_);
  }

  std::string recorded(const char* name) { return read_bytes(folder() / name); }

  std::shared_ptr<vemo_video_downloader::YtDlp> downloader_;
};

TEST_F(YouTubeReader, DownloadsIntoAPrivateFolderThatIsRemovedOnEveryPath) {
  constexpr const char* FAILED = "The provided audio source is not a valid YouTube URL with error: ";
  constexpr const char* NO_ID = "Failed to get video ID from YouTube URL: https://youtu.be/abc";
  constexpr const char* NOT_AUDIO = "The provided binary data is not a valid audio file with error: ";
  struct Case {
    const char* mode;
    bool gives_audio;
    std::string line;  // the last debug line, or its start
  };
  const std::vector<Case> cases = {
      {"ok", true, "Attempting to read audio file from file path: "},
      {"noext", true, "Attempting to read audio file from file path: "},
      {"text", false, NOT_AUDIO},
      {"noid", false, NO_ID},
      {"escape", false, NO_ID},
      {"fail", false, std::string(FAILED) + "ERROR: [youtube] abc: Video unavailable"},
  };
  const std::string expected = read_bytes(folder() / "audio.flac");
  for (const Case& c : cases) {
    vemo_testing::LogCapture log(LOGGER);
    const std::optional<std::string> audio = read(c.mode);
    EXPECT_EQ(audio.has_value(), c.gives_audio) << c.mode;
    if (c.gives_audio) {
      EXPECT_EQ(*audio, expected);
    }
    const std::vector<std::string> lines = log.messages(LogLevel::DEBUG);
    EXPECT_EQ(lines.front(), "Attempting to extract audio from YouTube URL: https://youtu.be/abc");
    EXPECT_TRUE(lines.back().starts_with(c.line)) << c.mode << ": " << lines.back();

    const fs::path download_folder = recorded("folder");
    EXPECT_EQ(download_folder.parent_path(), fs::temp_directory_path()) << c.mode;
    EXPECT_FALSE(fs::exists(download_folder)) << c.mode;
  }
}

TEST_F(YouTubeReader, RunsTheDownloaderWithFixedArgumentsAndTheProxyInItsEnvironment) {
  ASSERT_TRUE(read("ok", "http://user:pw@proxy.example:3128").has_value());
  const std::string folder_path = recorded("folder");
  EXPECT_EQ(recorded("argv"),
            "--ignore-config\n--no-playlist\n-q\n-f\nm4a/bestaudio/best\n-x\n--audio-format\nflac\n-o\n" + folder_path +
                "/%(id)s.%(ext)s\n--no-simulate\n--print\nafter_move:%(.{id,ext})j\n--\n"
                "https://youtu.be/abc\n");
  EXPECT_EQ(recorded("proxy"), "http://user:pw@proxy.example:3128");

  vemo_testing::ScopedEnv env;
  env.set("https_proxy", std::nullopt);
  ASSERT_TRUE(read("ok", "").has_value());
  EXPECT_EQ(recorded("proxy"), "");
}

TEST_F(YouTubeReader, TheDownloadersErrorIsLoggedWithoutTheSecretsOfTheSource) {
  vemo_testing::ScopedEnv env;
  env.set("FAKE_YT_MODE", "unsupported");
  vemo_testing::LogCapture log(LOGGER);
  EXPECT_EQ(get_audio_from_youtube_url("https://b.s3.test/a.wav?X-Amz-Signature=canary-signature-0&v=1", std::nullopt,
                                       downloader_),
            std::nullopt);
  EXPECT_TRUE(log.contains(LogLevel::DEBUG,
                           "The provided audio source is not a valid YouTube URL with error: ERROR: Unsupported URL: "
                           "https://b.s3.test/a.wav?X-Amz-Signature=***&v=1"));
  for (const std::string& line : log.messages()) EXPECT_EQ(line.find("canary"), std::string::npos) << line;
}

TEST_F(YouTubeReader, ANulInTheUrlOrTheProxyIsAFailedReadAndNothingRuns) {
  using namespace std::string_literals;
  const std::string url = "https://youtu.be/abc\0--exec"s;
  struct Case {
    std::string source;
    std::optional<std::string> proxy;
    std::string error;
  };
  const Case cases[] = {
      {url, std::nullopt, "Invalid video URL (it contains a NUL character)"},
      {"https://youtu.be/abc", "http://proxy:3128\0x"s, "Invalid proxy URL (it contains a NUL character)"},
  };
  for (const Case& c : cases) {
    vemo_testing::LogCapture log(LOGGER);
    EXPECT_EQ(get_audio_from_youtube_url(c.source, c.proxy, downloader_), std::nullopt);
    EXPECT_TRUE(
        log.contains(LogLevel::DEBUG, "The provided audio source is not a valid YouTube URL with error: " + c.error));
    EXPECT_FALSE(fs::exists(folder() / "argv"));
  }
}

TEST_F(AudioUtils, AMissingDownloaderProgramIsAFailedRead) {
  const auto missing = std::make_shared<vemo_video_downloader::YtDlp>(
      vemo_video_downloader::YtDlpSettings{(folder() / "no-such-program").string()});
  vemo_testing::LogCapture log(LOGGER);
  EXPECT_EQ(get_audio_from_youtube_url("https://youtu.be/abc", std::nullopt, missing), std::nullopt);
  EXPECT_TRUE(log.contains_fragment(LogLevel::DEBUG, "not a valid YouTube URL with error: No such file or directory"));
}

}  // namespace
}  // namespace vemo_ruva::multimodal_manager::audio_to_text
