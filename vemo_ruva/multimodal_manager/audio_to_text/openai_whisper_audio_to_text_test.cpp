/*
 * Checks the Whisper converter from its stored inputs to the bytes it uploads, partly against a
 * local fake service whose recorded requests are decoded again and measured. Noise made in memory
 * reaches the converter through a file, as base64 or by a direct call, and the tests then compare
 * transcripts, form fields and captured debug lines. The client takes its address when a converter
 * is constructed, so a fake service or an environment override must exist before the converter
 * that is to use it. The size tests set the limit field to sizes measured at run time, so short
 * signals are enough.
 */
#include "vemo_ruva/multimodal_manager/audio_to_text/openai_whisper_audio_to_text.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vemo_core/base64.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_openai/testing/fake_openai.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_fixtures_test.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"
#include "vemo_signal/resample.hpp"
#include "vemo_testing/echo_server.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scoped_env.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_video_downloader/video_downloader.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {
namespace {

namespace fs = std::filesystem;
using schema::AudioTranscript;
using vemo_core::LogLevel;

// The log captures listen under this name, and the setup test ties it to the converter's real
// logger. Without that tie, checks that a line is absent could pass on a silent logger.
constexpr const char* LOGGER = "OpenAIWhisperAudioToText";

// Audio bytes of `frames` frames of noise (fixed seed) at `rate`, written by libsndfile in `format`.
std::string noise(int rate, std::size_t frames, int channels = 1, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  // A generator seeded afresh per call gives equal bytes for equal arguments. Noise also
  // compresses poorly, so the FLAC size follows the sample rate and bit depth closely enough for
  // the limit tests.
  std::mt19937 rng(16);
  std::uniform_real_distribution<double> level(-0.5, 0.5);
  std::vector<double> samples(frames * static_cast<std::size_t>(channels));
  for (double& sample : samples) sample = level(rng);
  return testing::audio_file_bytes(rate, samples, channels, format);
}

// A decoded signal in one flat list, so that a mono upload has exactly one sample per frame and
// `samples.size()` can be compared with a frame count.
struct Decoded {
  int rate = 0;
  int channels = 0;
  std::vector<double> samples;  // interleaved
};
// Turns the one-vector-per-channel form of `decode_signal` into interleaved order: channels {1, 2}
// and {3, 4} become 1, 3, 2, 4.
Decoded decode(const std::string& bytes) {
  const DecodedSignal signal = decode_signal(bytes);
  Decoded out{.rate = signal.sample_rate, .channels = static_cast<int>(signal.channels.size()), .samples = {}};
  // The emptiness test must stay first, because `front()` on an empty vector is undefined. The
  // first channel sets the frame count, so the others must be at least as long.
  for (std::size_t frame = 0; !signal.channels.empty() && frame < signal.channels.front().size(); ++frame) {
    for (const std::vector<double>& channel : signal.channels) out.samples.push_back(channel[frame]);
  }
  return out;
}

// The service on 127.0.0.1, where converters made while it lives send their requests.
class FakeWhisper : public vemo_openai::testing::FakeOpenAI {
 public:
  // The base class is constructed before this body runs, so `base_url()` is already usable here.
  // Declare this object before the converter, which reads the variable only on construction.
  FakeWhisper() { env_.set("OPENAI_BASE_URL", base_url()); }

