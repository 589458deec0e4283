#include "vemo_ruva/multimodal_manager/audio_to_text/youtube_transcript_audio_to_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scoped_env.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_video_downloader/video_downloader.hpp"
#include "vemo_youtube_transcripts/youtube_transcripts.hpp"

namespace vemo_ruva::multimodal_manager::audio_to_text {
namespace {

namespace fs = std::filesystem;
namespace yt = vemo_youtube_transcripts;
using schema::AudioTranscript;
using vemo_core::LogLevel;

// The name the converter's logger reports; `LogCapture` is given the same one to collect its
// lines.
constexpr const char* LOGGER = "YouTubeTranscriptAudioToText";

// Metadata lookups: the scripted id, or the scripted error; the options of every call are kept.
struct FakeDownloader : vemo_video_downloader::VideoDownloader {
  vemo_core::Dict extract_info(const std::string&,
                               const vemo_video_downloader::ExtractOptions& options) const override {
    // Recorded before the error is thrown, so failed lookups are counted too. `calls` is mutable
    // because the interface's method is const.
    calls.push_back(options);
    // A set `error` wins over `info`, so a test can switch to failure without clearing the result.
    if (error) std::rethrow_exception(error);
    return info;
  }
  vemo_core::Dict info{{"id", "vid00000001"}, {"title", "t"}};
  std::exception_ptr error;
  mutable std::vector<vemo_video_downloader::ExtractOptions> calls;
};

// Serves the same listing and snippets whatever video or language is asked for. A test must
// therefore look at `fetched` to learn which language the converter requested.
struct FakeTranscripts : yt::TranscriptClient {
  std::vector<yt::TranscriptInfo> list(const std::string&) const override {
    if (list_error) std::rethrow_exception(list_error);
    return listing;
  }
  std::vector<yt::Snippet> fetch(const std::string&, const std::vector<std::string>& languages) const override {
    // Keeps the whole language list of each call, so a test sees both how often and with which
    // codes the converter fetched.
    fetched.push_back(languages);
    if (fetch_error) std::rethrow_exception(fetch_error);
    return snippets;
  }
  std::vector<yt::TranscriptInfo> listing;
  std::vector<yt::Snippet> snippets;
  std::exception_ptr list_error;
  std::exception_ptr fetch_error;
  mutable std::vector<std::vector<std::string>> fetched;
};

struct Converter {
  // The converter is first built with its default collaborators, which are replaced here before
  // any call. The fakes stay reachable through the shared pointers, so a test can still change
  // their script after this.
  Converter() {
    converter.video_downloader = downloader;
    converter.transcript_client = transcripts;
  }
  std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
  std::shared_ptr<FakeTranscripts> transcripts = std::make_shared<FakeTranscripts>();
  YouTubeTranscriptAudioToText converter;
};

TEST(YouTubeTranscriptAudioToTextSetup, DefaultsSharesAGivenListAndGivesTheClientTheProxy) {
  // Makes the notice count below independent of whether an earlier test in the same process
  // already built a converter.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  const YouTubeTranscriptAudioToText defaults;
  EXPECT_EQ(warnings.messages("DeprecationWarning").size(), 1u);
  EXPECT_EQ(*defaults.preferred_lang_ids, (std::vector<std::string>{"id", "en"}));
  EXPECT_FALSE(defaults.allow_non_preferred_lang_ids || defaults.allow_auto_generated_transcripts);
  EXPECT_EQ(defaults.proxy, std::nullopt);
  // The pointer form of the cast gives null for another client type, and the `ASSERT_NE` stops the
  // test before the pointer is used.
  const auto* client = dynamic_cast<const yt::YouTubeTranscriptApi*>(defaults.transcript_client.get());
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->proxy_config().has_value());
  EXPECT_EQ(defaults.logger()->name(), LOGGER);

  // An empty list is replaced rather than filled: the converter holds a different pointer, and the
  // caller's list is left alone. The empty proxy text likewise gives the client no proxy
  // configuration.
  const auto empty = std::make_shared<std::vector<std::string>>();
  const YouTubeTranscriptAudioToText from_empty(empty, false, false, "");
  EXPECT_NE(from_empty.preferred_lang_ids, empty);
  EXPECT_EQ(*from_empty.preferred_lang_ids, (std::vector<std::string>{"id", "en"}));
  EXPECT_FALSE(dynamic_cast<const yt::YouTubeTranscriptApi&>(*from_empty.transcript_client).proxy_config());

