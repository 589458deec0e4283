#include "vemo_video_downloader/video_downloader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_http/http.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/http_server.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scoped_env.hpp"

namespace vemo_video_downloader {
namespace {

namespace fs = std::filesystem;

// A yt-dlp stand-in written as a shell script; it records its arguments next to itself.
class FakeYtDlp : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }
  void TearDown() override { fs::remove_all(folder_); }

  YtDlp program(const std::string& body) {
    const fs::path script = folder_ / "yt-dlp";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n" << body;
    fs::permissions(script, fs::perms::owner_all);
    return YtDlp(YtDlpSettings{script.string()});
  }

  std::string argv() const {
    std::ifstream in(folder_ / "argv");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path folder_ = fs::temp_directory_path() / ("vemo_yt_dlp_" + vemo_core::uuid4());
};

TEST_F(FakeYtDlp, InformationWithoutDownloadIsTheDumpedMetadata) {
  const YtDlp yt = program("echo 'WARNING: a note'\necho '{\"id\": \"abc\", \"title\": \"A talk\"}'\n");
  const vemo_core::Dict info = yt.extract_info("https://youtu.be/abc", ExtractOptions{});
  EXPECT_EQ(info.get("id"), vemo_core::Value("abc"));
  EXPECT_EQ(info.get("title"), vemo_core::Value("A talk"));
  EXPECT_EQ(argv(), "--ignore-config\n--no-playlist\n-q\n--dump-single-json\n--\nhttps://youtu.be/abc\n");

  // A URL that looks like an option stays the URL.
  program("echo '{}'\n").extract_info("--exec=rm", ExtractOptions{.no_playlist = false, .quiet = false});
  EXPECT_EQ(argv(), "--ignore-config\n--dump-single-json\n--\n--exec=rm\n");
}

TEST_F(FakeYtDlp, AFailedRunIsTheDownloadErrorWithTheProgramsMessage) {
  const YtDlp yt = program("echo 'ERROR: Unsupported URL: https://example.com' >&2\nexit 1\n");
  EXPECT_EQ(vemo_testing::message_of<DownloadError>([&] { yt.extract_info("https://example.com", {}); }),
            "ERROR: Unsupported URL: https://example.com");

  const YtDlp silent = program("exit 3\n");
  EXPECT_EQ(vemo_testing::message_of<DownloadError>([&] { silent.extract_info("x", {}); }),
            "yt-dlp exited with status 3");

  // The proxy reaches the child's environment only, and an error message that repeats it does not show it.
  const YtDlp echoing = program("echo \"ERROR: cannot reach $https_proxy\" >&2\nexit 1\n");
  ExtractOptions options;
  options.proxy = "http://user:secret@proxy:3128";
  EXPECT_EQ(vemo_testing::message_of<DownloadError>([&] { echoing.extract_info("x", options); }),
            "ERROR: cannot reach <proxy>");
  EXPECT_EQ(argv().find("secret"), std::string::npos);
}

// A line that does not read as JSON, malformed or nested deeper than the reader goes, is passed over for one above
// it; output with no line that reads is the downloader's error, not the JSON reader's.
TEST_F(FakeYtDlp, OutputThatCannotBeReadIsTheDownloadError) {
  const std::string deep = "printf '{\"id\": '\nhead -c 100000 /dev/zero | tr '\\0' '['\necho\n";
  const std::string unreadable = "yt-dlp printed no information that could be read";
  struct Case {
    const char* name;
    std::string script;
    std::string id;  // empty: the error
  };
  const Case cases[] = {
      {"nested too deeply", deep, ""},
      {"malformed", "echo '{\"id\": '\n", ""},
      {"no object", "echo 'WARNING: a note'\n", ""},
      {"a readable object above", "echo '{\"id\": \"abc\"}'\n" + deep, "abc"},
  };
  for (const Case& c : cases) {
    const YtDlp yt = program(c.script);
    if (c.id.empty()) {
      EXPECT_EQ(vemo_testing::message_of<DownloadError>([&] { yt.extract_info("https://youtu.be/abc", {}); }),
                unreadable)
          << c.name;
    } else {
      EXPECT_EQ(yt.extract_info("https://youtu.be/abc", {}).get("id"), vemo_core::Value(c.id)) << c.name;
    }
  }
}

TEST_F(FakeYtDlp, BothOutputsAreDrainedWhileTheProgramRuns) {
  // 1 MiB on each pipe, far beyond what a pipe buffers: reading only one of them would stall the child for ever.
  const YtDlp yt = program(
      "head -c 1048576 /dev/zero | tr '\\0' e >&2\nhead -c 1048576 /dev/zero | tr '\\0' o\n"
      "echo\necho '{\"id\": \"v\", \"ext\": \"flac\"}'\n");
  ExtractOptions options;
  options.download = true;
  options.output_directory = folder_;
  const vemo_core::Dict info = yt.extract_info("https://youtu.be/v", options);
  EXPECT_EQ(info.get("ext"), vemo_core::Value("flac"));
}

TEST_F(FakeYtDlp, ADownloadNamesItsFolderInTheOutputTemplateWithPercentSignsDoubled) {
  const YtDlp yt = program("echo '{\"id\": \"v\"}'\n");
  ExtractOptions options;
  options.download = true;
  options.output_directory = "/tmp/50%_off";
  options.format = "m4a/bestaudio/best";
  options.extract_audio_format = "flac";
  EXPECT_EQ(yt.extract_info("https://youtu.be/v", options).get("id"), vemo_core::Value("v"));
  EXPECT_EQ(argv(),
            "--ignore-config\n--no-playlist\n-q\n-f\nm4a/bestaudio/best\n-x\n--audio-format\nflac\n-o\n"
            "/tmp/50%%_off/%(id)s.%(ext)s\n--no-simulate\n--print\nafter_move:%(.{id,ext})j\n--\nhttps://youtu.be/v\n");
}

TEST_F(FakeYtDlp, ANulInTheUrlOrTheProxyIsRefusedBeforeTheProgramRuns) {
  const YtDlp yt = program("echo '{\"id\": \"x\"}'\n");
  using namespace std::string_literals;
  ExtractOptions proxied;
  proxied.proxy = "http://proxy:3128\0--exec"s;
  struct Case {
    std::string url;
    ExtractOptions options;
    std::string message;
  };
  const Case cases[] = {
      {"https://youtu.be/x\0--exec"s, {}, "Invalid video URL (it contains a NUL character)"},
      {"https://youtu.be/x", proxied, "Invalid proxy URL (it contains a NUL character)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vemo_testing::message_of<DownloadError>([&] { yt.extract_info(c.url, c.options); }), c.message);
    EXPECT_FALSE(fs::exists(folder_ / "argv"));
  }
}

// The host's state while the child runs: what is the host's own must not reach it.
class HostDescriptors : public FakeYtDlp {
 protected:
  std::atomic<bool> held_{false};
  vemo_testing::HttpServer server_{[this](httplib::Server& s) {
    s.Get("/kept", [](const httplib::Request&, httplib::Response& res) { res.set_content("kept", "text/plain"); });
    // Answered a second after it arrived: the child runs meanwhile.
    s.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
      held_ = true;
      server_.pause(std::chrono::seconds(1));
      res.set_content("held", "text/plain");
    });
  }};

