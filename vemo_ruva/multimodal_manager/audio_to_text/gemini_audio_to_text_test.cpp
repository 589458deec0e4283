#include "vemo_ruva/multimodal_manager/audio_to_text/gemini_audio_to_text.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_inference/google_lm_invoker.hpp"
#include "vemo_inference/schema.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {
namespace {

namespace fs = std::filesystem;
using schema::AudioTranscript;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::Value;
using vemo_inference::Attachment;
using vemo_inference::LMOutput;
using vemo_inference::MessageRole;
using vemo_inference::testing::Scripted;
using vemo_inference::testing::ScriptedLMInvoker;

Value reply_with(List segments) {
  const vemo_core::RecordPtr record =
      vemo_core::Record::from_value(AudioTranscripts::record_type(), Dict{{"audio_transcripts", std::move(segments)}});
  return Value(std::make_shared<LMOutput>("{}", Value(record)));
}

class GeminiConverter : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    audio_path_ = folder_ / "talk.wav";
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(audio_path_.c_str(), SFM_WRITE, &info);
    const std::vector<double> samples(800, 0.1);
    sf_writef_double(file, samples.data(), 800);
    sf_close(file);
    converter_.client = invoker_;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_ = fs::temp_directory_path() / ("vemo_gemini_audio_" + vemo_core::uuid4());
  fs::path audio_path_;
  std::shared_ptr<ScriptedLMInvoker> invoker_ = std::make_shared<ScriptedLMInvoker>();
  GeminiAudioToText converter_{"key"};
};

TEST(GeminiAudioToTextSetup, BuildsItsOwnGeminiClientWithTheDefaults) {
  EXPECT_EQ(DEFAULT_SYSTEM_PROMPT.size(), 817u);
  EXPECT_EQ(std::count(DEFAULT_SYSTEM_PROMPT.begin(), DEFAULT_SYSTEM_PROMPT.end(), '\n'), 17);
  EXPECT_TRUE(DEFAULT_SYSTEM_PROMPT.ends_with("preserve original meaning.\n"));

  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  const GeminiAudioToText converter("secret-key");
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            std::vector<std::string>{"GeminiAudioToText is deprecated as of 0.8 and will be removed in 0.9. " +
                                     std::string(AUDIO_DEPRECATION_MESSAGE)});
  EXPECT_EQ(converter.model, "gemini-2.5-flash");
  EXPECT_EQ(converter.system_prompt, DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(converter.user_prompt, DEFAULT_USER_PROMPT);
  const auto* client = dynamic_cast<const vemo_inference::GoogleLMInvoker*>(converter.client.get());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->model_name(), "gemini-2.5-flash");
  EXPECT_EQ(client->api_key(), "secret-key");
  EXPECT_EQ(client->retry_config().max_retries, 0);
  EXPECT_EQ(client->retry_config().timeout, 0.0);
  EXPECT_EQ(client->response_schema(), AudioTranscripts::record_type());
  EXPECT_EQ(converter.logger()->name(), "GeminiAudioToText");

  const GeminiAudioToText tuned("k", "gemini-2.5-pro", "s", "u", 3, 7.5);
  const auto* tuned_client = dynamic_cast<const vemo_inference::GoogleLMInvoker*>(tuned.client.get());
  EXPECT_EQ(tuned_client->model_name(), "gemini-2.5-pro");
  EXPECT_EQ(tuned_client->retry_config().max_retries, 3);
  EXPECT_EQ(tuned_client->retry_config().timeout, 7.5);
}