  // Equal pointers show that the list was not copied, and the code added afterwards is visible
  // through the converter, whose list grows from one to two.
  const auto mine = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"de"});
  const YouTubeTranscriptAudioToText shared(mine, true, true, "http://proxy:3128");
  EXPECT_EQ(shared.preferred_lang_ids, mine);
  mine->push_back("fr");
  EXPECT_EQ(shared.preferred_lang_ids->size(), 2u);
  const auto& proxied = dynamic_cast<const yt::YouTubeTranscriptApi&>(*shared.transcript_client);
  ASSERT_TRUE(proxied.proxy_config());
  EXPECT_EQ(proxied.proxy_config()->https_url, "http://proxy:3128");
  // Only the HTTPS side is set from the converter's proxy; the HTTP side stays unset.
  EXPECT_EQ(proxied.proxy_config()->http_url, std::nullopt);
}

TEST(YouTubeTranscriptAudioToText, ConvertsTheChosenTranscriptSnippetBySnippet) {
  Converter c;
  // "en" is listed first, yet "id" must be chosen, because the default preference list puts it
  // ahead.
  c.transcripts->listing = {{"en", "English", false}, {"id", "Indonesian", false}};
  c.transcripts->snippets = {{"halo", 1.5, 2.25}, {"dunia", 3.75, 1}};
  vemo_testing::LogCapture log(LOGGER);
  // The source need not be an address here, since the fake downloader answers with its scripted
  // id. The ends are start plus duration: 1.5 + 2.25 = 3.75 and 3.75 + 1 = 4.75.
  EXPECT_EQ(vemo_testing::run(c.converter.convert("not even a YouTube address")),
            (std::vector<AudioTranscript>{{"halo", 1.5, 3.75, "id"}, {"dunia", 3.75, 4.75, "id"}}));
  EXPECT_EQ(c.transcripts->fetched, std::vector<std::vector<std::string>>{{"id"}});
  // The whole vector is compared, so an added, dropped or reordered debug line fails the test. The
  // two "Available" lines come from the selection step and so stand before "Selected language ID".
  EXPECT_EQ(log.messages(LogLevel::DEBUG),
            (std::vector<std::string>{"Converting YouTube URL: not even a YouTube address",
                                      "Extracted video ID: vid00000001", "Available manual language IDs: ['en', 'id']",
                                      "Available auto generated language IDs: []", "Selected language ID: id",
                                      "Getting transcript for video ID: vid00000001, language ID: id",
                                      "Successfully fetched transcript with 2 snippets"}));

  c.transcripts->snippets.clear();
  EXPECT_TRUE(c.converter._get_transcript("v", "en").empty());

  // The lookup is one video, quiet, without download, with the proxy the instance holds at that moment.
  c.converter.proxy = "http://proxy:1";
  c.converter._extract_video_id("x");
  c.converter.proxy = "";
  c.converter._extract_video_id("x");
  // Entry 0 belongs to the `convert` call above, entries 1 and 2 to the two direct lookups. The
  // empty proxy of the last one must arrive as no proxy at all, not as an empty text.
  ASSERT_EQ(c.downloader->calls.size(), 3u);
  EXPECT_FALSE(c.downloader->calls[1].download);
  EXPECT_TRUE(c.downloader->calls[1].no_playlist && c.downloader->calls[1].quiet);
  EXPECT_EQ(c.downloader->calls[1].proxy, "http://proxy:1");
  EXPECT_EQ(c.downloader->calls[2].proxy, std::nullopt);
}

