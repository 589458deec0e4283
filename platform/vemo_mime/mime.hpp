// The MIME type of bytes held in memory, by libmagic's default database.
#pragma once

#include <string>
#include <string_view>

namespace vemo_mime {

// The type alone ("image/png"), without a character-set part. Each call opens and closes its own libmagic handle,
// since a handle must not be shared between threads. A failure of libmagic is an `OSError` with libmagic's message.
std::string mime_type_of(std::string_view bytes);

}  // namespace vemo_mime