  vemo_core::Task<> await_held(std::string& body) {
    vemo_http::Request request{.url = server_.base_url() + "/hold"};
    body = (co_await vemo_http::send_async(std::move(request))).body;
  }

  // Runs `yt` on the loop's own thread (as the converters do) while the server holds the awaited request.
  vemo_core::Task<> extract_while_held(const YtDlp& yt) {
    while (!held_) co_await vemo_core::sleep(std::chrono::milliseconds(5));
    yt.extract_info("https://youtu.be/v", {});
  }
};

TEST_F(HostDescriptors, TheChildGetsItsStandardStreamsAndNothingElse) {
  // The program found on PATH, as by default; it lists what its descriptors name.
  // (In a subshell: the shell itself keeps copies of its standard streams while it redirects them for a command.)
  program("here=$(dirname \"$0\")\n(ls -l /proc/$$/fd > \"$here/fds\")\necho '{}'\n");
  vemo_testing::ScopedEnv env;
  const char* path = std::getenv("PATH");
  env.set("PATH", folder_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));

  vemo_http::Session session;
  ASSERT_EQ(session.send({.url = server_.base_url() + "/kept"}).body, "kept");
  const fs::path host_file = folder_ / "host-file";
  std::ofstream(host_file) << "the host's";
  const int file = ::open(host_file.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);

  std::string held_body;
  std::vector<vemo_core::Task<>> tasks;
  tasks.push_back(await_held(held_body));
  const YtDlp yt;
  tasks.push_back(extract_while_held(yt));
  vemo_testing::run(vemo_core::gather(std::move(tasks)));
  ::close(file);
  EXPECT_EQ(held_body, "held");

  // "lr-x------ 1 user group 64 Dec 27 07:00 10 -> /tmp/.../yt-dlp": above 2, the shell may hold its script open,
  // but no descriptor of the host reaches it.
  std::ifstream in(folder_ / "fds");
  const std::string listing{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::istringstream lines(listing);
  int listed = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    ++listed;
    const std::size_t number = line.rfind(' ', arrow - 1) + 1;
    if (std::stoi(line.substr(number, arrow - number)) <= 2) continue;
    const std::string target = line.substr(arrow + 4);
    EXPECT_FALSE(target.starts_with("socket:") || target.starts_with("pipe:") || target == host_file.string())
        << listing;
  }
  EXPECT_GE(listed, 3) << listing;
}

TEST_F(FakeYtDlp, AMissingProgramIsAnOSError) {
  const YtDlp yt(YtDlpSettings{(folder_ / "absent").string()});
  const std::string message = vemo_testing::message_of<vemo_core::OSError>([&] { yt.extract_info("x", {}); });
  EXPECT_TRUE(message.starts_with("No such file or directory: '")) << message;
}

}  // namespace
}  // namespace vemo_video_downloader
