/*
 * Exercises the repacker from construction to event texts: argument checks, trimming, ordering,
 * joining, input checks and the deprecation notice. One-letter chunks and chunks of 4, 3 and 5
 * letters keep the sums easy to follow. Several tests compare list identity as well as content,
 * since whether the caller's own list comes back is part of the contract. Tests of size errors set
 * a limit, because without one the size function is not called.
 */
#include "vemo_ruva/context_manipulator/repacker/repacker.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/chunk_message.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_ruva::context_manipulator::repacker {
namespace {

using vemo_core::Bytes;
using vemo_core::Chunk;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Tuple;
using vemo_core::Value;

// Each content gets a new chunk object; text and `Bytes` can be mixed.
List chunks_of(std::initializer_list<Value> contents) {
  List list;
  for (const Value& content : contents) list.append(std::make_shared<Chunk>(content));
  return list;
}

std::vector<std::string> contents(const Value& list) {
  std::vector<std::string> out;
  for (const Value& chunk : list.as_list()) out.push_back(chunk.as<Chunk>()->text());
  return out;
}

// Runs the coroutine to its end and bypasses `run`, so the input check in `_run` does not apply.
// Errors raised in the coroutine come out of this call.
Value repack(Repacker& repacker, List chunks) { return vemo_testing::run(repacker.repack(std::move(chunks))); }

TEST(Repacker, ConstructorChecksTheLimitFirstThenMethodAndMode) {
  struct Case {
    const char* method;
    const char* mode;
    std::optional<std::int64_t> size_limit;
    const char* message;
  };
  // The first case is wrong in three ways and must report the limit. The case " sides" shows that
  // blanks are not trimmed: the message has two spaces, one from the prefix and one from the text.
  const Case cases[] = {
      {"diagonal", "list", 0, "The size limit must be a positive integer."},
      {"forward", "chunk", -5, "The size limit must be a positive integer."},
      {"diagonal", "chunk", std::nullopt,
       "Invalid repack method: diagonal. Valid options are: forward, reverse, sides"},
      {" sides", "chunk", std::nullopt, "Invalid repack method:  sides. Valid options are: forward, reverse, sides"},
      {"forward", "list", 3, "Invalid repacker mode: list. Valid options are: chunk, context"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>(
                  [&] { Repacker(c.method, c.mode, "\n\n", content_length, c.size_limit); }),
              c.message);
  }
  try {
    // The capital letter separates the two messages: the cause is built from the lower-cased text,
    // while the outer error repeats the text as given.
    Repacker("Diagonal");
    FAIL();
  } catch (const vemo_core::ValueError& e) {
    ASSERT_TRUE(vemo_core::cause_of(e));
    EXPECT_EQ(vemo_core::describe(vemo_core::cause_of(e)), "ValueError: 'diagonal' is not a valid RepackMethod");
  }
}

TEST(Repacker, MatchesMethodAndModeWithoutLetterCase) {
  const Repacker upper("SIDES", "Context");
  EXPECT_EQ(upper.method, RepackMethod::SIDES);
  EXPECT_EQ(upper.mode, RepackerMode::CONTEXT);
  // The temporary repacker is gone by the end of the statement, but the strategy it points to is a
  // shared static.
  EXPECT_NE(dynamic_cast<const SidesRepackStrategy*>(Repacker("Sides").strategy), nullptr);
  EXPECT_EQ(Repacker("reverse").strategy, Repacker("REVERSE").strategy) << "one shared instance per method";
  EXPECT_EQ(value_of(RepackMethod::SIDES), "sides");
  EXPECT_EQ(value_of(RepackerMode::CONTEXT), "context");
}

TEST(Repacker, DropsTheLastChunksUntilTheTotalFitsAndAlwaysKeepsTheFirst) {
  struct Case {
    std::int64_t limit;
    std::vector<std::string> kept;
  };
  // The running totals are 12, 7 and 4. Limit 11 must fall to 7 because whole chunks are dropped;
  // limit 6 falls to 4; limit 2 cannot be met and still keeps the first chunk.
  const Case cases[] = {
      {12, {"aaaa", "bbb", "ccccc"}},  // the total equals the limit
      {11, {"aaaa", "bbb"}},          {7, {"aaaa", "bbb"}}, {6, {"aaaa"}}, {2, {"aaaa"}},
  };
  for (const Case& c : cases) {
    Repacker repacker("forward", "chunk", "\n\n", content_length, c.limit);
    const List given = chunks_of({"aaaa", "bbb", "ccccc"});
    const Value result = repack(repacker, given);
    EXPECT_EQ(contents(result), c.kept) << c.limit;
    // Identity is checked for limit 12 too, where nothing is dropped: having a limit is enough to
    // get a copy.
    EXPECT_FALSE(result.as_list().is(given)) << "a trimmed copy";
    EXPECT_EQ(given.size(), 3u) << "the caller's list keeps its chunks";
  }
}

TEST(Repacker, CountsCodePointsOfTextAndBytesOfBytes) {
  // The same letters measured both ways: the accented letter is one code point but two bytes in
  // UTF-8, hence 2 against 3.
  EXPECT_EQ(content_length(Chunk("h\u00e9")), 2);
  EXPECT_EQ(content_length(Chunk(Bytes("h\xc3\xa9"))), 3);
}

TEST(Repacker, OrdersAfterTrimmingAndJoinsWithTheDelimiterInContextMode) {
  struct Case {
    const char* method;
    std::optional<std::int64_t> limit;
    const char* expected;
  };
  // Sides places three items as first, third, second, which turns a, b, c into a, c, b.
  const Case cases[] = {
      {"sides", std::nullopt, "a\n\nc\n\nb"},
      {"reverse", std::nullopt, "c\n\nb\n\na"},
      {"forward", std::nullopt, "a\n\nb\n\nc"},
      {"sides", 2, "b\n\na"},  // the limit keeps a and b, which sides then swaps
  };
  for (const Case& c : cases) {
    Repacker repacker(c.method, "context", "\n\n", content_length, c.limit);
    EXPECT_EQ(repack(repacker, chunks_of({"a", "b", "c"})), Value(c.expected)) << c.method;
  }
  // The limit of 7 cuts "ccccc" first, and sides then swaps the two chunks left. Had ordering come
  // first, "bbb" would have stood last and been cut.
  Repacker sides("sides", "chunk", "\n\n", content_length, 7);
  EXPECT_EQ(contents(repack(sides, chunks_of({"aaaa", "bbb", "ccccc"}))), (std::vector<std::string>{"bbb", "aaaa"}));
}

TEST(Repacker, DoesNotCountTheDelimiter) {
  // The contents add up to exactly 7 while the joined text has 9 characters, so counting the
  // delimiter would drop "bbb".
  Repacker repacker("forward", "context", "\n\n", content_length, 7);
  EXPECT_EQ(repack(repacker, chunks_of({"aaaa", "bbb"})), Value("aaaa\n\nbbb"));
}

TEST(Repacker, ForwardWithoutALimitHandsBackTheCallersList) {
  Repacker repacker;
  const List given = chunks_of({"a", "b"});
  // Neither trimming nor the forward strategy makes a copy, so a later change to the result also
  // changes the caller's list.
  EXPECT_TRUE(repack(repacker, given).as_list().is(given));
}

TEST(Repacker, AnEmptyListCallsNeitherTheSizeFunctionNorTheStrategy) {
  int calls = 0;
  // The comma expression counts the call and then returns a size of 1.
  const SizeFunc counting = [&calls](const Chunk&) { return ++calls, std::int64_t{1}; };
  for (const char* mode : {"chunk", "context"}) {
    // The limit matters here: without it the count would stay 0 for a filled list as well, and the
    // test would prove nothing.
    Repacker repacker("forward", mode, "\n\n", counting, 1);
    const List given;
    const Value result = repack(repacker, given);
    if (std::string(mode) == "chunk") {
      // Chunk mode answers with a new empty list, unlike the filled case without a limit, which
      // returns the given one.
      EXPECT_TRUE(result.is_list() && result.as_list().empty() && !result.as_list().is(given));
    } else {
      EXPECT_EQ(result, Value(""));
    }
  }
  EXPECT_EQ(calls, 0);
}

TEST(Repacker, CallsTheSizeFunctionOncePerChunkAndOncePerRemovedChunk) {
  int calls = 0;
  const SizeFunc counting = [&calls](const Chunk&) { return ++calls, std::int64_t{10}; };
  // Three sizes of 10 make 30, over the limit of 15. Two removals bring the total to 20 and then
  // 10, each measuring the removed chunk again, which explains 3 + 2 calls.
  Repacker repacker("forward", "chunk", "\n\n", counting, 15);
  EXPECT_EQ(repack(repacker, chunks_of({"a", "b", "c"})).as_list().size(), 1u);
  EXPECT_EQ(calls, 3 + 2);
}

TEST(Repacker, AnEmptySizeFunctionFailsOnlyWhenCalled) {
  // No limit means no measuring, so the empty function goes unnoticed.
  Repacker unlimited("forward", "chunk", "\n\n", SizeFunc());
  EXPECT_EQ(repack(unlimited, chunks_of({"a"})).as_list().size(), 1u);
  // A single chunk could not be dropped anyway, yet it is still measured, and that is where the
  // error arises.
  Repacker limited("forward", "chunk", "\n\n", SizeFunc(), 5);
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([&] { repack(limited, chunks_of({"a"})); }),
            "'NoneType' object is not callable");
}