 private:
  vemo_testing::ScopedEnv env_;
};

// Stands in for the video downloader, so that the last reader fails without touching the network
// and leaves a trace of having been asked.
struct RefusingDownloader : vemo_video_downloader::VideoDownloader {
  vemo_core::Dict extract_info(const std::string& url,
                               const vemo_video_downloader::ExtractOptions& options) const override {
    // Noted before the throw, since nothing after it would run. The placeholder makes a call
    // without a proxy show up as an entry that differs from a real address.
    proxies.push_back(options.proxy.value_or("<none>"));
    throw vemo_video_downloader::DownloadError("ERROR: Unsupported URL: " + url);
  }
  // Mutable because `extract_info` is const in the interface and still has to record its calls.
  mutable std::vector<std::string> proxies;
};

TEST(OpenAIWhisperAudioToTextSetup, StoresTheInputsAndMakesTheClientFromTheKey) {
  vemo_testing::ScopedEnv env;
  // Removes an address inherited from the environment of the test run, which would otherwise
  // decide the check of the public API address below.
  env.set("OPENAI_BASE_URL", std::nullopt);
  // Comes before the capture and the first construction, so the expected count of one does not
  // depend on converters that earlier tests in the same process have made.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  const OpenAIWhisperAudioToText defaults("sk-1");
  EXPECT_EQ(warnings.messages("DeprecationWarning").size(), 1u);
  EXPECT_EQ(defaults.client->base_url(), "https://api.openai.com/v1");
  EXPECT_EQ(defaults.model, "whisper-1");
  EXPECT_EQ(defaults.language, std::nullopt);
  EXPECT_EQ(defaults.prompt, std::nullopt);
  EXPECT_EQ(defaults.temperature, 0.0);
  EXPECT_EQ(defaults.timestamp_granularity, "segment");
  EXPECT_EQ(defaults.proxy, std::nullopt);
  EXPECT_EQ(defaults.max_audio_size, 26214400u);
  EXPECT_EQ(defaults.logger()->name(), LOGGER);
  // "anything" is neither of the two documented granularities; the constructor keeps it as given
  // instead of rejecting it.
  const OpenAIWhisperAudioToText tuned("sk-1", "m", "id", "p", 0.5, "anything", "http://proxy:3128");
  EXPECT_EQ(tuned.timestamp_granularity, "anything");
  EXPECT_EQ(tuned.proxy, "http://proxy:3128");
}

TEST(OpenAIWhisperAudioToText, TranscribesAFileAsMonoFlacWithSegmentsThenWords) {
  FakeWhisper service;
  // The reply mixes integer and decimal times, and its last word is empty and ends before it
  // starts. The expected list keeps that word, so neither the text nor the order of times is
  // checked during conversion.
  service.answer(200, R"({"task": "transcribe", "language": "english", "duration": 2.0, "text": "Hi there",
      "segments": [{"id": 0, "start": 0.0, "end": 1.0, "text": " Hi"}, {"id": 1, "start": 1, "end": 2.5, "text": " there"}],
      "words": [{"word": "Hi", "start": 0.0, "end": 0.4}, {"word": "there", "start": 1.0, "end": 1.5},
                {"word": "", "start": 2.0, "end": 1.9}]})");
  // The random part of the name keeps parallel runs from overwriting or deleting one another's
  // file.
  const fs::path path = fs::temp_directory_path() / ("vemo_whisper_" + vemo_core::uuid4() + ".wav");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the converter opens it.
  std::ofstream(path, std::ios::binary) << noise(8000, 8000, 2);
  OpenAIWhisperAudioToText converter("sk-1");
  vemo_testing::LogCapture log(LOGGER);

  const std::vector<AudioTranscript> transcripts = vemo_testing::run(converter.convert(path.string()));
  fs::remove(path);
  EXPECT_EQ(transcripts, (std::vector<AudioTranscript>{{" Hi", 0.0, 1.0, "en"},
                                                       {" there", 1.0, 2.5, "en"},
                                                       {"Hi", 0.0, 0.4, "en"},
                                                       {"there", 1.0, 1.5, "en"},
                                                       {"", 2.0, 1.9, "en"}}));

  const std::vector<httplib::Request> seen = service.seen();
  ASSERT_EQ(seen.size(), 1u);
  const httplib::MultipartFormData file = seen[0].get_file_value("file");
  EXPECT_EQ(file.filename, "audio.flac");
  EXPECT_EQ(file.content_type, "audio/flac");
  const Decoded sent = decode(file.content);
  EXPECT_EQ(sent.channels, 1);
  // The source holds 8000 frames of two channels, 16000 values in all. Finding 8000 shows that the
  // channels were merged and the length kept.
  EXPECT_EQ(sent.samples.size(), 8000u);
  EXPECT_EQ(seen[0].get_file_value("model").content, "whisper-1");
  EXPECT_EQ(seen[0].get_file_value("response_format").content, "verbose_json");
  EXPECT_EQ(seen[0].get_file_value("temperature").content, "0");
  EXPECT_EQ(seen[0].get_file_value("timestamp_granularities[]").content, "segment");
  // Unset optional inputs must be left out of the form altogether, not sent as empty fields.
  EXPECT_FALSE(seen[0].has_file("language") || seen[0].has_file("prompt"));

