/*
 * Runs the client against a local HTTP server that plays the watch page and the timed-text
 * endpoint, so no test contacts YouTube. The video id selects the scenario: consent form, refusal,
 * missing captions, over-deep JSON or, for other ids, a page with three tracks. The server records
 * each request target, which lets the tests check how many requests were made and with which
 * query. The tests cover listing, track choice with json3 parsing, and the exact error messages.
 */
#include "vemo_youtube_transcripts/youtube_transcripts.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"

namespace vemo_youtube_transcripts {
namespace {

// Watch pages and timed text as YouTube serves them: the player response inside a script, caption tracks with
// their timed-text addresses, json3 events.
class FakeYouTube {
 public:
  FakeYouTube()
      : server_([this](httplib::Server& server) {
          server.Get("/watch", [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on the server's side while the test thread reads the targets, so both
            // go through this lock.
            const std::lock_guard lock(mutex_);
            // Recorded before the scenarios branch, so consent pages and refused requests are
            // counted too.
            targets_.push_back(req.target);
            const std::string id = req.get_param_value("v");
            // The form keeps coming until the cookie carries the form's own value behind the YES+
            // prefix, so the client must have read it from the page.
            if (id == "consent" && req.get_header_value("Cookie") != "CONSENT=YES+cb.2026") {
              res.set_content(R"(<form action="https://consent.youtube.com/s"><input name="v" value="cb.2026"></form>)",
                              "text/html");
              return;
            }
            if (id == "crlf-consent") {
              // A value that would split the Cookie header line.
              res.set_content(
                  "<form action=\"https://consent.youtube.com/s\"><input name=\"v\" "
                  "value=\"cb.2026\r\nSet-Cookie: x=1\"></form>",
                  "text/html");
              return;
            }
            if (id == "busy") {
              res.status = 429;
              return;
            }
            // More script follows the object, so the client has to find the matching brace rather
            // than read to the end of the script.
            res.set_content(
                "<html><script>var ytInitialPlayerResponse = " + player(id) + ";var meta = {};</script></html>",
                "text/html");
          });
          server.Get("/api/timedtext", [this](const httplib::Request& req, httplib::Response& res) {
            const std::lock_guard lock(mutex_);
            targets_.push_back(req.target);
            if (req.get_param_value("v") == "deep-text") {
              res.set_content(too_deep(), "application/json");
              return;
            }
            // Four events for four cases: no segments (skipped), two segments to join, a lone line
            // break (skipped), and one that echoes the requested lang, which shows which track was
            // fetched.
            res.set_content(R"({"wireMagic": "pb3", "events": [
                {"tStartMs": 0, "dDurationMs": 100000, "id": 1, "wpWinPosId": 1},
                {"tStartMs": 1500, "dDurationMs": 2250, "segs": [{"utf8": "halo "}, {"utf8": "dunia"}]},
                {"tStartMs": 3750, "aAppend": 1, "segs": [{"utf8": "\n"}]},
                {"tStartMs": 4000, "dDurationMs": 500, "segs": [{"utf8": ")" +
                                req.get_param_value("lang") + R"("}]}]})",
                            "application/json");
          });
        }) {}

  std::string base_url() const { return server_.base_url(); }
  std::vector<std::string> targets() const {
    const std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  std::string player(const std::string& id) const {
    if (id == "deep") return too_deep();
    if (id == "gone") return R"({"playabilityStatus": {"status": "ERROR", "reason": "Video unavailable"}})";
    // The title holds braces and escaped quotes, which would upset a brace count that did not skip
    // strings.
    if (id == "nocaps") return R"({"playabilityStatus": {"status": "OK"}, "videoDetails": {"title": "a {b} \"c\""}})";
    // Only the first track gets this absolute address; the other two are paths, so both address
    // forms are exercised.
    const std::string timedtext = server_.base_url() + "/api/timedtext?v=" + id;
    return R"js({"playabilityStatus": {"status": "OK"}, "captions": {"playerCaptionsTracklistRenderer": {"captionTracks": [
        {"baseUrl": ")js" +
           timedtext +
           R"js(\u0026lang=en-GB\u0026fmt=srv3", "name": {"simpleText": "English (UK)"}, "languageCode": "en-GB"},
        {"baseUrl": "/api/timedtext?v=)js" +
           id +
           R"js(\u0026lang=id\u0026kind=asr", "name": {"runs": [{"text": "Indonesian"}, {"text": " (auto-generated)"}]}, "languageCode": "id", "kind": "asr"},
        {"baseUrl": "/api/timedtext?v=)js" +
           id + R"js(\u0026lang=id-manual", "name": {"simpleText": "Indonesian"}, "languageCode": "id"}],
        "translationLanguages": [{"languageCode": "de", "languageName": {"simpleText": "German"}}]}},
        "videoDetails": {"title": "brace } in \"title\" {"}})js";
  }

  // An object whose arrays nest 1,001 deep, one past what the JSON reader takes.
  static std::string too_deep() {
    // The object itself is one level and the brackets add 1,000.
    return R"({"playabilityStatus": )" + std::string(1000, '[') + std::string(1000, ']') + "}";
  }

  // Mutable because targets() is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  vemo_testing::HttpServer server_;  // last: its handlers use the members above
};

