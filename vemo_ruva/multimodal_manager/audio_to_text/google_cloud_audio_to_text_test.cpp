/*
 * Checks the Google Cloud converter at two depths. The fixture tests swap its speech client,
 * storage client and downloader for in-memory fakes, which keep each request for the assertions
 * and answer from fields the test sets beforehand. The REST tests keep the real clients but point
 * them at local HTTP servers, so the URLs, JSON bodies and error texts themselves are examined.
 * Input clips are generated by `wav`, and log captures confirm which branch ran and in what order.
 */
#include "vemo_ruva/multimodal_manager/audio_to_text/google_cloud_audio_to_text.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "vemo_core/base64.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_google_cloud/testing/service_account.hpp"
#include "vemo_http/http.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_to_text_utils.hpp"
#include "vemo_testing/echo_server.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scripted_http_service.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_video_downloader/video_downloader.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {
namespace {

namespace fs = std::filesystem;
namespace gc = vemo_google_cloud;
using schema::AudioTranscript;
using vemo_core::Dict;
using vemo_core::LogLevel;

// The setup test expects this same name from the converter's `logger()`; a capture opened under
// another name would not match the lines checked here.
constexpr const char* LOGGER = "GoogleCloudAudioToText";

// WAV bytes of `seconds` of a quiet tone at 8000 Hz.
std::string wav(double seconds, int channels = 1) {
  // The random part of the name keeps test processes that run at the same time from writing to one
  // another's file.
  const fs::path path = fs::temp_directory_path() / ("vemo_gc_" + vemo_core::uuid4() + ".wav");
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // Frames are counted per channel: 60.5 seconds give 484000 frames, which in stereo need 968000
  // samples. A fraction of a frame is cut off.
  const auto frames = static_cast<sf_count_t>(seconds * 8000);
  const std::vector<double> samples(static_cast<std::size_t>(frames * channels), 0.1);
  // The `writef` form takes a count of frames, not of samples, so the same number is right for
  // mono and stereo.
  sf_writef_double(file, samples.data(), frames);
  // Closing completes the WAV header and flushes the data, so it has to come before the file is
  // read back.
  sf_close(file);
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(path);
  return bytes;
}

// Builds one recognition result whose end time is split as the service splits it: 4 and 700000000
// mean 4.7 seconds. An empty `texts` gives a result without alternatives, the case that must raise
// `IndexError`.
gc::SpeechRecognitionResult result(std::vector<std::string> texts, std::int64_t seconds, std::int32_t nanos,
                                   std::string language) {
  gc::SpeechRecognitionResult r;
  for (std::string& text : texts) r.alternatives.push_back({.transcript = std::move(text), .confidence = 0.9});
  r.result_end_time = {.seconds = seconds, .nanos = nanos};
  r.language_code = std::move(language);
  return r;
}

// Speech and storage doubles that write down what they were asked and answer as scripted.
struct FakeSpeech : gc::SpeechClient {
  // A scripted error is thrown when the result is awaited, not when the recognition starts, as a
  // timeout would be. The operation holds a plain pointer to its `FakeSpeech`, which must
  // therefore outlive it.
  struct Op : gc::Operation {
    FakeSpeech* owner;
    explicit Op(FakeSpeech* o) : owner(o) {}
    gc::RecognizeResponse result(std::chrono::seconds timeout) override {
      // Recorded before the error is thrown, so a failing wait leaves its timeout behind too.
      owner->timeouts.push_back(timeout);
      if (owner->error) std::rethrow_exception(owner->error);
      // Hands out a copy, so one scripted response serves as many transcriptions as a test runs.
      return owner->response;
    }
  };
  std::unique_ptr<gc::Operation> long_running_recognize(const gc::RecognitionConfig& config,
                                                        const gc::RecognitionAudio& audio) override {
    // Requests are kept as copies in call order; index 0 is a test's first transcription and index
    // 1 its second.
    configs.push_back(config);
    audios.push_back(audio);
    return std::make_unique<Op>(this);
  }
  std::vector<gc::RecognitionConfig> configs;
  std::vector<gc::RecognitionAudio> audios;
  std::vector<std::chrono::seconds> timeouts;
  gc::RecognizeResponse response;
  std::exception_ptr error;
};

// Uploads and deletions are both noted as "bucket/object", so comparing the two lists shows
// whether exactly the uploaded objects were removed.
struct FakeStorage : gc::StorageClient {
  void upload_object(const std::string& bucket, const std::string& object, std::string_view data) override {
    uploads.push_back(bucket + "/" + object);
    // Copied because the view need not stay valid after the call. A later upload replaces the
    // bytes, while `uploads` keeps every name.
    uploaded = std::string(data);
  }
  void delete_object(const std::string& bucket, const std::string& object) override {
    // The attempt is noted before the scripted failure, so a refused deletion still appears in the
    // list.
    deletes.push_back(bucket + "/" + object);
    if (fail_delete) throw vemo_core::OSError("Cloud Storage answered 403 Forbidden");
  }
  std::vector<std::string> uploads;
  std::vector<std::string> deletes;
  std::string uploaded;
  bool fail_delete = false;
};

// Writes the given audio as "<id>.flac" into the download folder, or fails as a downloader does.
struct FakeDownloader : vemo_video_downloader::VideoDownloader {
  // The method is const in the interface, which is why the records it writes are mutable.
  vemo_core::Dict extract_info(const std::string& url, const vemo_video_downloader::ExtractOptions& options) const override {
    calls.push_back(url);
    // The marker keeps an unset proxy apart from one set to the empty string.
    proxies.push_back(options.proxy.value_or("<none>"));
    // Empty `audio` is the switch for failure; a test has to fill it before the video step can
    // succeed.
    if (audio.empty()) throw vemo_video_downloader::DownloadError("ERROR: Unsupported URL: " + url);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the caller looks for it.
    std::ofstream(options.output_directory / "vid.flac", std::ios::binary) << audio;
    // Id and extension together name the file just written, "vid.flac".
    return Dict{{"id", "vid"}, {"ext", "flac"}};
  }
  std::string audio;
  mutable std::vector<std::string> calls;
  mutable std::vector<std::string> proxies;
};

class GoogleCloudConverter : public ::testing::Test {
 protected:
  // The constructor has already built REST clients from the key; replacing the public pointers
  // afterwards keeps these tests off the network. `speech_` and the others stay shared with the
  // converter, so a test can script an answer at any time before the call.
  void SetUp() override {
    converter_.speech_client = speech_;
    converter_.storage_client = storage_;
    converter_.video_downloader = downloader_;
  }