TEST(Repacker, RefusesATotalThatOverflows) {
  // The first size still fits when added to 0; the second addition overflows. The error must come
  // from the sum, before any chunk is dropped.
  const SizeFunc huge = [](const Chunk&) { return std::numeric_limits<std::int64_t>::max(); };
  Repacker repacker("forward", "chunk", "\n\n", huge, 5);
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] {
              repack(repacker, chunks_of({"a", "b"}));
            }),
            "The total size of the chunks does not fit in a 64-bit integer.");
}

TEST(Repacker, ContextModeOverBytesContentIsATypeError) {
  Repacker repacker("forward", "context");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([&] {
              // "a" at index 0 is accepted, so the failure is reported for index 1. Forward order
              // keeps that index equal to the input position.
              repack(repacker, chunks_of({"a", Bytes("b")}));
            }),
            "sequence item 1: expected str instance, bytes found");
}

TEST(Repacker, RepackOfAListHoldingAnotherKindRaisesInsteadOfReadingIt) {
  // The limit makes trimming look at each element, and there the text is recognised as no chunk.
  Repacker repacker("forward", "chunk", "\n\n", content_length, 5);
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([&] { repack(repacker, List{"text"}); }),
            "Expected a Chunk, got str");
}

TEST(Repacker, RunChecksTheChunksInput) {
  const Value chunk = std::make_shared<Chunk>("a");
  // Three ways to fail: no `chunks` key, a tuple where a list is required, and a list whose second
  // element is a number.
  for (const Kwargs& inputs : {Kwargs{}, Kwargs{{"chunks", Tuple{chunk}}}, Kwargs{{"chunks", List{chunk, 3}}}}) {
    Repacker repacker;
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(repacker.run(inputs)); }),
              "The input kwargs must include a 'chunks' key of type list[Chunk].");
  }
  Repacker context_mode("forward", "context");
  // An empty list is valid input, and the unrelated `query` is ignored.
  EXPECT_EQ(vemo_testing::run(context_mode.run({{"chunks", List()}, {"query", 1}})), Value(""));
  Repacker chunk_mode;
  EXPECT_EQ(vemo_testing::run(chunk_mode.run({{"chunks", List()}})), Value(List()));
}