TEST_F(GeminiConverter, SendsAFileAndReturnsTheStructuredSegments) {
  invoker_->push(Scripted::reply(reply_with(List{
      Dict{{"text", "Speaker 1: halo"}, {"start_time", 0}, {"end_time", 2.5}, {"lang_id", "id"}},
      Dict{{"text", "Non-speech: music"}, {"start_time", 2.5}, {"end_time", 4.0}, {"lang_id", Value()}},
  })));
  converter_.model = "changed-model";
  vemo_testing::LogCapture log("GeminiAudioToText");
  const std::vector<AudioTranscript> transcripts = vemo_testing::run(converter_.convert(audio_path_.string()));

  EXPECT_EQ(transcripts,
            (std::vector<AudioTranscript>{{"Speaker 1: halo", 0.0, 2.5, "id"}, {"Non-speech: music", 2.5, 4.0, {}}}));
  const std::string path = audio_path_.string();
  EXPECT_EQ(log.messages(LogLevel::DEBUG),
            (std::vector<std::string>{"Converting audio source: " + path, "Audio source is a local file: " + path,
                                      "Generating content using model: changed-model, system prompt: " +
                                          std::string(DEFAULT_SYSTEM_PROMPT) +
                                          ", user prompt: " + std::string(DEFAULT_USER_PROMPT),
                                      "Successfully generated 2 audio transcripts."}));

  ASSERT_EQ(invoker_->call_count(), 1u);
  const vemo_inference::testing::LMCall call = invoker_->calls()[0];
  ASSERT_EQ(call.messages.size(), 2u);
  EXPECT_EQ(call.messages[0]->role(), MessageRole::SYSTEM);
  EXPECT_EQ(call.text(MessageRole::SYSTEM), DEFAULT_SYSTEM_PROMPT);
  const List& user = call.messages[1]->contents();
  ASSERT_EQ(user.size(), 2u);
  const auto attachment = user[0].as<Attachment>();
  EXPECT_FALSE(attachment->is_url());
  EXPECT_EQ(attachment->filename(), "talk.wav");
  EXPECT_EQ(user[1], Value(std::string(DEFAULT_USER_PROMPT)));
}

TEST_F(GeminiConverter, AYouTubeAddressGoesAsALinkEvenWhenAFileHasItsName) {
  fs::create_directories(folder_ / "youtu.be");
  fs::copy_file(audio_path_, folder_ / "youtu.be" / "abc");
  const fs::path previous = fs::current_path();
  fs::current_path(folder_);
  invoker_->push(Scripted::reply(reply_with(List())));
  vemo_testing::LogCapture log("GeminiAudioToText");
  const std::vector<AudioTranscript> transcripts = vemo_testing::run(converter_.convert("youtu.be/abc"));
  fs::current_path(previous);

  EXPECT_TRUE(transcripts.empty());
  const auto attachment = invoker_->calls()[0].messages[1]->contents()[0].as<Attachment>();
  ASSERT_TRUE(attachment->is_url());
  EXPECT_EQ(*attachment->url(), "youtu.be/abc");
  EXPECT_FALSE(log.contains_fragment(LogLevel::DEBUG, "local file"));
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Successfully generated 0 audio transcripts."));
}

TEST_F(GeminiConverter, RefusesWhatIsNeitherAYouTubeAddressNorARegularFile) {
  const std::vector<std::string> sources = {
      folder_.string(),
      (folder_ / "missing.wav").string(),
      "https://example.com/audio.wav",
      "UklGRiQAAABXQVZF",
      audio_path_.string() + std::string(1, '\0'),
      "50% off: %s%d",
  };
  for (const std::string& source : sources) {
    vemo_testing::LogCapture log("GeminiAudioToText");
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(converter_.convert(source)); }),
              std::string(("Invalid audio source: " + source + ".").c_str()));  // what() ends at a NUL
    EXPECT_EQ(log.messages(LogLevel::DEBUG), std::vector<std::string>{"Converting audio source: " + source});
  }
  EXPECT_EQ(invoker_->call_count(), 0u);

  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>(
                [&] { vemo_testing::run(converter_.convert("https://user:pw@example.com/a.wav")); }),
            "Invalid audio source: https://user:***@example.com/a.wav.");
}

TEST_F(GeminiConverter, AReplyWithoutStructuredOutputFails) {
  invoker_->push(Scripted::reply(Value(std::make_shared<LMOutput>("not json"))));
  vemo_testing::LogCapture log("GeminiAudioToText");
  EXPECT_THROW(vemo_testing::run(converter_.convert(audio_path_.string())), vemo_core::AttributeError);
  EXPECT_FALSE(log.contains_fragment(LogLevel::DEBUG, "Successfully generated"));
}

}  // namespace
}  // namespace vemo_ruva::multimodal_manager::audio_to_text
