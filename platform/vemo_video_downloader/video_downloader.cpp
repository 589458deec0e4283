#include "vemo_video_downloader/video_downloader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"

extern char** environ;

namespace vemo_video_downloader {

namespace {

// The final file's id and extension, printed once the audio is extracted and moved into place; yt-dlp leaves out
// a field it does not know.
constexpr const char* AFTER_MOVE_PRINT = "after_move:%(.{id,ext})j";
constexpr std::array<const char*, 6> PROXY_VARIABLES = {"http_proxy", "https_proxy", "all_proxy",
                                                        "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"};

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw vemo_core::OSError(std::strerror(errno));
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

struct Finished {
  int status = 0;  // the exit status, or 128 + the signal
  std::string out;
  std::string err;
};

// The environment of the child: ours, with every proxy variable replaced by `proxy` when one is given.
std::vector<std::string> child_environment(const std::optional<std::string>& proxy) {
  std::vector<std::string> entries;
  const bool replace = proxy.has_value() && !proxy->empty();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool is_proxy = false;
    for (const char* variable : PROXY_VARIABLES) is_proxy = is_proxy || name == variable;
    if (!(replace && is_proxy)) entries.emplace_back(text);
  }
  if (replace) {
    for (const char* variable : PROXY_VARIABLES) entries.push_back(std::string(variable) + "=" + *proxy);
  }
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Runs the program and reads both of its outputs to their end, so that neither pipe fills up and stalls it.
Finished run_program(const std::string& program, std::vector<std::string> argv,
                     const std::optional<std::string>& proxy) {
  std::vector<std::string> environment = child_environment(proxy);
  std::vector<char*> argv_pointers = pointers(argv);
  std::vector<char*> env_pointers = pointers(environment);

  Pipe out;
  Pipe err;
  // The child gets its three standard streams and nothing else: whatever else the host holds open (connections,
  // files, libcurl's own socket pairs), with or without close-on-exec, is closed in the child.
  posix_spawn_file_actions_t actions;
  int spawned = posix_spawn_file_actions_init(&actions);
  if (spawned != 0) throw vemo_core::OSError(std::strerror(spawned));
  spawned = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (spawned == 0) spawned = posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  if (spawned == 0) spawned = posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  if (spawned == 0) spawned = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (spawned == 0) {
    spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv_pointers.data(), env_pointers.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw vemo_core::OSError(std::string(std::strerror(spawned)) + ": " + vemo_core::quote_text(program));
  }
  out.close_write();
  err.close_write();

  Finished finished;
  std::array<pollfd, 2> fds = {pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
  std::array<std::string*, 2> sinks = {&finished.out, &finished.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors; the child is still waited for below
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}

std::string without_proxy(std::string text, const std::optional<std::string>& proxy) {
  if (!proxy || proxy->empty()) return text;
  for (std::size_t at = text.find(*proxy); at != std::string::npos; at = text.find(*proxy, at)) {
    text.replace(at, proxy->size(), "<proxy>");
  }
  return text;
}

// The last line of the output that reads as a JSON object; nullopt when there is none.
std::optional<vemo_core::Dict> last_json_object(std::string_view out) {
  std::size_t end = out.size();
  while (end > 0) {
    const std::size_t newline = out.rfind('\n', end - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    const std::string_view line = vemo_core::strip(out.substr(start, end - start));
    // A line that cannot be read is not the printed object: look further up.
    if (!line.empty() && line.front() == '{') {
      if (std::optional<vemo_core::Value> parsed = vemo_core::try_parse_json(line); parsed && parsed->is_dict()) {
        return std::move(parsed->as_dict());
      }
    }
    end = newline == std::string_view::npos ? 0 : newline;
  }
  return std::nullopt;
}

// The folder as part of an output template, where "%" starts a field.
std::string template_folder(const std::filesystem::path& folder) {
  std::string text;
  for (const char c : folder.string()) {
    text += c;
    if (c == '%') text += '%';
  }
  return text;
}

}  // namespace

YtDlp::YtDlp(YtDlpSettings settings) : settings_(std::move(settings)) {}

vemo_core::Dict YtDlp::extract_info(const std::string& url, const ExtractOptions& options) const {
  // An argument vector and an environment end each text at a NUL: the program would see a shorter URL or proxy
  // than it was given.
  if (url.find('\0') != std::string::npos) throw DownloadError("Invalid video URL (it contains a NUL character)");
  if (options.proxy && options.proxy->find('\0') != std::string::npos) {
    throw DownloadError("Invalid proxy URL (it contains a NUL character)");
  }
  std::vector<std::string> argv = {settings_.program, "--ignore-config"};
  if (options.no_playlist) argv.emplace_back("--no-playlist");
  if (options.quiet) argv.emplace_back("-q");
  if (options.download) {
    if (options.format) argv.insert(argv.end(), {"-f", *options.format});
    if (options.extract_audio_format) argv.insert(argv.end(), {"-x", "--audio-format", *options.extract_audio_format});
    std::string output = template_folder(options.output_directory);
    if (!output.empty() && output.back() != '/') output += '/';
    argv.insert(argv.end(), {"-o", output + options.output_template, "--no-simulate", "--print", AFTER_MOVE_PRINT});
  } else {
    argv.emplace_back("--dump-single-json");
  }
  argv.insert(argv.end(), {"--", url});

  const Finished finished = run_program(settings_.program, std::move(argv), options.proxy);
  if (finished.status != 0) {
    std::string message(vemo_core::strip(finished.err));
    if (message.empty()) message = "yt-dlp exited with status " + std::to_string(finished.status);
    throw DownloadError(without_proxy(std::move(message), options.proxy));
  }
  std::optional<vemo_core::Dict> info = last_json_object(finished.out);
  if (!info) throw DownloadError("yt-dlp printed no information that could be read");
  return std::move(*info);
}

std::shared_ptr<const VideoDownloader> default_video_downloader() {
  static const std::shared_ptr<const VideoDownloader> downloader = std::make_shared<YtDlp>();
  return downloader;
}

}  // namespace vemo_video_downloader