TEST(Repacker, EventTexts) {
  const Repacker repacker;
  EXPECT_EQ(repacker._format_input_event({{"chunks", chunks_of({"a", "b", "c"})}}),
            "[Start 'Repacker'] Repacking 3 chunks.");
  // With no `chunks` input there is no length to report, so formatting fails instead of announcing
  // 0 chunks.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([&] { repacker._format_input_event({}); }),
            "object of type 'NoneType' has no len()");
  EXPECT_EQ(repacker._format_output_event(List()), "[Finished 'Repacker'] Successfully repacked chunks:");
  const List two = chunks_of({"a", "b"});
  // The expected text uses the shared message formatter, so the test fixes the ranks 1 and 2 and
  // the lack of a separator, not the layout of a message.
  EXPECT_EQ(repacker._format_output_event(two), "[Finished 'Repacker'] Successfully repacked chunks:" +
                                                    vemo_core::format_chunk_message(*two[0].as<Chunk>(), 1) +
                                                    vemo_core::format_chunk_message(*two[1].as<Chunk>(), 2));
  // The context appears in quotes with its line breaks escaped; only the break after the heading
  // is real.
  EXPECT_EQ(repacker._format_output_event("alpha\n\nbeta"),
            "[Finished 'Repacker'] Successfully repacked chunks:\n'alpha\\n\\nbeta'");
}

TEST(Repacker, ConstructorGivesTheDeprecationNotice) {
  // The notice is given once until reset. Resetting makes the first construction here give it
  // regardless of earlier tests, and the second must add nothing.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  Repacker first;
  Repacker second;
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            std::vector<std::string>{"Repacker is deprecated as of 0.8 and will be removed in 0.9. " +
                                     std::string(DEPRECATION_MESSAGE)});
}

}  // namespace
}  // namespace vemo_ruva::context_manipulator::repacker
