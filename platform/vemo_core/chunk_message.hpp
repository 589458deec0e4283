// The text of one chunk inside a context handed to a model.
#pragma once

#include <cstdint>
#include <string>

#include "vemo_core/component.hpp"

namespace vemo_core {

// "Chunk {rank}:\n{content}\n\n": the rank as given (1 for the first chunk), then the content on its own lines, a
// text as it stands and bytes as "<Binary> ({base64 text})". Each message ends with a blank line, so that messages
// concatenated with no separator still read as separate blocks.
std::string format_chunk_message(const Chunk& chunk, std::int64_t rank);

}  // namespace vemo_core
