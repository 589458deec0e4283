/*
 * Runs the converter against local HTTP servers and checks what it sends, what it returns, which
 * errors end a job and what it logs. Most tests script the answers in the order the requests will
 * come, first the submission and then each poll, run `convert` to its end and then inspect the
 * recorded requests. Polling normally uses an interval of 0, so jobs that need several polls
 * finish at once; one test uses real intervals to check the timing. The mapping of results is
 * tested directly on parsed JSON, with no server.
 */
#include "vemo_ruva/multimodal_manager/audio_to_text/prosa_audio_to_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vemo_core/base64.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_ruva/multimodal_manager/audio_to_text/audio_fixtures_test.hpp"
#include "vemo_testing/echo_server.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scripted_http_service.hpp"
#include "vemo_testing/warning_capture.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {
namespace {

namespace fs = std::filesystem;
using schema::AudioTranscript;
using vemo_testing::HttpAnswer;

constexpr const char* KEY = "prosa-key-1";
// The smallest finished reply with one piece; its times, 0.5 and 1.25, are exact in binary, so
// they can be compared for equality.
constexpr const char* COMPLETE =
    R"({"status": "complete", "result": {"data": [{"channel": 0, "transcript": "halo", "time_start": 0.5, "time_end": 1.25}]}})";

// WAV bytes of `seconds` of silence at 1000 Hz, so that long audio stays small.
std::string silence(double seconds) {
  // The product is cut to whole samples, which loses less than one: 55.01 seconds still gives more
  // than the 55000 samples of the limit.
  return testing::audio_file_bytes(1000, std::vector<double>(static_cast<std::size_t>(seconds * 1000), 0.0));
}

// A job endpoint on 127.0.0.1 under the service's path, polled without waits.
struct ProsaService {
  explicit ProsaService(std::vector<HttpAnswer> answers) : service(std::move(answers)) {}
  // The interval goes through the constructor, which takes 0; the setter would refuse it. The
  // converter holds only the URL text, so this object must outlive the transcriptions made with
  // it.
  ProsaAudioToText converter(int polling_interval = 0) {
    return ProsaAudioToText(KEY, service.base_url() + "/v2/speech/stt", "stt-general", polling_interval);
  }
  vemo_testing::ScriptedHttpService service;
};

// Blocks until the coroutine ends; what it throws reaches the caller, which the error tests rely
// on.
std::vector<AudioTranscript> transcribe(ProsaAudioToText& converter, const std::string& source) {
  return vemo_testing::run(converter.convert(source));
}

TEST(ProsaAudioToTextSetup, StoresTheSettingsAndTheSetterTakesOnlyWholeNumbersFromFive) {
  // Without the reset, a converter built earlier in the same process could affect the number of
  // warnings counted below.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  ProsaAudioToText defaults(KEY);
  EXPECT_EQ(warnings.messages("DeprecationWarning").size(), 1u);
  EXPECT_EQ(defaults.url, "https://api.prosa.ai/v2/speech/stt");
  EXPECT_EQ(defaults.model, "stt-general");
  EXPECT_EQ(defaults.polling_interval(), 5);
  EXPECT_EQ(defaults.max_polling_duration, std::chrono::seconds(3600));
  EXPECT_EQ(defaults.logger()->name(), "ProsaAudioToText");
  // The constructor stores 0 although it lies below the setter's minimum.
  EXPECT_EQ(ProsaAudioToText(KEY, "u", "m", 0).polling_interval(), 0);

  struct Case {
    vemo_core::Value value;
    int stored;
  };
  // The cases share one converter, so `stored` is the running state: refused values leave the 5,
  // then 9 is taken, and the refused 4 leaves the 9. The float 5.0 and the bool true are refused
  // although they resemble whole numbers.
  const Case cases[] = {{1, 5}, {5, 5}, {5.0, 5}, {"7", 5}, {true, 5}, {vemo_core::Value(), 5}, {9, 9}, {4, 9}};
  for (const Case& c : cases) {
    // Repeats the setter's rule, with the type first so that `as_int` is called only on an int.
    if (c.value.is_int() && c.value.as_int() >= 5) {
      EXPECT_NO_THROW(defaults.polling_interval(c.value));
    } else {
      EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { defaults.polling_interval(c.value); }),
                "Polling interval must be an int with minimum value of 5")
          << vemo_core::repr(c.value);
    }
    EXPECT_EQ(defaults.polling_interval(), c.stored) << vemo_core::repr(c.value);
  }
}

