/*
 * Checks that `run` hands all named inputs to `_run`, and that a chunk guards its content and can
 * be inspected through a `Value`.
 */
#include "vemo_core/component.hpp"

#include <gtest/gtest.h>

#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_core {
namespace {

// Hands its named inputs back, so the test sees exactly what `_run` received.
class Echo : public Component {
 protected:
  Task<Value> _run(Kwargs inputs) override { co_return inputs.to_dict(); }
};

TEST(Component, RunPassesEveryNamedInputToRun) {
  Echo echo;
  // A null value still counts as a named input: it must arrive under its name and shows as None.
  Kwargs inputs{{"source", "hi"}, {"absent_looking", Value()}};
  Value out = vemo_testing::run(echo.run(inputs));
  EXPECT_EQ(repr(out), "{'source': 'hi', 'absent_looking': None}");
  EXPECT_EQ(echo._format_input_event(inputs), "");
}

TEST(Chunk, HoldsTextOrBytesAndSharesItsMetadata) {
  auto chunk = std::make_shared<Chunk>(Value("text"), Dict{{"k", 1}}, std::nullopt, "id-1");
  EXPECT_TRUE(chunk->is_text());
  EXPECT_EQ(chunk->repr(), "Chunk(id='id-1', content='text', metadata={'k': 1}, score=None)");
  chunk->set_content(Bytes("\x01"));
  EXPECT_FALSE(chunk->is_text());
  // A number is neither text nor bytes, so the replacement is refused.
  EXPECT_THROW(chunk->set_content(Value(1)), ValueError);

  // Once held as a `Value`, the chunk is still recognised by its type and read by attribute name.
  Value held = chunk;
  EXPECT_TRUE(held.is<Chunk>());
  EXPECT_EQ(type_name(held), "Chunk");
  EXPECT_EQ(held.attr("metadata"), Value(Dict{{"k", 1}}));
  EXPECT_THROW(held.attr("nope"), AttributeError);
  // With no id given a UUID is generated: 32 hexadecimal digits and 4 hyphens make 36 characters.
  EXPECT_EQ(Chunk(Value("x")).id.size(), 36u);
}

}  // namespace
}  // namespace vemo_core