  // Compares the whole list, so an extra debug line fails too. The byte count is taken from the
  // upload the service received, and the 5 is two segments plus three words.
  EXPECT_EQ(
      log.messages(LogLevel::DEBUG),
      (std::vector<std::string>{
          "Converting audio source: " + path.string(), "Audio source is a valid audio file path: " + path.string(),
          "Transcribing audio file: ('audio.flac', <" + std::to_string(file.content.size()) + " bytes>, 'audio/flac')",
          "Received transcription response with 5 segments/words"}));
}

TEST(OpenAIWhisperAudioToText, ASourceNoReaderTakesIsRefusedWithoutARequest) {
  FakeWhisper service;
  OpenAIWhisperAudioToText converter("sk-test-0001", "whisper-1", std::nullopt, std::nullopt, 0, "segment",
                                     "http://p:1");
  const auto downloader = std::make_shared<RefusingDownloader>();
  // Replaced after construction because the constructor has no parameter for the downloader.
  converter.video_downloader = downloader;
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>(
                [&] { vemo_testing::run(converter.convert("not a path, no base64, no URL")); }),
            "Unsupported audio source");
  // A list of exactly one entry proves two things: the YouTube reader was reached once, and it was
  // handed the converter's proxy.
  EXPECT_EQ(downloader->proxies, std::vector<std::string>{"http://p:1"});
  EXPECT_TRUE(service.seen().empty());

  // The service's refusal reaches the caller unchanged.
  service.answer(
      401, R"({"error": {"message": "Incorrect API key provided: sk-test-0001.", "type": "invalid_request_error"}})");
  const std::string wav = noise(8000, 800);
  // The service's text quotes the key, and the error is expected to carry `***` in its place while
  // the rest of the message stays as sent.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::OSError>([&] { converter._transcribe_audio_file(wav); }),
            "OpenAI API answered 401 Unauthorized: invalid_request_error: Incorrect API key provided: ***.");
}

TEST(OpenAIWhisperAudioToText, MapsLanguagesNamesAndMissingFields) {
  const OpenAIWhisperAudioToText converter("sk-1");
  vemo_testing::LogCapture log(LOGGER);
  struct Case {
    const char* reply;
    std::optional<std::string> lang_id;
    std::size_t records;
    // Separates two ways to end up without a code: "martian" is looked up, fails and is logged,
    // while a null or empty language gives no code and no log line.
    bool failed_lookup;
  };
  const Case cases[] = {
      {R"({"language": "indonesian", "segments": [{"text": "a", "start": 0, "end": 1}]})", "id", 1, false},
      {R"({"language": "English", "words": [{"word": "a", "start": 0, "end": 1}]})", "en", 1, false},
      {R"({"language": "Norwegian Bokmål", "segments": [{"text": "a", "start": 0, "end": 1}]})", "nb", 1, false},
      {R"({"language": "martian", "segments": [{"text": "a", "start": 0, "end": 1}]})", std::nullopt, 1, true},
      {R"({"language": null, "segments": [{"text": "a", "start": 0, "end": 1}]})", std::nullopt, 1, false},
      {R"({"language": "", "words": [{"word": "a", "start": 0, "end": 1}]})", std::nullopt, 1, false},
      {R"({"language": "english", "segments": null, "words": []})", "en", 0, false},
      {R"({"language": "english"})", "en", 0, false},
  };
  for (const Case& c : cases) {
    // Without this, the line logged for "martian" would still be there for the next row, which
    // expects none.
    log.clear();
    const std::vector<AudioTranscript> records =
        converter._convert_whisper_response_to_audio_transcripts(vemo_core::parse_json(c.reply));
    ASSERT_EQ(records.size(), c.records) << c.reply;
    // Rows that expect 0 records run no comparison here; for them the count and the log check are
    // what is tested.
    for (const AudioTranscript& record : records) EXPECT_EQ(record.lang_id, c.lang_id) << c.reply;
    EXPECT_EQ(log.contains_fragment(LogLevel::DEBUG, "Failed to convert language: "), c.failed_lookup) << c.reply;
  }
  EXPECT_EQ(converter._convert_language_to_iso_639("Martian"), std::nullopt);
  // The message keeps the capital letter of the argument, although the lookup itself ignores case.
  EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Failed to convert language: Martian to ISO 639 code"));
  EXPECT_THROW(converter._convert_whisper_response_to_audio_transcripts(
                   vemo_core::parse_json(R"({"segments": [{"text": null, "start": 0, "end": 1}]})")),
               vemo_core::ValidationError);
  EXPECT_THROW(converter._convert_whisper_response_to_audio_transcripts(
                   vemo_core::parse_json(R"({"words": [{"word": "a", "start": 0}]})")),
               vemo_core::ValidationError);
}

