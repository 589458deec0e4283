/*
 * Checks the metadata enricher mostly by comparing the exact text a chunk holds after enrichment.
 * Small helpers build a chunk, enrich it alone and read its content back from the same object,
 * which works because chunks are changed in place. Tables of cases cover the rendering of values,
 * the binary strategies and the template errors. Further tests look at list identity, the order of
 * handler calls and the deprecation notice.
 */
#include "vemo_ruva/context_manipulator/context_enricher/metadata_context_enricher.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_ruva::context_manipulator::context_enricher {
namespace {

using vemo_core::BinaryHandlingStrategy;
using vemo_core::Bytes;
using vemo_core::Chunk;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Tuple;
using vemo_core::Value;

// Returns a shared pointer so that a test can keep the chunk and see what enrichment did to it.
std::shared_ptr<Chunk> chunk(Value content, Dict metadata = Dict()) {
  return std::make_shared<Chunk>(std::move(content), std::move(metadata));
}

// The new content of one chunk enriched by `enricher`.
std::string enriched(MetadataContextEnricher& enricher, std::shared_ptr<Chunk> c) {
  // Calls `enrich` directly, so the input check made by `run` is not part of these tests.
  vemo_testing::run(enricher.enrich(List{c}));
  return c->text();
}

TEST(MetadataContextEnricher, RendersTheConfiguredFieldsBeforeOrAfterTheContent) {
  // `lang` is in the metadata but not among the configured fields, so it must not show up in the
  // results.
  const Dict metadata{{"source", "wiki"}, {"page", 3}, {"lang", "en"}};
  MetadataContextEnricher prefix({"source", "page"});
  EXPECT_EQ(enriched(prefix, chunk("T", metadata)), "- source: wiki\n- page: 3\n---\nT");
  MetadataContextEnricher suffix({"source", "page"}, MetadataPosition::SUFFIX);
  EXPECT_EQ(enriched(suffix, chunk("T", metadata)), "T\n---\n- source: wiki\n- page: 3");
  // In "{{{field}}}" the outer pairs give literal braces and the inner pair is the placeholder, so
  // `page` with 3 becomes "{page}=3", once for each time it is listed.
  MetadataContextEnricher twice({"page", "page"}, MetadataPosition::PREFIX, " | ", "{{{field}}}={value}");
  EXPECT_EQ(enriched(twice, chunk("T", metadata)), "{page}=3\n{page}=3 | T");
  // A template without placeholders still depends on the values: `source` gives one "[meta]", and
  // the missing field gives none.
  MetadataContextEnricher constant({"source", "missing"}, MetadataPosition::PREFIX, "\n", "[meta]");
  EXPECT_EQ(enriched(constant, chunk("T", metadata)), "[meta]\nT");
}

TEST(MetadataContextEnricher, RendersValuesByKind) {
  MetadataContextEnricher enricher({"f"});
  struct Case {
    const char* name;
    Value value;
    const char* line;  // nullptr: no line
  };
  // Whether a line appears depends on the rendered text, not on the truth of the value: 0 and
  // false get a line, while a list of two empty texts renders as "" and gets none.
  const Case cases[] = {
      {"zero", 0, "- f: 0"},
      {"false", false, "- f: False"},
      {"float", 1.0, "- f: 1.0"},
      {"blanks kept", "  x  ", "- f:   x  "},
      {"None", Value(), nullptr},
      {"empty text", "", nullptr},
      {"white space", " \t", nullptr},
      {"empty list", List(), nullptr},
      {"empty mapping", Dict(), nullptr},
      {"list of empty texts", List{"", ""}, nullptr},
      {"None in a list", List{Value()}, "- f: None"},
      {"None in a mapping", Dict{{"a", Value()}}, "- f: a: None"},
      {"mapping", Dict{{"lang", "en"}, {"tags", List{"x", "y"}}}, "- f: lang: en, tags: x, y"},
      {"nested lists", List{List{1, 2}, Tuple{3}}, "- f: 1, 2, 3"},
      {"white space in a mapping", Dict{{"a", " "}}, "- f: a:  "},
      {"bytes", Bytes("hi"), "- f: <Binary> (aGk=)"},
      {"bytes in a list", List{"a", Bytes("hi")}, "- f: a, <Binary> (aGk=)"},
  };
  for (const Case& c : cases) {
    const std::string content = enriched(enricher, chunk("T", Dict{{"f", c.value}}));
    // Where no line is expected the separator must be missing as well, leaving just "T".
    EXPECT_EQ(content, c.line ? std::string(c.line) + "\n---\nT" : "T") << c.name;
  }
}

TEST(MetadataContextEnricher, AContainerHoldingItselfEnds) {
  MetadataContextEnricher enricher({"f"});
  List cycle{1};
  // The list now holds 1 and itself. Rendering opens the list, writes "1", then meets the identity
  // that is already open and writes "[...]".
  cycle.append(cycle);
  EXPECT_EQ(enricher._format_metadata_value(cycle), "1, [...]");
  // Breaks the cycle, so that the list does not keep itself alive after the test.
  cycle.clear();
}

TEST(MetadataContextEnricher, KeepsContentExactlyWhenThereIsNothingToShow) {
  // Three ways to end up with no block: no fields configured, a chunk without metadata, and values
  // that are None or blank beside a field nobody asked for. The blanks around "T" show that
  // content is not trimmed.
  MetadataContextEnricher none_configured({});
  EXPECT_EQ(enriched(none_configured, chunk(" T ", Dict{{"a", 1}})), " T ");
  MetadataContextEnricher enricher({"a", "b"});
  EXPECT_EQ(enriched(enricher, chunk(" T ")), " T ");
  EXPECT_EQ(enriched(enricher, chunk(" T ", Dict{{"a", Value()}, {"b", " "}, {"c", 1}})), " T ");
}

TEST(MetadataContextEnricher, TurnsBytesIntoTextByTheStrategy) {
  struct Case {
    BinaryHandlingStrategy strategy;
    MetadataPosition position;
    const char* expected;
  };
  // With NONE, field `b` loses its whole line, while the mapping `k` loses just its entry `x`. The
  // content becomes "", yet the separator stays because there is a block: "- k: k: v", then the
  // separator, then nothing.
  const Case cases[] = {
      {BinaryHandlingStrategy::BASE64, MetadataPosition::PREFIX,
       "- b: <Binary> (AQ==)\n- k: k: v, x: <Binary> (AQ==)\n---\n<Binary> (aGk=)"},
      {BinaryHandlingStrategy::HEX, MetadataPosition::PREFIX,
       "- b: <Binary> (01)\n- k: k: v, x: <Binary> (01)\n---\n<Binary> (6869)"},
      {BinaryHandlingStrategy::NONE, MetadataPosition::PREFIX, "- k: k: v\n---\n"},
      {BinaryHandlingStrategy::NONE, MetadataPosition::SUFFIX, "\n---\n- k: k: v"},
  };
  for (const Case& c : cases) {
    MetadataContextEnricher enricher({"b", "k"}, c.position, "\n---\n", "- {field}: {value}", true, c.strategy);
    const auto bytes_chunk =
        chunk(Bytes("hi"), Dict{{"b", Bytes("\x01")}, {"k", Dict{{"k", "v"}, {"x", Bytes("\x01")}}}});
    EXPECT_EQ(enriched(enricher, bytes_chunk), c.expected);
  }
  // Bytes content becomes text even with no block to add.
  MetadataContextEnricher none({}, MetadataPosition::PREFIX, "\n---\n", "- {field}: {value}", true,
                               BinaryHandlingStrategy::NONE);
  // NONE leaves out bytes content as well, so the chunk ends with an empty text and no longer
  // holds bytes.
  EXPECT_EQ(enriched(none, chunk(Bytes("hi"))), "");
  MetadataContextEnricher hex({}, MetadataPosition::PREFIX, "\n---\n", "- {field}: {value}", true,
                              BinaryHandlingStrategy::HEX);
  EXPECT_EQ(enriched(hex, chunk(Bytes("hi"))), "<Binary> (6869)");
}

TEST(MetadataContextEnricher, AnEmptyHandlerTextStillGivesALine) {
  MetadataContextEnricher enricher({"b"});
  std::vector<std::string> seen;
  // Replaces the handler made by the constructor with one that records its input and returns an
  // empty text, which is a result and not a request to leave the bytes out.
  enricher.binary_handler = [&seen](std::string_view bytes) -> std::optional<std::string> {
    seen.emplace_back(bytes);
    return "";
  };
  EXPECT_EQ(enriched(enricher, chunk(Bytes("content"), Dict{{"b", List{Bytes("m1"), Bytes("m2")}}})),
            "- b: <Binary> (), <Binary> ()\n---\n<Binary> ()");
  // The two metadata items come in list order, and the content follows because the block is built
  // first.
  EXPECT_EQ(seen, (std::vector<std::string>{"m1", "m2", "content"})) << "metadata first, content last";
}

TEST(MetadataContextEnricher, ChangesTheGivenChunksInPlaceAndReturnsTheSameList) {
  MetadataContextEnricher enricher({"a"});
  const auto c = chunk("T", Dict{{"a", 1}});
  // The same chunk sits in the list twice, so the second pass works on the content written by the
  // first: "T" becomes "- a: 1", separator, "T", and that whole text then gets another block in
  // front.
  const List chunks{c, c};
  const List result = vemo_testing::run(enricher.enrich(chunks));
  EXPECT_TRUE(result.is(chunks));
  EXPECT_EQ(c->text(), "- a: 1\n---\n- a: 1\n---\nT") << "a chunk listed twice gets two blocks";
  // Enrichment writes to the content and leaves the metadata alone.
  EXPECT_EQ(Value(c->metadata), Value(Dict{{"a", 1}}));
  const List empty;
  EXPECT_TRUE(vemo_testing::run(enricher.enrich(empty)).is(empty));
  // Goes through the input check this time; the list that comes back must still be the caller's
  // own.
  const Value through_run = vemo_testing::run(enricher.run({{"chunks", chunks}}));
  EXPECT_TRUE(through_run.as_list().is(chunks));
}

TEST(MetadataContextEnricher, ATemplateFailureStopsAtTheFirstChunkWithALine) {
  struct Case {
    const char* field_template;
    const char* kind;
  };
  // `{other}` names a value that is not supplied, `{}` and `{0}` ask for positional values where
  // there are none, and `{` is malformed.
  const Case cases[] = {{"{other}", "KeyError"}, {"{}", "IndexError"}, {"{0}", "IndexError"}, {"{", "ValueError"}};
  for (const Case& c : cases) {
    MetadataContextEnricher enricher({"a"}, MetadataPosition::PREFIX, "\n", c.field_template);
    // Has no metadata, so the template is not used for it and the error first appears at the
    // second chunk.
    const auto plain = chunk("first");
    const auto shown = chunk("second", Dict{{"a", 1}});
    const auto after = chunk("third", Dict{{"a", 1}});
    try {
      vemo_testing::run(enricher.enrich(List{plain, shown, after}));
      ADD_FAILURE() << c.field_template;
    } catch (const vemo_core::Error& e) {
      EXPECT_STREQ(e.kind(), c.kind) << c.field_template;
    }
    // The template fails before `set_content` is reached, so the failing chunk keeps its content,
    // and the loop does not get to the third one.
    EXPECT_EQ(shown->text(), "second");
    EXPECT_EQ(after->text(), "third");
  }
}

TEST(MetadataContextEnricher, BlankValuesGiveNoLineWhateverSkipEmptySays) {
  // The trailing `false` is `skip_empty`. An empty text, None and an empty list must still give no
  // lines.
  MetadataContextEnricher enricher({"a", "b", "c"}, MetadataPosition::PREFIX, "\n---\n", "- {field}: {value}", false);
  EXPECT_FALSE(enricher.skip_empty);
  EXPECT_EQ(enriched(enricher, chunk("T", Dict{{"a", ""}, {"b", Value()}, {"c", List()}})), "T");
}

TEST(MetadataContextEnricher, PositionIsATextEnumerationAndTheConstructorIsDeprecated) {
  // The enumeration converts both ways: a position becomes its lower-case text, and that text is
  // read back as the position.
  EXPECT_EQ(Value(MetadataPosition::PREFIX), Value("prefix"));
  EXPECT_EQ(Value("suffix").as_enum<MetadataPosition>(), MetadataPosition::SUFFIX);
  // Other tests build enrichers too, so notices already given are cleared first. This and the
  // capture must come before the constructor, which gives the notice.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  MetadataContextEnricher enricher({});
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            std::vector<std::string>{"MetadataContextEnricher is deprecated as of 0.8 and will be removed in 0.9. " +
                                     std::string(DEPRECATION_MESSAGE)});
}

}  // namespace
}  // namespace vemo_ruva::context_manipulator::context_enricher