TEST(YouTubeTranscriptAudioToText, FallsBackToThePatternsOnlyAfterTheDownloadError) {
  Converter c;
  // The link would satisfy a pattern, so the `KeyError` shows that metadata without an id does not
  // lead to the fallback. The `OSError` after it shows the same for a failure that is no
  // `DownloadError`.
  c.downloader->info = {{"title", "no id"}};
  EXPECT_THROW(c.converter._extract_video_id("https://youtu.be/dQw4w9WgXcQ"), vemo_core::KeyError);
  c.downloader->error = std::make_exception_ptr(vemo_core::OSError("No such file or directory: 'yt-dlp'"));
  EXPECT_THROW(c.converter._extract_video_id("https://youtu.be/dQw4w9WgXcQ"), vemo_core::OSError);

  // From here on each lookup fails with the one error that lets the patterns run.
  c.downloader->error = std::make_exception_ptr(vemo_video_downloader::DownloadError("ERROR: unavailable"));
  struct Case {
    std::string source;
    std::string id;  // empty: no pattern matches
  };
  // The 16 letters after "shorts/" are cut to 11. Of the three "v=" parameters the last has only
  // five letters before a space, so the B's win. The umlaut id counts characters, not bytes. The
  // sources without an id fail for different reasons: too few characters, upper case, a path that
  // is not in the list, a newline between domain and parameter, and a domain without its dot.
  const Case cases[] = {
      {"https://youtu.be/dQw4w9WgXcQ?t=42", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://m.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/shorts/abcdefghijklmnop", "abcdefghijk"},
      {"youtube.com/e/A-B_C-D_E-F", "A-B_C-D_E-F"},
      {"see youtube.com/x?v=AAAAAAAAAAA&v=BBBBBBBBBBB&v=short then", "BBBBBBBBBBB"},
      {"youtube.com/watch?v=ÄÖÜäöüßéèçñ", "ÄÖÜäöüßéèçñ"},
      {"https://www.youtube.com/watch?v=short&list=x", ""},
      {"HTTPS://WWW.YOUTUBE.COM/WATCH?V=dQw4w9WgXcQ", ""},
      {"https://www.youtube.com/live/dQw4w9WgXcQ", ""},
      {"youtube.com/x\n?v=AAAAAAAAAAA", ""},
      {"youtubeXcom/watch?v=dQw4w9WgXcQ", ""},
  };
  vemo_testing::LogCapture log(LOGGER);
  for (const Case& k : cases) {
    if (!k.id.empty()) {
      EXPECT_EQ(c.converter._extract_video_id(k.source), k.id) << k.source;
      continue;
    }
    try {
      c.converter._extract_video_id(k.source);
      // Reached only when no exception came, so a source that wrongly yields an id is reported
      // instead of passing silently.
      ADD_FAILURE() << k.source;
    } catch (const vemo_core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to identify video ID from the provided YouTube URL: " + k.source +
                                           ". yt-dlp error: ERROR: unavailable");
      // The error is thrown after the download error's handler has ended, so nothing is nested in
      // it; the downloader's message is in the text alone.
      EXPECT_EQ(vemo_core::cause_of(e), nullptr);
    }
  }
  EXPECT_TRUE(log.contains(LogLevel::DEBUG,
                           "yt-dlp failed to extract video ID, trying regex fallback. Error: ERROR: unavailable"));
}

TEST(YouTubeTranscriptAudioToText, ANulInTheUrlIsTheDownloadErrorSoThePatternsDecide) {
  // The program is never looked for: a missing one would be an OSError, which ends the lookup.
  Converter c;
  c.converter.video_downloader =
      std::make_shared<vemo_video_downloader::YtDlp>(vemo_video_downloader::YtDlpSettings{"/nonexistent/yt-dlp"});
  using namespace std::string_literals;
  vemo_testing::LogCapture log(LOGGER);
  // The `s` suffix keeps the text behind the NUL; a plain literal would be cut there on conversion
  // to `std::string`. The id is complete after 11 characters, so the pattern never looks at the
  // NUL.
  EXPECT_EQ(c.converter._extract_video_id("https://youtu.be/dQw4w9WgXcQ\0--exec"s), "dQw4w9WgXcQ");
  EXPECT_TRUE(log.contains(LogLevel::DEBUG,
                           "yt-dlp failed to extract video ID, trying regex fallback. Error: "
                           "Invalid video URL (it contains a NUL character)"));
}