TEST(OpenAIWhisperAudioToText, AnEchoedKeyReachesNoLogLine) {
  // A reply whose language is the echo of the request, which no name table knows.
  constexpr const char* CANARY = "sk-canary-whisper-0c4f";
  // Sends the request text back as the language, so the failed lookup makes the converter log the
  // request's own headers.
  const vemo_testing::EchoServer echo([](const std::string& request) {
    return vemo_testing::HttpAnswer::json(
        vemo_core::to_json(vemo_core::Dict{{"language", request}, {"segments", vemo_core::List()}}));
  });
  vemo_testing::ScopedEnv env;
  env.set("OPENAI_BASE_URL", echo.base_url());
  OpenAIWhisperAudioToText converter(CANARY);
  vemo_testing::LogCapture log(LOGGER);
  EXPECT_TRUE(vemo_testing::run(converter.convert(vemo_core::base64_encode(noise(16000, 1600)))).empty());
  // This check and the next prove that the echo, including its authorization header, really got
  // into the log. Without them the search for the key could succeed merely because nothing was
  // logged.
  EXPECT_TRUE(log.contains_fragment(LogLevel::DEBUG, "Failed to convert language: POST http://"));
  EXPECT_TRUE(log.contains_fragment(LogLevel::DEBUG, "\nAuthorization: "));
  // Takes the captured lines without a level filter, so the key may not appear at other levels
  // either.
  for (const std::string& line : log.messages()) EXPECT_EQ(line.find(CANARY), std::string::npos) << line;
}

