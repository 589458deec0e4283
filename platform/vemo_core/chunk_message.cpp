/*
 * Builds the text block of one chunk, choosing the form of the content by its type.
 */
#include "vemo_core/chunk_message.hpp"

#include <string>

#include "vemo_core/base64.hpp"

namespace vemo_core {

std::string format_chunk_message(const Chunk& chunk, std::int64_t rank) {
  std::string out = "Chunk " + std::to_string(rank) + ":\n";
  const Value& content = chunk.content();
  if (content.is_str()) {
    out += content.as_str();
  } else {
    // A chunk admits just text or bytes, so content that is no text is bytes here.
    out += "<Binary> (";
    append_base64(out, content.as_bytes().data);
    out += ')';
  }
  out += "\n\n";
  return out;
}

}  // namespace vemo_core