  std::vector<AudioTranscript> transcribe(const std::string& audio) {
    return converter_._transcribe_audio_binary(audio);
  }

  std::shared_ptr<FakeSpeech> speech_ = std::make_shared<FakeSpeech>();
  std::shared_ptr<FakeStorage> storage_ = std::make_shared<FakeStorage>();
  std::shared_ptr<FakeDownloader> downloader_ = std::make_shared<FakeDownloader>();
  // The address in the key is a placeholder for a token service. With both clients replaced,
  // nothing in these tests requests a token.
  GoogleCloudAudioToText converter_{gc::testing::service_account_info("http://127.0.0.1:1/token"), "bucket"};
};

TEST(GoogleCloudAudioToTextSetup, BuildsRestClientsFromAKeyAndStoresTheSettings) {
  // Converters built earlier in the same process may already have used up the notice; the reset
  // makes the count of one hold in any test order.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  const GoogleCloudAudioToText defaults(gc::testing::service_account_info("http://127.0.0.1:1/token"), "b");
  EXPECT_EQ(warnings.messages("DeprecationWarning").size(), 1u);
  // The members are pointers to the interfaces, so the cast is what shows the concrete client
  // behind them.
  EXPECT_NE(dynamic_cast<gc::RestSpeechClient*>(defaults.speech_client.get()), nullptr);
  EXPECT_NE(dynamic_cast<gc::RestStorageClient*>(defaults.storage_client.get()), nullptr);
  EXPECT_EQ(defaults.language_code, "id-ID");
  EXPECT_EQ(defaults.alternative_language_codes, (std::vector<std::string>{"id-ID", "en-US", "en-GB"}));
  EXPECT_EQ(defaults.model, "latest_long");
  EXPECT_EQ(defaults.timeout, 300);
  EXPECT_EQ(defaults.proxy, std::nullopt);
  EXPECT_EQ(defaults.logger()->name(), "GoogleCloudAudioToText");

  const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
  // Five alternatives go in and the first three stay. The empty proxy must come back as an empty
  // string, not as unset.
  const GoogleCloudAudioToText tuned(gc::testing::service_account_info("x"), "b", "en-US", five, "m", 5, "");
  EXPECT_EQ(tuned.alternative_language_codes, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(tuned.proxy, "");
  // An explicit empty list means no alternatives; the defaults apply when the argument is left
  // out.
  const GoogleCloudAudioToText none(gc::testing::service_account_info("x"), "b", "en-US", std::vector<std::string>{});
  EXPECT_TRUE(none.alternative_language_codes.empty());

  const fs::path key = fs::temp_directory_path() / ("vemo_gc_key_" + vemo_core::uuid4() + ".json");
  // The temporary stream closes at the semicolon, so the constructor on the next line reads a
  // whole file.
  std::ofstream(key) << vemo_core::to_json(gc::testing::service_account_info("x"));
  EXPECT_NO_THROW(GoogleCloudAudioToText(key.string(), "b"));
  fs::remove(key);
  // The same path now names a missing file, which must surface as the file error rather than as a
  // malformed key.
  EXPECT_THROW(GoogleCloudAudioToText(key.string(), "b"), vemo_core::OSError);
  // A mapping with nothing but its type lacks the rest of the key and is rejected during
  // construction, before any request.
  EXPECT_THROW(GoogleCloudAudioToText(Dict{{"type", "service_account"}}, "b"), vemo_core::ValueError);
}

TEST_F(GoogleCloudConverter, AMinuteGoesInlineAndLongerAudioThroughTheBucket) {
  vemo_testing::LogCapture log(LOGGER);
  // An end of 4.7 seconds is expected back as 4.0, and "id-id" as "id".
  speech_->response.results = {result({"halo"}, 4, 700000000, "id-id")};
  // Exactly 60 seconds is still inline: the limit must be exceeded, not merely reached, before the
  // bucket is used.
  EXPECT_EQ(transcribe(wav(60.0)), (std::vector<AudioTranscript>{{"halo", 0.0, 4.0, "id"}}));
  ASSERT_EQ(speech_->audios.size(), 1u);
  ASSERT_TRUE(speech_->audios[0].content.has_value());
  EXPECT_FALSE(speech_->audios[0].uri.has_value());
  EXPECT_TRUE(storage_->uploads.empty());
  // Measured on the bytes that were sent, so it also shows that the conversion to mono FLAC kept
  // the length.
  EXPECT_DOUBLE_EQ(get_audio_duration(*speech_->audios[0].content), 60.0);
  EXPECT_FALSE(log.contains_fragment(LogLevel::DEBUG, "exceeds"));

  // A copy, because the second transcription below appends to the vector and may move its
  // elements. The settings do not change in between, so its text is also what the second run
  // should log.
  const gc::RecognitionConfig config = speech_->configs[0];
  EXPECT_TRUE(config.enable_automatic_punctuation);
  EXPECT_EQ(config.language_code, "id-ID");
  EXPECT_EQ(config.alternative_language_codes, (std::vector<std::string>{"id-ID", "en-US", "en-GB"}));
  EXPECT_EQ(config.model, "latest_long");
  EXPECT_EQ(config.audio_channel_count, 1);
  EXPECT_EQ(speech_->timeouts, std::vector<std::chrono::seconds>{std::chrono::seconds(300)});

  log.clear();
  speech_->response.results = {};
  // Half a second over the limit, and stereo, so this clip is both mixed down and sent through the
  // bucket. A response without results gives an empty list, not an error.
  EXPECT_TRUE(transcribe(wav(60.5, 2)).empty());
  ASSERT_EQ(storage_->uploads.size(), 1u);
  const std::string object = storage_->uploads[0].substr(std::string("bucket/").size());
  // The length is the prefix "audio-files/" (12), a UUID in text form (36) and ".flac" (5), 53 in
  // all.
  EXPECT_TRUE(object.starts_with("audio-files/") && object.ends_with(".flac") && object.size() == 12 + 36 + 5)
      << object;
  EXPECT_EQ(speech_->audios[1].uri, "gs://bucket/" + object);
  EXPECT_FALSE(speech_->audios[1].content.has_value());
  EXPECT_DOUBLE_EQ(get_audio_duration(storage_->uploaded), 60.5);
  // The object deleted is the one uploaded, in the same bucket, and nothing else is touched.
  EXPECT_EQ(storage_->deletes, storage_->uploads);
  const std::vector<std::string> lines = log.messages(LogLevel::DEBUG);
  // The order of the lines is the order of the steps: the object may go only after the response
  // has arrived, since recognition reads it from the bucket.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Audio duration exceeds 60 seconds, uploading to GCS");
  EXPECT_EQ(lines[1], "Successfully uploaded audio to GCS: " + object);
  EXPECT_EQ(lines[2], "Transcribing audio with config: " + config.text());
  EXPECT_EQ(lines[3], "Received transcription response with 0 results");
  EXPECT_EQ(lines[4], "Successfully deleted audio file from GCS: " + object);
}

TEST_F(GoogleCloudConverter, AFailedRecognitionIsLoggedAndRethrownAndLeavesTheUpload) {
  speech_->error = std::make_exception_ptr(vemo_core::TimeoutError("Operation did not complete within the designated timeout."));
  // The 90-second clip fails after an upload and the 2-second one fails inline, so both routes
  // pass through the same error handling.
  for (const double seconds : {90.0, 2.0}) {
    // A fresh capture for each pass, so that each must log exactly one error line.
    vemo_testing::LogCapture log(LOGGER);
    EXPECT_THROW(transcribe(wav(seconds)), vemo_core::TimeoutError);
    EXPECT_EQ(log.messages(LogLevel::ERROR),
              std::vector<std::string>{"Error transcribing audio: Operation did not complete within the designated timeout."});
  }
  // Totals over both passes: one upload, from the longer clip, and no deletion after the failure.
  EXPECT_EQ(storage_->uploads.size(), 1u);
  EXPECT_TRUE(storage_->deletes.empty());

  // Now recognition succeeds and the deletion fails. The transcript is lost to the caller, who
  // gets the storage error instead.
  speech_->error = nullptr;
  storage_->fail_delete = true;
  speech_->response.results = {result({"a"}, 1, 0, "en")};
  EXPECT_THROW(transcribe(wav(61.0)), vemo_core::OSError);
}

TEST_F(GoogleCloudConverter, ResultsTileTheAudioInWholeSeconds) {
  gc::RecognizeResponse response;
  // The ends 4.7, 9.2, 15.9 and 15.0 are cut to 4, 9, 15 and 15. Each start is the previous end
  // after cutting, so the spans leave no gaps and the last one has no length.
  response.results = {result({"one", "uno"}, 4, 700000000, "en-us"), result({"two"}, 9, 200000000, "id-ID"),
                      result({""}, 15, 900000000, "en_US"), result({"four"}, 15, 0, "")};
  vemo_testing::LogCapture log(LOGGER);
  EXPECT_EQ(converter_._convert_google_cloud_response_to_audio_transcripts(response),
            (std::vector<AudioTranscript>{{"one", 0.0, 4.0, "en"},
                                          {"two", 4.0, 9.0, "id"},
                                          {"", 9.0, 15.0, std::nullopt},
                                          {"four", 15.0, 15.0, std::nullopt}}));
  // "en_US" fails because of its underscore and the last tag because it is empty, which leaves two
  // spaces in its line. Both transcripts are kept, without a language.
  EXPECT_EQ(log.messages(LogLevel::DEBUG),
            (std::vector<std::string>{"Failed to convert language code: en_US to ISO 639 code",
                                      "Failed to convert language code:  to ISO 639 code"}));

  gc::RecognizeResponse early;
  // An end below one second is cut to 0, so the transcript starts and ends at 0. The upper-case
  // tag still gives "en".
  early.results = {result({"hm"}, 0, 400000000, "EN-GB")};
  EXPECT_EQ(converter_._convert_google_cloud_response_to_audio_transcripts(early),
            (std::vector<AudioTranscript>{{"hm", 0.0, 0.0, "en"}}));

  gc::RecognizeResponse bare;
  // The first result is good, yet the second, without alternatives, fails the whole conversion; no
  // partial list is returned.
  bare.results = {result({"a"}, 1, 0, "en"), result({}, 2, 0, "en")};
  EXPECT_THROW(converter_._convert_google_cloud_response_to_audio_transcripts(bare), vemo_core::IndexError);
}

TEST_F(GoogleCloudConverter, TriesTheReadersInTurnAndTheProxyReachesOnlyTheVideoStep) {
  const std::string audio = wav(1.0);
  int requests = 0;
  vemo_testing::HttpServer server([&](httplib::Server& s) {
    s.Get("/a.wav", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(audio, "audio/wav");
    });
    s.Get("/watch", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content("<html>video page</html>", "text/html");
    });
  });
  // Nothing accepts connections here. Were the URL reader to go through this proxy, it could not
  // fetch "/a.wav" and that case would fail.
  const std::string refused_proxy = vemo_testing::refused_base_url();
  converter_.proxy = refused_proxy;
  speech_->response.results = {result({"x"}, 1, 0, "en")};
  struct Case {
    std::string source;
    std::string chosen;
  };
  const fs::path folder = fs::temp_directory_path() / ("vemo_gc_files_" + vemo_core::uuid4());
  fs::create_directories(folder);
  // A file whose name is valid base64 too: the file comes first.
  std::ofstream(folder / "abcd", std::ios::binary) << audio;
  // The bare name "abcd" is found only relative to the working directory, so the test moves into
  // the folder and must move back.
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  const std::vector<Case> cases = {
      {"abcd", "Audio source is a valid audio file path: abcd"},
      {vemo_core::base64_encode(audio), "Audio source is a valid base64 encoded audio string: "},
      {server.base_url() + "/a.wav", "Audio source is a valid downloadable audio URL: " + server.base_url() + "/a.wav"},
      {server.base_url() + "/watch", "Audio source is a valid YouTube URL: " + server.base_url() + "/watch"},
  };
  downloader_->audio = audio;
  for (const Case& c : cases) {
    // Reset for every case, so the counts checked after the loop belong to the last one, the video
    // page.
    requests = 0;
    downloader_->calls.clear();
    vemo_testing::LogCapture log(LOGGER);
    // The fake gives the same single result for each source, so the log line is what tells which
    // reader supplied the audio.
    EXPECT_EQ(vemo_testing::run(converter_.convert(c.source)).size(), 1u) << c.source;
    EXPECT_TRUE(log.contains_fragment(LogLevel::DEBUG, c.chosen)) << c.source;
  }
  // Leaves the folder before deleting it; otherwise later tests would start in a directory that no
  // longer exists.
  fs::current_path(previous);
  fs::remove_all(folder);
  // The URL reader fetched the page once and found no audio in it. The fake downloader sends no
  // request of its own.
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(downloader_->calls, std::vector<std::string>{server.base_url() + "/watch"});
  EXPECT_EQ(downloader_->proxies.back(), refused_proxy);

