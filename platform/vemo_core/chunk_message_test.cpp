/*
 * Checks the exact message for text, bytes and empty content.
 */
#include "vemo_core/chunk_message.hpp"

#include <gtest/gtest.h>

namespace vemo_core {
namespace {

TEST(ChunkMessage, ShowsRankAndContentAndEndsWithABlankLine) {
  EXPECT_EQ(format_chunk_message(Chunk("Paris is in France."), 1), "Chunk 1:\nParis is in France.\n\n");
  EXPECT_EQ(format_chunk_message(Chunk(Bytes("hi")), 12), "Chunk 12:\n<Binary> (aGk=)\n\n");
  // Empty content leaves three newlines in a row: one ends the heading, two close the message.
  EXPECT_EQ(format_chunk_message(Chunk(""), 2) + format_chunk_message(Chunk("b"), 3), "Chunk 2:\n\n\nChunk 3:\nb\n\n");
}

}  // namespace
}  // namespace vemo_core
