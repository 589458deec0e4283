// Reading whole files that outside input names.
#pragma once

#include <string>
#include <string_view>

namespace vemo_core {

// The bytes of the regular file at `path`. The file is opened without blocking and checked on the open descriptor,
// so a FIFO, a device (/dev/zero would never end) or a directory fails at once instead of hanging or filling memory:
// `OSError` "Is a directory" or "Not a regular file". A path holding a NUL byte is a `ValueError` "embedded null
// byte": the file system would see a shorter path. Other failures are an `OSError` with the system's text. No
// message names the path, so callers decide how a source appears in their own lines.
// A missing file is a `FileNotFoundError`.
std::string read_regular_file(const std::string& path);

// The text of the regular file at `path`, which must be valid UTF-8 (`UnicodeError` otherwise); a byte-order mark
// stays in the text. Fails as `read_regular_file` does.
std::string read_utf8_file(const std::string& path);

// `ValueError` "embedded null byte" when `path` holds a NUL: the C interfaces below would see a shorter path and
// open another file than the one named.
void refuse_embedded_nul(std::string_view path);

}  // namespace vemo_core