TEST(YouTubeTranscriptAudioToText, TheSourcesSecretsReachNoErrorTextNorLogLine) {
  // The default downloader runs the yt-dlp found first on PATH: here one that fails quoting the URL, as the real one
  // does, and the secret value alone.
  const fs::path folder = fs::temp_directory_path() / ("yt-dlp-" + vemo_core::uuid4());
  fs::create_directories(folder);
  const fs::path script = folder / "yt-dlp";
  // The loop leaves the last argument in `url`, and `${url##*=}` drops everything up to the last
  // "=", which leaves the bare signature value. The temporary stream is closed at the end of this
  // statement, so the script is fully written before it is run.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do url=\"$a\"; done\n"
                           "echo \"ERROR: [generic] Unable to download webpage: $url (signature ${url##*=})\" >&2\n"
                           "exit 1\n";
  // Includes the execute permission, without which the script could not be started as a program.
  fs::permissions(script, fs::perms::owner_all);
  vemo_testing::ScopedEnv env;
  const char* path = std::getenv("PATH");
  // The old PATH is kept behind the new folder. Its text is copied into the new string before
  // `set` changes the variable that `path` points into.
  env.set("PATH", folder.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));

  const YouTubeTranscriptAudioToText converter;
  // The address holds neither YouTube domain, so all the patterns fail and the final `ValueError`,
  // which quotes the source, is reached.
  const std::string source = "https://files.example/talk?v=1&X-Amz-Signature=canary0123456789";
  // Only the signature's value is masked; the harmless "v=1" stays readable.
  const std::string shown = "https://files.example/talk?v=1&X-Amz-Signature=***";
  vemo_testing::LogCapture log(LOGGER);
  // The script quotes the secret twice, inside the address and alone in parentheses. Masking only
  // the full address would leave the second one in the message.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { converter._extract_video_id(source); }),
            "Unable to identify video ID from the provided YouTube URL: " + shown +
                ". yt-dlp error: ERROR: [generic] Unable to download webpage: " + shown + " (signature ***)");
  EXPECT_TRUE(log.contains(LogLevel::DEBUG,
                           "yt-dlp failed to extract video ID, trying regex fallback. Error: ERROR: [generic] Unable "
                           "to download webpage: " +
                               shown + " (signature ***)"));
  // Goes through the captured lines of every level and looks for a part of the secret, so a partly
  // masked value fails as well.
  for (const std::string& line : log.messages()) EXPECT_EQ(line.find("canary"), std::string::npos) << line;
  fs::remove_all(folder);
}

TEST(YouTubeTranscriptAudioToText, SelectsByPreferenceThenNonPreferredThenGenerated) {
  struct Case {
    std::vector<yt::TranscriptInfo> listing;
    bool non_preferred;
    bool generated;
    std::string expected;  // empty: no suitable transcript
  };
  // The manual transcript is in a language that is not preferred and the generated one is in a
  // preferred language, so each combination of the two switches shows which rule goes first.
  const std::vector<yt::TranscriptInfo> de_and_generated_id = {{"de", "German", false}, {"id", "Indonesian", true}};
  // Neither language is among the default preferences; "fr" is expected because it is listed
  // first.
  const std::vector<yt::TranscriptInfo> generated_fr_de = {{"fr", "French", true}, {"de", "German", true}};
  // With `de_and_generated_id`, no switch gives nothing, non-preferred alone gives "de", generated
  // alone gives "id", and both give "de", since the manual one is tried earlier. "en-GB" does not
  // count as the preferred "en" and is chosen only as a non-preferred code.
  const Case cases[] = {
      {{{"en", "English", false}, {"id", "Indonesian", false}}, false, false, "id"},
      {de_and_generated_id, false, false, ""},
      {de_and_generated_id, true, false, "de"},
      {de_and_generated_id, false, true, "id"},
      {de_and_generated_id, true, true, "de"},
      {generated_fr_de, true, true, "fr"},
      {generated_fr_de, true, false, ""},
      {{{"en-GB", "English (UK)", false}}, false, false, ""},
      {{{"en-GB", "English (UK)", false}}, true, false, "en-GB"},
      {{}, true, true, ""},
  };
  for (const Case& k : cases) {
    Converter c;
    c.transcripts->listing = k.listing;
    // Both switches are read at selection time, so setting the members after construction is
    // enough.
    c.converter.allow_non_preferred_lang_ids = k.non_preferred;
    c.converter.allow_auto_generated_transcripts = k.generated;
    if (!k.expected.empty()) {
      EXPECT_EQ(c.converter._select_best_transcript_lang_id("v"), k.expected);
      continue;
    }
    try {
      c.converter._select_best_transcript_lang_id("v");
      ADD_FAILURE() << "a code was chosen";
    } catch (const vemo_core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "No suitable transcript found - either no transcripts are available in preferred languages, or "
                "auto-generated/non-preferred language transcripts are disabled in settings");
      // The listing itself succeeded, so there is no underlying error to attach.
      EXPECT_EQ(vemo_core::cause_of(e), nullptr);
    }
  }
}