  // From here on the downloader fails, so no reader is left to accept either source.
  downloader_->audio.clear();
  downloader_->calls.clear();
  requests = 0;
  for (const std::string& source : {server.base_url() + "/watch", std::string("just words")}) {
    // The download error's own text must not come through; the caller sees the general message.
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(converter_.convert(source)); }),
              "Unsupported audio source");
  }
  // The page accounts for the one request, so "just words" was never sent out as a URL.
  EXPECT_EQ(requests, 1);
  // Both sources got as far as the last reader before being refused.
  EXPECT_EQ(downloader_->calls.size(), 2u);
}

TEST(GoogleCloudAudioToTextRest, TranscribesLongAudioThroughTheServicesWireFormat) {
  // The answers match the expected order of requests: token, upload, recognition, deletion. The
  // recognition is already done in its first reply, so no polling request is needed.
  vemo_testing::ScriptedHttpService service({
      vemo_testing::HttpAnswer::json(R"({"access_token": "tok", "expires_in": 3600})"),
      vemo_testing::HttpAnswer::json(R"({"name": "audio-files/x"})"),
      vemo_testing::HttpAnswer::json(R"({"name": "42", "done": true, "response": {"results": [
          {"alternatives": [{"transcript": "selamat pagi"}], "resultEndTime": "3.500s", "languageCode": "id-id"}]}})"),
      vemo_testing::HttpAnswer::json("", 204),
  });
  GoogleCloudAudioToText converter(gc::testing::service_account_info(service.base_url() + "/token"), "my bucket");
  // Both clients share one token source, which is why a single token answer is enough for the
  // upload, the recognition and the deletion.
  const auto tokens = std::make_shared<gc::AccessTokenSource>(
      gc::ServiceAccountCredentials::from_service_account_info(gc::testing::service_account_info(service.base_url() + "/token")));
  converter.speech_client = std::make_shared<gc::RestSpeechClient>(tokens, gc::SpeechSettings{.base_url = service.base_url()});
  converter.storage_client = std::make_shared<gc::RestStorageClient>(tokens, gc::StorageSettings{.base_url = service.base_url()});

  // 61 seconds forces the route through the bucket, and the end of "3.500s" is cut to 3.0.
  EXPECT_EQ(vemo_testing::run(converter.convert(vemo_core::base64_encode(wav(61.0)))),
            (std::vector<AudioTranscript>{{"selamat pagi", 0.0, 3.0, "id"}}));
  const std::vector<vemo_testing::SeenRequest> requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The object name is a query value here, so its slash travels as "%2F".
  EXPECT_TRUE(requests[1].target.starts_with("/upload/storage/v1/b/my%20bucket/o?uploadType=media&name=audio-files%2F"));
  const vemo_core::Value body = vemo_core::parse_json(requests[2].body);
  const std::string uri = body.as_dict().get("audio").as_dict().get("uri").as_str();
  EXPECT_TRUE(uri.starts_with("gs://my bucket/audio-files/")) << uri;
  EXPECT_EQ(requests[3].method, "DELETE");
  EXPECT_EQ(requests[3].target, "/storage/v1/b/my%20bucket/o/" +
                                    vemo_http::url_encode(uri.substr(std::string("gs://my bucket/").size())));
}

