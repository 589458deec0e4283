/*
 * Reads a whole file into memory through POSIX calls, in a fixed order: check the path, open it,
 * check the type on the descriptor, then read to the end. read_utf8_file adds a validity check on
 * the finished bytes.
 */
#include "vemo_core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vemo_core/errors.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_core {

void refuse_embedded_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) throw ValueError("embedded null byte");
}

std::string read_regular_file(const std::string& path) {
  refuse_embedded_nul(path);
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before the type check
  // could run.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) throw FileNotFoundError(std::strerror(errno));
    throw OSError(std::strerror(errno));
  }
  // Closes the descriptor on each way out from here, the throws included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw OSError(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw OSError("Is a directory");
  if (!S_ISREG(info.st_mode)) throw OSError("Not a regular file");
  std::string bytes;
  // The size is only a hint for the reservation; the loop ends when read returns 0, so a file that
  // grows or shrinks meanwhile is still read to its end.
  if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so the read is simply repeated.
      if (errno == EINTR) continue;
      throw OSError(std::strerror(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::string read_utf8_file(const std::string& path) {
  std::string text = read_regular_file(path);
  if (!is_valid_utf8(text)) throw UnicodeError("'utf-8' codec can't decode the file: it is not valid UTF-8 text");
  return text;
}

}  // namespace vemo_core