TEST(YouTubeTranscriptApi, ListsPublishedTracksInOrderWithTheirKind) {
  FakeYouTube youtube;
  // The extra slash must be stripped, or the recorded target below would start with "//watch".
  const YouTubeTranscriptApi client(std::nullopt, {.base_url = youtube.base_url() + "/"});
  EXPECT_EQ(client.list("abc_DEF-123"), (std::vector<TranscriptInfo>{{"en-GB", "English (UK)", false},
                                                                     {"id", "Indonesian (auto-generated)", true},
                                                                     {"id", "Indonesian", false}}));
  // One entry proves that listing needs a single request when no consent form appears.
  EXPECT_EQ(youtube.targets(), std::vector<std::string>{"/watch?v=abc_DEF-123"});
  // A cookie-consent page is accepted once and the page asked for again.
  EXPECT_EQ(client.list("consent").size(), 3u);
}

TEST(YouTubeTranscriptApi, FetchesTheChosenTrackAsJson3TimedText) {
  FakeYouTube youtube;
  // The fake server speaks plain http, so a proxy set for https must stay unused; if it were
  // applied, these requests would go to a host that does not exist.
  const YouTubeTranscriptApi client(ProxyConfig{.https_url = "http://proxy.invalid:3128"},
                                    {.base_url = youtube.base_url()});
  // A published track before a generated one of the same code; the codes in the order given.
  EXPECT_EQ(client.fetch("vid", {"de", "id", "en-GB"}),
            (std::vector<Snippet>{{"halo dunia", 1.5, 2.25}, {"id-manual", 4.0, 0.5}}));
  EXPECT_EQ(client.fetch("vid", {"en-GB"}).back().text, "en-GB");
  const std::vector<std::string> targets = youtube.targets();
  // Two fetches of two requests each: the even indexes are watch pages, the odd ones timed text.
  ASSERT_EQ(targets.size(), 4u);
  // This track had no fmt, so the parameter is simply added.
  EXPECT_EQ(targets[1], "/api/timedtext?v=vid&lang=id-manual&fmt=json3");
  // Here fmt=srv3 was replaced, not followed by a second fmt.
  EXPECT_EQ(targets[3], "/api/timedtext?v=vid&lang=en-GB&fmt=json3");
}

TEST(YouTubeTranscriptApi, ReportsWhatCannotBeHadAsTheRetrievalError) {
  FakeYouTube youtube;
  const YouTubeTranscriptApi client(std::nullopt, {.base_url = youtube.base_url()});
  // One failing fetch and its full message; comparing the whole text also pins the prefix with the
  // video id.
  struct Case {
    std::string video_id;
    std::vector<std::string> languages;
    std::string message;
  };
  const Case cases[] = {
      {"vid",
       {"en"},
       "Could not retrieve a transcript for the video vid: no transcript was found for any of the requested language "
       "codes: ['en']"},
      {"gone",
       {"en"},
       "Could not retrieve a transcript for the video gone: the video is unavailable (Video unavailable)"},
      {"nocaps", {"en"}, "Could not retrieve a transcript for the video nocaps: subtitles are disabled for this video"},
      {"busy", {"en"}, "Could not retrieve a transcript for the video busy: YouTube answered 429 Too Many Requests"},
      // What YouTube sends that cannot be used is unreadable like any other garbled answer.
      {"crlf-consent",
       {"en"},
       "Could not retrieve a transcript for the video crlf-consent: YouTube's cookie consent could not be accepted"},
      {"deep",
       {"en"},
       "Could not retrieve a transcript for the video deep: the video's watch data could not be read: maximum "
       "recursion depth exceeded while decoding a JSON array from a unicode string"},
      {"deep-text",
       {"en-GB"},
       "Could not retrieve a transcript for the video deep-text: the timed text could not be read: maximum recursion "
       "depth exceeded while decoding a JSON array from a unicode string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vemo_testing::message_of<TranscriptRetrievalError>([&] { client.fetch(c.video_id, c.languages); }),
              c.message);
  }
  // A refused connection is a transport failure and must arrive as OSError, not wrapped in the
  // retrieval error.
  EXPECT_THROW(YouTubeTranscriptApi(std::nullopt, {.base_url = vemo_testing::refused_base_url()}).list("vid"),
               vemo_core::OSError);
}

}  // namespace
}  // namespace vemo_youtube_transcripts