TEST(GoogleCloudAudioToTextRest, AnEchoedTokenReachesNoErrorTextNorLogLine) {
  // A distinctive value that could come from nowhere else, so finding it in any text proves that
  // the token got there.
  constexpr const char* CANARY = "ya29.canary-token-61c0";
  // One scripted answer serves all cases below, because they share the token source and the token
  // is valid for an hour.
  vemo_testing::ScriptedHttpService token_service(
      {vemo_testing::HttpAnswer::json(std::string(R"({"access_token": ")") + CANARY + R"(", "expires_in": 3600})")});
  const Dict key = gc::testing::service_account_info(token_service.base_url() + "/token");
  const auto tokens =
      std::make_shared<gc::AccessTokenSource>(gc::ServiceAccountCredentials::from_service_account_info(key));

  // The operation is started, then done at its first poll with the poll's echo where a text quotes it: a refusal,
  // the failed recognition's message, an unreadable end time, a language tag that does not parse (a debug line).
  using Done = std::function<Dict(const std::string& echo)>;
  struct Case {
    Done done;            // none: the echo as a Google-style error
    std::string failure;  // how the error text starts; empty: no error
  };
  // Wraps the fields in a finished operation's response with one alternative, so that the echoed
  // field is the one thing wrong with it.
  const auto result = [](Dict fields) {
    fields.set("alternatives", vemo_core::List{Dict{{"transcript", "halo"}}});
    return Dict{{"response", Dict{{"results", vemo_core::List{std::move(fields)}}}}};
  };
  const Case cases[] = {
      {nullptr, "Speech-to-Text answered 400 Bad Request: INVALID_ARGUMENT: POST "},
      {[](const std::string& echo) {
         return Dict{{"error", Dict{{"code", 3}, {"message", echo}}}};
       },
       "Speech recognition failed: GET "},
      {[&](const std::string& echo) {
         return result(Dict{{"resultEndTime", echo}});
       },
       "Invalid duration: GET "},
      {[&](const std::string& echo) {
         return result(Dict{{"languageCode", echo}});
       },
       ""},
  };
  for (const Case& c : cases) {
    // The handler receives the request as text and can quote it back. A POST starts the operation
    // and gets "done" false; the GET that polls it gets "done" true with the case's reply.
    const vemo_testing::EchoServer echo([&](const std::string& request) {
      if (!c.done) return vemo_testing::EchoServer::json_error()(request);
      Dict state = request.starts_with("GET ") ? c.done(request) : Dict();
      state.set("name", "7");
      state.set("done", request.starts_with("GET "));
      return vemo_testing::HttpAnswer::json(vemo_core::to_json(state));
    });
    GoogleCloudAudioToText converter(key, "my bucket");
    // The short first poll interval keeps the test quick. Storage is left as built, since one
    // second of audio goes inline.
    converter.speech_client = std::make_shared<gc::RestSpeechClient>(
        tokens, gc::SpeechSettings{.base_url = echo.base_url(), .first_poll_interval = std::chrono::milliseconds(5)});

    const vemo_testing::LogCapture capture(LOGGER);
    std::string failure;
    try {
      vemo_testing::run(converter.convert(vemo_core::base64_encode(wav(1.0))));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Every string starts with an empty one, so the second condition is needed to make the last
    // case require that no error occurred.
    EXPECT_TRUE(failure.starts_with(c.failure) && failure.empty() == c.failure.empty()) << failure;
    EXPECT_EQ(failure.find(CANARY), std::string::npos) << failure;
    if (!failure.empty()) {
      EXPECT_TRUE(capture.contains(LogLevel::ERROR, "Error transcribing audio: " + failure));
    } else {
      // Finding the quoted "GET " shows that the echo did reach the log line, so the token's
      // absence below is not merely due to nothing being quoted.
      EXPECT_TRUE(capture.contains_fragment(LogLevel::DEBUG, "Failed to convert language code: GET "));
    }
    for (const std::string& line : capture.messages()) EXPECT_EQ(line.find(CANARY), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vemo_ruva::multimodal_manager::audio_to_text