TEST(ProsaAudioToText, SubmitsAFileInlineAndPollsUntilComplete) {
  // A submission answered 500 that still names a job is polled; a 404 and a "processing" poll are not ready yet.
  ProsaService prosa({HttpAnswer::json(R"({"job_id": "job-1"})", 500), HttpAnswer::json(R"({"detail": "no"})", 404),
                      HttpAnswer::json(R"({"status": "processing"})"), HttpAnswer::json(COMPLETE)});
  // Exactly at the limit for inline audio, which must still pass.
  const std::string audio = silence(55.0);
  const fs::path path = fs::temp_directory_path() / ("vemo_prosa_" + vemo_core::uuid4() + ".wav");
  // The unnamed stream is closed at the end of the statement, so the bytes are on disk before the
  // converter reads them.
  std::ofstream(path, std::ios::binary) << audio;
  ProsaAudioToText converter = prosa.converter();
  vemo_testing::LogCapture log("ProsaAudioToText");

  EXPECT_EQ(transcribe(converter, path.string()), (std::vector<AudioTranscript>{{"halo", 0.5, 1.25, std::nullopt}}));
  fs::remove(path);

  const std::vector<vemo_testing::SeenRequest> seen = prosa.service.requests();
  // One POST and three GETs: the 404 and "processing" each lead to another poll, and the third GET
  // brings the result.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v2/speech/stt");
  EXPECT_EQ(seen[0].header("x-api-key"), KEY);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // Compares the whole body, so the order of the keys and the spacing of the JSON text count as
  // well.
  EXPECT_EQ(seen[0].body, R"({"config": {"model": "stt-general", "wait": false, "auto_punctuation": true}, )"
                          R"("request": {"data": ")" +
                              vemo_core::base64_encode(audio) + R"("}})");
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].target, "/v2/speech/stt/job-1");
    EXPECT_EQ(seen[i].header("x-api-key"), KEY);
  }
  const std::vector<std::string> lines = log.messages();
  // Two lines on the source, one for the submission, one for its reply, one for each of the three
  // polls and one for the result make 8.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "Audio source is a valid audio file path: " + path.string());
  EXPECT_EQ(lines[2], "Submitting transcription request: " + vemo_core::base64_encode(audio));
  EXPECT_EQ(lines[3], "Received transcription request response: {'job_id': 'job-1'}");
  EXPECT_EQ(lines[4], "Polling transcription result for job ID: job-1");
  EXPECT_TRUE(lines[7].starts_with("Received transcription result: {'status': 'complete'")) << lines[7];
}

TEST(ProsaAudioToText, SendsBase64AsGivenAndHttpsUrlsForTheServiceToFetch) {
  const std::string audio = silence(1.0);
  const std::string base64 = vemo_core::base64_encode(audio);
  // A numeric id must work like a text one: it becomes the last path segment, "42".
  const std::string submitted = R"({"job_id": 42})";
  // Three pairs of answers for three sources, so the submissions are the requests at 0, 2 and 4
  // and the polls those at 1, 3 and 5.
  ProsaService prosa({HttpAnswer::json(submitted), HttpAnswer::json(COMPLETE), HttpAnswer::json(submitted),
                      HttpAnswer::json(COMPLETE), HttpAnswer::json(submitted), HttpAnswer::json(COMPLETE)});
  ProsaAudioToText converter = prosa.converter();
  transcribe(converter, base64);
  transcribe(converter, "https://files.example/a.wav?sig=1");
  transcribe(converter, "HTTPS://files.example/b.wav");
  const std::vector<vemo_testing::SeenRequest> seen = prosa.service.requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_NE(seen[0].body.find(R"("request": {"data": ")" + base64 + R"("}})"), std::string::npos);
  EXPECT_EQ(seen[1].target, "/v2/speech/stt/42");
  EXPECT_NE(seen[2].body.find(R"("request": {"uri": "https://files.example/a.wav?sig=1"}})"), std::string::npos);
  // The scheme is recognised in capitals but passed on as written.
  EXPECT_NE(seen[4].body.find(R"("request": {"uri": "HTTPS://files.example/b.wav"}})"), std::string::npos);

  // Sources of no kind, and inline audio past 55 seconds, send nothing.
  const fs::path path = fs::temp_directory_path() / ("vemo_prosa_" + vemo_core::uuid4() + ".wav");
  std::ofstream(path, std::ios::binary) << silence(55.01);
  // The first three are neither files nor audio in base64 and fail as URLs: one has the wrong
  // scheme, one an empty authority and one no scheme. The last two are the same long audio, once
  // as a file and once as base64.
  const struct {
    std::string source;
    std::string message;
  } refused[] = {{"http://files.example/a.wav", "Unsupported audio source"},
                 {"https:///a.wav", "Unsupported audio source"},
                 {"files.example/a.wav", "Unsupported audio source"},
                 {path.string(), "Audio duration exceeds 55 seconds (max duration for base64 encoding)"},
                 {vemo_core::base64_encode(silence(55.01)),
                  "Audio duration exceeds 55 seconds (max duration for base64 encoding)"}};
  for (const auto& c : refused) {
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { transcribe(converter, c.source); }), c.message);
  }
  fs::remove(path);
  // Still the six requests from above, so each refusal came before any submission.
  EXPECT_EQ(prosa.service.requests().size(), 6u);
  // Empty strings count as missing, as nullopt does.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>(
                [&] { vemo_testing::run(converter._process_audio_transcription("", "")); }),
            "Either audio_base64 or audio_url must be provided");
}

