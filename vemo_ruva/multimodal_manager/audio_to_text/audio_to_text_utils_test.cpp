#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/uuid.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {
namespace {

namespace fs = std::filesystem;
using vemo_core::LogLevel;

constexpr const char* LOGGER = "vemo_ruva.multimodal_manager.audio_to_text.audio_to_text_utils";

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

}  // namespace
}  // namespace vemo_ruva::multimodal_manager::audio_to_text