TEST(OpenAIWhisperAudioToText, KnowsEveryLanguageNameTheServiceReports) {
  const OpenAIWhisperAudioToText converter("sk-1");
  vemo_testing::LogCapture log(LOGGER);
  struct Case {
    const char* name;
    const char* code;
  };
  // Every name the service reports, with its BCP 47 code.
  const Case cases[] = {
      {"english", "en"},        {"chinese", "zh"},     {"german", "de"},        {"spanish", "es"},
      {"russian", "ru"},        {"korean", "ko"},      {"french", "fr"},        {"japanese", "ja"},
      {"portuguese", "pt"},     {"turkish", "tr"},     {"polish", "pl"},        {"catalan", "ca"},
      {"dutch", "nl"},          {"arabic", "ar"},      {"swedish", "sv"},       {"italian", "it"},
      {"indonesian", "id"},     {"hindi", "hi"},       {"finnish", "fi"},       {"vietnamese", "vi"},
      {"hebrew", "he"},         {"ukrainian", "uk"},   {"greek", "el"},         {"malay", "ms"},
      {"czech", "cs"},          {"romanian", "ro"},    {"danish", "da"},        {"hungarian", "hu"},
      {"tamil", "ta"},          {"norwegian", "no"},   {"thai", "th"},          {"urdu", "ur"},
      {"croatian", "hr"},       {"bulgarian", "bg"},   {"lithuanian", "lt"},    {"latin", "la"},
      {"maori", "mi"},          {"malayalam", "ml"},   {"welsh", "cy"},         {"slovak", "sk"},
      {"telugu", "te"},         {"persian", "fa"},     {"latvian", "lv"},       {"bengali", "bn"},
      {"serbian", "sr"},        {"azerbaijani", "az"}, {"slovenian", "sl"},     {"kannada", "kn"},
      {"estonian", "et"},       {"macedonian", "mk"},  {"breton", "br"},        {"basque", "eu"},
      {"icelandic", "is"},      {"armenian", "hy"},    {"nepali", "ne"},        {"mongolian", "mn"},
      {"bosnian", "bs"},        {"kazakh", "kk"},      {"albanian", "sq"},      {"swahili", "sw"},
      {"galician", "gl"},       {"marathi", "mr"},     {"punjabi", "pa"},       {"sinhala", "si"},
      {"khmer", "km"},          {"shona", "sn"},       {"yoruba", "yo"},        {"somali", "so"},
      {"afrikaans", "af"},      {"occitan", "oc"},     {"georgian", "ka"},      {"belarusian", "be"},
      {"tajik", "tg"},          {"sindhi", "sd"},      {"gujarati", "gu"},      {"amharic", "am"},
      {"yiddish", "yi"},        {"lao", "lo"},         {"uzbek", "uz"},         {"faroese", "fo"},
      {"haitian creole", "ht"}, {"pashto", "ps"},      {"turkmen", "tk"},       {"nynorsk", "nn"},
      {"maltese", "mt"},        {"sanskrit", "sa"},    {"luxembourgish", "lb"}, {"myanmar", "my"},
      {"tibetan", "bo"},        {"tagalog", "tl"},     {"malagasy", "mg"},      {"assamese", "as"},
      {"tatar", "tt"},          {"hawaiian", "haw"},   {"lingala", "ln"},       {"hausa", "ha"},
      {"bashkir", "ba"},        {"javanese", "jv"},    {"sundanese", "su"},     {"cantonese", "yue"},
  };
  // Codes are not all two letters long: "hawaiian" gives "haw" and "cantonese" gives "yue".
  for (const Case& c : cases) EXPECT_EQ(converter._convert_language_to_iso_639(c.name), c.code) << c.name;
  // Names that only ISO 639's reference names hold (CLDR says "Punjabi" and "Kyrgyz").
  EXPECT_EQ(converter._convert_language_to_iso_639("Panjabi"), "pa");
  EXPECT_EQ(converter._convert_language_to_iso_639("kirghiz"), "ky");
  // Must stand before the "elvish" lookup, which logs a line. Being empty here shows that no name
  // above fell through to the failure path.
  EXPECT_TRUE(log.messages(LogLevel::DEBUG).empty());

  EXPECT_EQ(converter._convert_language_to_iso_639("elvish"), std::nullopt);
  EXPECT_EQ(log.messages(LogLevel::DEBUG),
            std::vector<std::string>{"Failed to convert language: elvish to ISO 639 code"});
}

TEST(OpenAIWhisperAudioToText, SendsAFlacAtTheLimitUnreducedAndShrinksOneByteMore) {
  FakeWhisper service;
  OpenAIWhisperAudioToText converter("sk-1");
  const std::string wav = noise(16000, 16000);
  // Measured with the shared conversion function, so the limits below sit exactly at the size of
  // the upload and one byte under it. The test relies on the encoder giving the same size for the
  // same input.
  const std::size_t mono_size = convert_audio_to_mono_flac(wav).size();
  vemo_testing::LogCapture log(LOGGER);

  // A size equal to the limit is still allowed, so this upload must go out unreduced.
  converter.max_audio_size = mono_size;
  converter._transcribe_audio_file(wav);
  EXPECT_FALSE(log.contains_fragment(LogLevel::DEBUG, "exceeds the maximum allowed size"));
  EXPECT_EQ(service.seen().back().get_file_value("file").content.size(), mono_size);

  converter.max_audio_size = mono_size - 1;
  converter._transcribe_audio_file(wav);
  EXPECT_TRUE(log.contains(LogLevel::DEBUG,
                           "Audio file size " + std::to_string(mono_size) +
                               " bytes exceeds the maximum allowed size: " + std::to_string(mono_size - 1) + " bytes"));
  const Decoded sent = decode(service.seen().back().get_file_value("file").content);
  EXPECT_EQ(sent.rate, 16000);  // 24-bit at 16000 Hz shrank as 16-bit without resampling
  EXPECT_EQ(sent.samples.size(), 16000u);

  // Even the last attempt is far larger than this: one second at 2000 Hz is 2000 samples, or 4000
  // bytes at 16 bits before compression, and noise shrinks little.
  converter.max_audio_size = 100;
  const std::size_t before = service.seen().size();
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { converter._transcribe_audio_file(wav); }),
            "Unable to reduce file size below limit even with lowest quality settings");
  // The reduction throws before the request is built, so the service must have seen nothing new.
  EXPECT_EQ(service.seen().size(), before);
}