TEST(YouTubeTranscriptAudioToText, NestsTheRetrievalErrorsAndPassesOthersUnchanged) {
  Converter c;
  c.transcripts->list_error = std::make_exception_ptr(yt::TranscriptRetrievalError("subtitles are disabled"));
  try {
    c.converter._select_best_transcript_lang_id("vid");
    ADD_FAILURE();
  } catch (const vemo_core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to fetch available transcripts - Video ID: vid, Error: subtitles are disabled");
    // Throwing the cause again is how its type is checked: the client's own error must be kept,
    // not just its text.
    EXPECT_THROW(std::rethrow_exception(vemo_core::cause_of(e)), yt::TranscriptRetrievalError);
  }
  // `list_error` is still set but has no effect here, because `_get_transcript` does not list.
  c.transcripts->fetch_error = std::make_exception_ptr(yt::TranscriptRetrievalError("no track"));
  try {
    c.converter._get_transcript("vid", "en");
    ADD_FAILURE();
  } catch (const vemo_core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to fetch transcript - Video ID: vid, Language: en, with error: no track");
    EXPECT_THROW(std::rethrow_exception(vemo_core::cause_of(e)), yt::TranscriptRetrievalError);
  }
  // A connection failure is not a `TranscriptRetrievalError`, so it must come out with its own
  // type instead of as a `ValueError`.
  c.transcripts->fetch_error = std::make_exception_ptr(vemo_core::ConnectionError("connection refused"));
  EXPECT_THROW(c.converter._get_transcript("vid", "en"), vemo_core::ConnectionError);
}

TEST(YouTubeTranscriptAudioToText, WrapsTheClientsUnreadableWatchPagesWithItsOwnMessage) {
  // The default client against a local YouTube whose watch pages cannot be used: a consent value that would split
  // the Cookie header, watch data nested deeper than the JSON reader goes.
  const vemo_testing::HttpServer youtube([](httplib::Server& server) {
    server.Get("/watch", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("v") == "consent0001") {
        // The raw literal ends after "cb" and an ordinary one follows, because "\r\n" must become
        // a real line break, which a raw literal would keep as backslashes and letters.
        res.set_content(R"(<form action="https://consent.youtube.com/s"><input name="v" value="cb)"
                        "\r\nSet-Cookie: x=1\"></form>",
                        "text/html");
      } else {
        // A thousand arrays, one inside the other, with balanced brackets: the depth is what the
        // reader refuses, not broken syntax.
        res.set_content("<script>var ytInitialPlayerResponse = {\"captions\": " + std::string(1000, '[') +
                            std::string(1000, ']') + "};</script>",
                        "text/html");
      }
    });
  });
  struct Case {
    std::string video_id;
    std::string reason;
  };
  const Case cases[] = {
      {"consent0001", "YouTube's cookie consent could not be accepted"},
      {"deepwatch01",
       "the video's watch data could not be read: maximum recursion depth exceeded while decoding a JSON array from a "
       "unicode string"},
  };
  for (const Case& c : cases) {
    Converter converter;
    // The fake supplies the id, so only the transcript client talks to the server.
    converter.downloader->info = vemo_core::Dict{{"id", c.video_id}};
    // The settings send the real client to the local server in place of YouTube.
    converter.converter.transcript_client =
        std::make_shared<yt::YouTubeTranscriptApi>(std::nullopt, yt::YouTubeTranscriptApiSettings{youtube.base_url()});
    try {
      vemo_testing::run(converter.converter.convert("https://youtu.be/" + c.video_id));
      ADD_FAILURE() << c.video_id << " gave transcripts";
    } catch (const vemo_core::ValueError& e) {
      // The expected text has two layers: the converter's prefix with the video id, then the
      // client's own message, which names the video again and gives the reason.
      EXPECT_EQ(std::string(e.what()), "Failed to fetch available transcripts - Video ID: " + c.video_id +
                                           ", Error: Could not retrieve a transcript for the video " + c.video_id +
                                           ": " + c.reason);
      const std::exception_ptr cause = vemo_core::cause_of(e);
      // Has to stop the test when there is no cause, since `std::rethrow_exception` must not be
      // given a null pointer.
      ASSERT_TRUE(cause) << c.video_id;
      EXPECT_THROW(std::rethrow_exception(cause), yt::TranscriptRetrievalError);
    }
  }
}

}  // namespace
}  // namespace vemo_ruva::multimodal_manager::audio_to_text
