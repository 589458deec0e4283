/*
 * Tests how the base compressor checks its named inputs and what it hands to `compress`. One small
 * subclass records the arguments it receives, so a test can see both what arrived and whether the
 * call happened at all; another calls up to the base body to reach its error.
 */
#include "vemo_ruva/context_manipulator/compressor/compressor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <type_traits>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_ruva::context_manipulator::compressor {
namespace {

using vemo_core::Bytes;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

// `compress` stays pure virtual even though the base gives it a body.
static_assert(std::is_abstract_v<BaseCompressor>);

struct Received {
  std::string context, query;
  Value instruction, options;
};

class RecordingCompressor : public BaseCompressor {
 public:
  // Empty until `compress` is entered, which is how the tests show that refused inputs never get
  // that far.
  std::optional<Received> received;
  Task<std::string> compress(std::string context, std::string query, Value instruction, Value options) override {
    received = Received{context, query, instruction, options};
    co_return "compressed";
  }
};

class CallsUp : public BaseCompressor {
 public:
  Task<std::string> compress(std::string context, std::string query, Value instruction, Value options) override {
    return BaseCompressor::compress(context, query, instruction, options);
  }
};

constexpr const char* CONTEXT_MESSAGE = "'context' must be a non-empty string.";
constexpr const char* QUERY_MESSAGE = "'query' must be a non-empty string.";

TEST(BaseCompressor, RejectsMissingOrBlankTextsWithTheFirstFailingMessage) {
  struct Case {
    const char* name;
    Kwargs inputs;
    const char* message;
  };
  // Bytes and numbers are refused for their type, not for being blank. With both inputs missing
  // the context's message is expected, as it is tested first.
  const Case cases[] = {
      {"blank context", {{"context", " \t\n"}, {"query", "q"}}, CONTEXT_MESSAGE},
      {"no-break space", {{"context", "\u00a0"}, {"query", "q"}}, CONTEXT_MESSAGE},
      {"ideographic space", {{"context", "\u3000"}, {"query", "q"}}, CONTEXT_MESSAGE},
      {"bytes context", {{"context", Bytes("c")}, {"query", "q"}}, CONTEXT_MESSAGE},
      {"null context", {{"context", Value()}, {"query", "q"}}, CONTEXT_MESSAGE},
      {"both missing", {}, CONTEXT_MESSAGE},
      {"missing query", {{"context", "c"}}, QUERY_MESSAGE},
      {"blank query", {{"context", "c"}, {"query", "  "}}, QUERY_MESSAGE},
      {"numeric query", {{"context", "c"}, {"query", 3}}, QUERY_MESSAGE},
  };
  for (const Case& c : cases) {
    // A fresh compressor for each case, so `received` cannot carry over from an earlier one.
    RecordingCompressor compressor;
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { vemo_testing::run(compressor.run(c.inputs)); }),
              c.message)
        << c.name;
    EXPECT_FALSE(compressor.received) << c.name;
  }
}

TEST(BaseCompressor, HandsOnTextsWithTheirWhiteSpaceAndOptionalInputsUntested) {
  // The run is also given an `event_emitter`, which `_run` does not look up and `compress` never
  // sees.
  RecordingCompressor compressor;
  // A zero-width space is not white space, so it makes a text that is not blank.
  const Value result = vemo_testing::run(
      compressor.run({{"context", " word "}, {"query", "\u200b"}, {"options", List{1}}, {"event_emitter", "ignored"}}));
  EXPECT_EQ(result, Value("compressed"));
  ASSERT_TRUE(compressor.received);
  EXPECT_EQ(compressor.received->context, " word ");
  EXPECT_EQ(compressor.received->query, "\u200b");
  EXPECT_TRUE(compressor.received->instruction.is_none());
  EXPECT_EQ(compressor.received->options, Value(List{1}));

  // The options are the number 7, not a mapping: the base leaves judging them to the concrete
  // compressor.
  vemo_testing::run(compressor.run({{"context", "c"}, {"query", "q"}, {"instruction", "i"}, {"options", 7}}));
  EXPECT_EQ(compressor.received->instruction, Value("i"));
  EXPECT_EQ(compressor.received->options, Value(7));
}

TEST(BaseCompressor, TheAbstractBodyRaisesNotImplemented) {
  CallsUp compressor;
  // The inputs are valid, so the error comes from the base body and not from the input checks.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::NotImplementedError>([&] {
              vemo_testing::run(compressor.run({{"context", "c"}, {"query", "q"}}));
            }),
            "");
}

}  // namespace
}  // namespace vemo_ruva::context_manipulator::compressor