TEST(OpenAIWhisperAudioToText, ReducesStepByStepFromTheFloatingPointSignal) {
  OpenAIWhisperAudioToText converter("sk-1");
  // At 8000 Hz, 4001 frames double to exactly 8002 at 16000 Hz and halve back to 4001, so no
  // rounding of lengths enters the comparison below.
  const std::string source = convert_audio_to_mono_flac(noise(8000, 4001, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
  vemo_testing::LogCapture log(LOGGER);

  // An 8000 Hz source goes up to 16000 Hz first (twice the frames) ...
  converter.max_audio_size = SIZE_MAX;
  const std::string first = converter._reduce_file_size(source);
  const Decoded up = decode(first);
  EXPECT_EQ(up.rate, 16000);
  EXPECT_EQ(up.samples.size(), 8002u);
  char line[160];
  std::snprintf(
      line, sizeof line,
      "Reduced size with {'sample_rate': 16000, 'channels': 1, 'bit_depth': 16}: %.2f MB (SR: 16000Hz, Ch: 1, "
      "Depth: 16-bit)",
      static_cast<double>(first.size()) / 1048576.0);
  EXPECT_EQ(log.messages(LogLevel::DEBUG), std::vector<std::string>{line});

  // ... and back down to 8000 Hz from that attempt's floating-point signal, not from its 16-bit samples. An
  // attempt of exactly the limit is taken.
  std::vector<double> signal = decode(source).samples;
  // Repeats the converter's two steps independently, 4001 to 8002 to 4001 samples, without passing
  // through 16-bit values in between. Rounding there could change the final bytes.
  signal = vemo_signal::resample(std::move(signal), 8002);
  signal = vemo_signal::resample(std::move(signal), 4001);
  std::vector<std::int16_t> expected;
  // Clamping precedes the cast because converting an out-of-range double to a 16-bit integer is
  // undefined. The cast then drops the fraction: 0.5 gives 16383.5 and becomes 16383.
  for (double sample : signal)
    expected.push_back(static_cast<std::int16_t>(std::clamp(sample * 32767.0, -32768.0, 32767.0)));
  const std::string encoded = encode_flac_pcm16(expected, 8000);
  converter.max_audio_size = encoded.size();
  // Guards the premise of the next step. If the 16000 Hz encoding also fitted this limit, it would
  // be taken and the 8000 Hz attempt never reached.
  ASSERT_LT(encoded.size(), first.size());
  const std::string second = converter._reduce_file_size(source);
  EXPECT_EQ(second, encoded);
  EXPECT_EQ(decode(second).rate, 8000);
  // The log was not cleared: one line comes from the first call and two from the second, whose
  // 16000 Hz attempt is logged although it is too large.
  EXPECT_EQ(log.messages(LogLevel::DEBUG).size(), 3u);
}

TEST(OpenAIWhisperAudioToText, ClampsSamplesBeyondFullScaleInsteadOfWrappingThem) {
  OpenAIWhisperAudioToText converter("sk-1");
  // With no effective limit the first attempt is accepted, and since the source is already at
  // 16000 Hz its sample values are not altered by resampling.
  converter.max_audio_size = SIZE_MAX;
  const std::vector<double> loud = {1.5, -1.5, 0.5, -0.25, 1.0, -1.0};
  // A floating-point WAV can hold values beyond full scale, which a 16-bit file could not carry to
  // the converter.
  const std::string source = testing::audio_file_bytes(16000, loud, 1, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
  const Decoded reduced = decode(converter._reduce_file_size(source));
  std::vector<long> samples;
  // Decoding yields fractions of 32768, so this factor recovers the stored integers. It differs on
  // purpose from the 32767 used when encoding.
  for (double sample : reduced.samples) samples.push_back(std::lround(sample * 32768.0));
  // 1.5 scales to 49150.5 and is clamped to 32767; wrapped, it would turn into -16386. Only values
  // beyond full scale reach -32768, since -1.0 gives -32767, and -0.25 gives -8191.75, cut toward
  // zero to -8191.
  EXPECT_EQ(samples, (std::vector<long>{32767, -32768, 16383, -8191, 32767, -32767}));
}

}  // namespace
}  // namespace vemo_ruva::multimodal_manager::audio_to_text