TEST(ProsaAudioToText, EndsOnBadJobIdsFailedJobsAndTheTotalWait) {
  struct Case {
    std::vector<HttpAnswer> answers;
    std::string message;
    std::size_t requests;
  };
  // Each message is the error's repr, so one comparison covers its type and its text. The 429
  // reply fails for its missing job id, not for its status. One request means that the
  // submission's reply ended the job, two that the first poll did.
  const std::vector<Case> cases = {
      {{HttpAnswer::json(R"({"error": "quota"})", 429)},
       R"(ValueError("Failed to get job ID from transcription request. API response: {'error': 'quota'}"))",
       1},
      {{HttpAnswer::json(R"({"job_id": ""})")},
       R"(ValueError("Failed to get job ID from transcription request. API response: {'job_id': ''}"))",
       1},
      {{HttpAnswer::json(R"({"job_id": ".."})")},
       R"(ValueError("Failed to get job ID from transcription request. API response: {'job_id': '..'}"))",
       1},
      {{HttpAnswer::json(R"({"job_id": "j"})"), HttpAnswer::json(R"({"result": {}})")}, "KeyError('status')", 2},
      {{HttpAnswer::json(R"({"job_id": "j"})"), HttpAnswer::json(R"({"status": "failed", "reason": "noise"})")},
       "RuntimeError(\"Transcription job 'j' failed: {'status': 'failed', 'reason': 'noise'}\")",
       2},
      {{HttpAnswer::json(R"({"job_id": "j"})"), HttpAnswer::json(R"({"status": "error"})")},
       R"(RuntimeError("Transcription job 'j' failed: {'status': 'error'}"))",
       2},
      {{HttpAnswer::json(R"({"job_id": "j"})"), HttpAnswer::json(R"({"status": "queued"})")},
       "TimeoutError(\"Transcription job 'j' was not complete after 0 seconds\")",
       2},
  };
  for (const Case& c : cases) {
    ProsaService prosa(c.answers);
    ProsaAudioToText converter = prosa.converter();
    // A limit of 0 still allows one poll, so the failures a poll reports come before the timeout,
    // and the "queued" case times out without waiting.
    converter.max_polling_duration = std::chrono::seconds(0);
    try {
      transcribe(converter, "https://files.example/a.wav");
      // Reached only when nothing was thrown; otherwise such a case would pass unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const std::exception& e) {
      EXPECT_EQ(vemo_core::error_repr(e), c.message);
    }
    EXPECT_EQ(prosa.service.requests().size(), c.requests) << c.message;
  }

  // The job id stays one path segment whatever the reply holds.
  ProsaService prosa({HttpAnswer::json(R"({"job_id": "../x?y=1#z"})"), HttpAnswer::json(COMPLETE)});
  ProsaAudioToText converter = prosa.converter();
  transcribe(converter, "https://files.example/a.wav");
  // The slash, "?", "=" and "#" are encoded while the dots stay as they are, which is why an id of
  // just ".." has to be refused separately.
  EXPECT_EQ(prosa.service.requests().at(1).target, "/v2/speech/stt/..%2Fx%3Fy%3D1%23z");
}

TEST(ProsaAudioToText, AnEchoedKeyReachesNoErrorTextNorLogLine) {
  // A distinctive key, so that finding it in a text can only mean that the key itself got there.
  constexpr const char* CANARY = "canary-prosa-key-5e2a";
  const vemo_testing::LogCapture capture("ProsaAudioToText");
  // A refused submission that echoes the request, so the reply has no job id.
  const vemo_testing::EchoServer refusing(vemo_testing::EchoServer::json_error());
  ProsaAudioToText refused(CANARY, refusing.base_url() + "/v2/speech/stt", "stt-general", 0);
  const std::string no_job =
      vemo_testing::message_of<vemo_core::ValueError>([&] { transcribe(refused, "https://files.example/a.wav"); });
  EXPECT_THAT(no_job, ::testing::StartsWith("Failed to get job ID from transcription request. API response: "));
  // Shows that the header was echoed and masked; without this, the missing key could also mean
  // that nothing was echoed.
  EXPECT_THAT(no_job, ::testing::HasSubstr("x-api-key: ***"));
  EXPECT_EQ(no_job.find(CANARY), std::string::npos) << no_job;

  // Jobs whose replies echo their requests where an error text quotes them: a failed job, and a complete one
  // whose transcript piece is the echo instead of an object.
  struct Case {
    // Builds the reply around the echoed request text, putting it where the error under test will
    // quote it.
    std::function<vemo_core::Dict(const std::string& echo)> reply;
    const char* shown;  // how the text starts
  };
  // The same reply answers both the submission and the poll, so it holds a job id for the first
  // and a status for the second.
  const Case cases[] = {
      {[](const std::string& echo) {
         return vemo_core::Dict{{"job_id", "job-1"}, {"status", "failed"}, {"echo", echo}};
       },
       "Transcription job 'job-1' failed: "},
      {[](const std::string& echo) {
         // The echo stands as a bare string where a piece should be an object. The error quotes
         // the poll's reply, so the echo shown starts with GET.
         return vemo_core::Dict{
             {"job_id", "job-1"}, {"status", "complete"}, {"result", vemo_core::Dict{{"data", vemo_core::List{echo}}}}};
       },
       "A transcript piece is not a JSON object: 'GET http://"},
  };
  for (const Case& c : cases) {
    const vemo_testing::EchoServer echoing(
        [&](const std::string& echo) { return HttpAnswer::json(vemo_core::to_json(c.reply(echo))); });
    ProsaAudioToText converter(CANARY, echoing.base_url() + "/v2/speech/stt", "stt-general", 0);
    // Caught as `std::exception`, because the two cases throw different types.
    const std::string failure =
        vemo_testing::message_of<std::exception>([&] { transcribe(converter, "https://files.example/a.wav"); });
    EXPECT_THAT(failure, ::testing::StartsWith(c.shown));
    EXPECT_THAT(failure, ::testing::HasSubstr("x-api-key: ***"));
    EXPECT_EQ(failure.find(CANARY), std::string::npos) << failure;
  }

  // These two checks make sure that replies were logged and masked, so the search below does not
  // pass on an empty log.
  EXPECT_TRUE(capture.contains_fragment(vemo_core::LogLevel::DEBUG, "Received transcription request response: "));
  EXPECT_TRUE(capture.contains_fragment(vemo_core::LogLevel::DEBUG, "x-api-key: ***"));
  for (const std::string& line : capture.messages()) EXPECT_EQ(line.find(CANARY), std::string::npos) << line;
}

TEST(ProsaAudioToText, PollsAtOnceThenOncePerInterval) {
  // Both converters draw on this one script: the first uses two answers, the second the remaining
  // three.
  ProsaService prosa({HttpAnswer::json(R"({"job_id": "j"})"), HttpAnswer::json(COMPLETE),
                      HttpAnswer::json(R"({"job_id": "j"})"), HttpAnswer::json("{}", 503), HttpAnswer::json(COMPLETE)});
  ProsaAudioToText slow = prosa.converter(60);
  auto start = std::chrono::steady_clock::now();
  transcribe(slow, "https://files.example/a.wav");
  // With an interval of 60 seconds, a wait before the first poll would go past this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  ProsaAudioToText converter = prosa.converter(1);
  start = std::chrono::steady_clock::now();
  transcribe(converter, "https://files.example/a.wav");
  // The 503 costs one wait of a second before the next poll; an upper bound is left out, as a slow
  // machine could exceed it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(prosa.service.requests().size(), 5u);
}

TEST(ProsaAudioToText, AHugeTotalWaitIsNoLimit) {
  // The "queued" answer is needed: the limit is compared only after a poll without a result, so a
  // job complete at once would never reach that comparison.
  ProsaService prosa({HttpAnswer::json(R"({"job_id": "j"})"), HttpAnswer::json(R"({"status": "queued"})"),
                      HttpAnswer::json(COMPLETE)});
  ProsaAudioToText converter = prosa.converter();
  // This many seconds, converted to a finer clock unit, could overflow and make the limit seem
  // already passed; the limit has to be held within the clock's range.
  converter.max_polling_duration = std::chrono::seconds::max();
  EXPECT_EQ(transcribe(converter, "https://files.example/a.wav").size(), 1u);
  EXPECT_EQ(prosa.service.requests().size(), 3u);
}

TEST(ProsaAudioToText, SortsByChannelAndStartAndDropsRepeatedChannels) {
  const ProsaAudioToText converter(KEY);
  // Wraps the pieces in a complete reply and writes each transcript as "text@start", which shows
  // order and content together.
  const auto texts = [&](const std::string& data) {
    std::vector<std::string> out;
    for (const AudioTranscript& t : converter._result_to_audio_transcript(
             vemo_core::parse_json(R"({"status": "complete", "result": {"data": )" + data + "}}"))) {
      out.push_back(t.text + "@" + vemo_core::float_text(t.start_time));
    }
    return out;
  };
  struct Case {
    std::string data;
    std::vector<std::string> expected;
  };
  // In order: sorting with a missing channel first; two channels that both join to "X Y"; "X Y"
  // against "X Z", where both stay whole, the shared "X" included; one piece against two with
  // equal joined text; an empty text whose blank makes "X " differ from "X"; a tie that keeps the
  // reply's order; nulls that take the defaults; and no pieces.
  const Case cases[] = {
      {R"([{"channel": 1, "transcript": "c", "time_start": 0}, {"channel": 0, "transcript": "b", "time_start": 2},
           {"channel": 0, "transcript": "a", "time_start": 1}, {"transcript": "n", "time_start": 9}])",
       {"n@9.0", "a@1.0", "b@2.0", "c@0.0"}},
      {R"([{"channel": 0, "transcript": "X", "time_start": 0}, {"channel": 0, "transcript": "Y", "time_start": 1},
           {"channel": 1, "transcript": "X", "time_start": 0}, {"channel": 1, "transcript": "Y", "time_start": 1}])",
       {"X@0.0", "Y@1.0"}},
      {R"([{"channel": 0, "transcript": "X", "time_start": 0}, {"channel": 0, "transcript": "Y", "time_start": 1},
           {"channel": 1, "transcript": "X", "time_start": 0}, {"channel": 1, "transcript": "Z", "time_start": 1}])",
       {"X@0.0", "Y@1.0", "X@0.0", "Z@1.0"}},
      {R"([{"channel": 0, "transcript": "X Y", "time_start": 0},
           {"channel": 1, "transcript": "X", "time_start": 0}, {"channel": 1, "transcript": "Y", "time_start": 1}])",
       {"X Y@0.0"}},
      {R"([{"channel": 0, "transcript": "X", "time_start": 0}, {"channel": 0, "time_start": 1},
           {"channel": 1, "transcript": "X", "time_start": 0}])",
       {"X@0.0", "@1.0", "X@0.0"}},
      {R"([{"channel": 0, "transcript": "b", "time_start": 1}, {"channel": 0, "transcript": "a", "time_start": 1}])",
       {"b@1.0", "a@1.0"}},
      {R"([{"channel": null, "transcript": null, "time_start": null, "time_end": null}])", {"@0.0"}},
      {"[]", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(c.data), c.expected) << c.data;

  // A reply without "result" maps to no transcripts instead of an error.
  EXPECT_TRUE(converter._result_to_audio_transcript(vemo_core::parse_json(R"({"status": "complete"})")).empty());
  const std::vector<AudioTranscript> timed = converter._result_to_audio_transcript(vemo_core::parse_json(
      R"({"result": {"data": [{"channel": 0, "transcript": "t", "time_start": 1.25, "time_end": 2}]}})"));
  // The whole number 2 comes back as 2.0, and the language stays unset.
  EXPECT_EQ(timed, (std::vector<AudioTranscript>{{"t", 1.25, 2.0, std::nullopt}}));
}

}  // namespace
}  // namespace vemo_ruva::multimodal_manager::audio_to_text
