/*
 * Checks the processor against a scripted invoker that records its requests, so both the kept
 * pairs and the requests made can be asserted. Most tests use `Fixed`, whose similarity function
 * returns preset scores and so separates the filtering from any vector arithmetic; the last test
 * runs the default cosine instead. The user text of a test that embeds it needs its own vector,
 * set before `process` runs.
 */
#include "vemo_ruva/chat_history_manager/chat_history_processor/similarity_based_chat_history_processor.hpp"

#include <gtest/gtest.h>

#include "vemo_ruva/chat_history_manager/chat_history_processor/pairs_test_support.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/testing/scripted_em_invoker.hpp"

namespace vemo_ruva::chat_history_manager::chat_history_processor {
namespace {

using schema::MessagePair;
using vemo_core::Embedding;
using vemo_core::List;
using vemo_core::Value;
using vemo_inference::Message;
using vemo_inference::MessageRole;
using vemo_inference::testing::ScriptedEmbeddings;
using vemo_inference::testing::ScriptedEMInvoker;
using vemo_testing::run;
using Texts = std::vector<std::string>;

using test_support::exchange;
using test_support::exchanges;
using test_support::questions;


// An invoker that gives the same vector for anything, and a similarity function that gives set scores.
struct Fixed {
  std::shared_ptr<ScriptedEMInvoker> invoker = std::make_shared<ScriptedEMInvoker>();
  // Returned as they are, whatever the vectors, so a test that scores pairs sets one entry per
  // pair.
  std::vector<double> scores;
  std::vector<std::size_t> compared;  // the number of vectors of each call

  // Registers the exact texts that `_format_message_pairs` makes for `exchanges(8)` or fewer; a
  // change of that format has to be made here as well.
  Fixed() {
    for (int i = 0; i < 8; ++i)
      invoker->set_vector("user: q" + std::to_string(i) + "\nassistant: a" + std::to_string(i), {0.0, 1.0});
  }
  SimilarityBasedChatHistoryProcessor::SimilarityFn similarity() {
    // The lambda holds `this`, so the `Fixed` object must outlive the processor and stay where it
    // is.
    return [this](const Embedding&, const std::vector<Embedding>& vectors) {
      compared.push_back(vectors.size());
      return scores;
    };
  }
};

TEST(SimilarityBasedChatHistoryProcessorTest, ThresholdOutsideZeroToOneIsRefusedBeforeAnyUse) {
  // Other tests in the same process construct processors too, and a notice already given would not
  // be repeated here.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  auto invoker = std::make_shared<ScriptedEMInvoker>();
  for (double accepted : {0.0, 1.0, 0.5})
    EXPECT_EQ(SimilarityBasedChatHistoryProcessor(invoker, accepted).threshold, accepted);
  EXPECT_EQ(SimilarityBasedChatHistoryProcessor(invoker).threshold, 0.8);
  // Values just outside each bound, an infinity, and NaN, which a check written as `threshold < 0
  // || threshold > 1` would let through.
  for (double refused :
       {-0.01, 1.01, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(
        vemo_testing::message_of<vemo_core::ValueError>([&] { SimilarityBasedChatHistoryProcessor(invoker, refused); }),
        "`threshold` must be between 0 and 1.");
  }
  EXPECT_EQ(invoker->call_count(), 0u);
  // Eight constructions, four of them refused, give a single warning.
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            Texts{"SimilarityBasedChatHistoryProcessor is deprecated as of 0.8 and will be removed in 0.9. The chat "
                  "history processor modules have been moved to VEMO Memory and will be removed from VEMO Ruva in "
                  "v0.9. Please import vemo_memory.chat_history_manager.chat_history_processor instead."});
}

TEST(SimilarityBasedChatHistoryProcessorTest, KeepsPairsReachingTheThresholdInInputOrder) {
  struct Case {
    std::vector<double> scores;
    double threshold;
    Texts kept;
  };
  // The first row pins the bound as inclusive: 0.79 is dropped and 0.8 is kept at threshold 0.8.
  // The third does the same at zero, where a score of 0.0 stays. In the last, 0.999 falls short of
  // 1.0 and NaN reaches no threshold.
  const Case cases[] = {
      {{0.79, 0.8, 0.95, 0.1}, 0.8, {"q1", "q2"}},
      {{0.9, 0.3, 0.99, 0.85}, 0.8, {"q0", "q2", "q3"}},  // scores do not reorder
      {{0.0, 0.2, 1.0, 0.5}, 0.0, {"q0", "q1", "q2", "q3"}},
      {{0.999, 1.0, std::nan(""), 1.0}, 1.0, {"q1", "q3"}},
  };
  for (const Case& c : cases) {
    Fixed fixed;
    fixed.scores = c.scores;
    fixed.invoker->set_vector("now?", {1.0, 0.0});
    SimilarityBasedChatHistoryProcessor processor(fixed.invoker, c.threshold, fixed.similarity());
    const std::vector<MessagePair> given = exchanges(4);
    // `given` is copied into the call, so the moves inside `process` leave it intact for the
    // comparison below.
    const std::vector<MessagePair> kept = run(processor.process(given, "now?"));
    EXPECT_EQ(questions(kept), c.kept);
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(std::find(given.begin(), given.end(), kept[0]) != given.end());  // the given pair objects
  }
}

// Four calls with A, A, B, A. Only the last message is remembered, so the second A costs no
// request, while the A after B is embedded again.
TEST(SimilarityBasedChatHistoryProcessorTest, TheUserMessageIsEmbeddedOnceWhileItStaysTheSame) {
  Fixed fixed;
  fixed.scores = {1.0, 1.0};
  for (const char* text : {"A", "B"}) fixed.invoker->set_vector(text, {1.0, 0.0});
  SimilarityBasedChatHistoryProcessor processor(fixed.invoker, 0.8, fixed.similarity());

  run(processor.process(exchanges(2), "A"));
  // A user message is requested as a plain text and the pairs as one list, in that order.
  EXPECT_EQ(vemo_core::repr(List(fixed.invoker->calls())),
            R"(['A', ['user: q0\nassistant: a0', 'user: q1\nassistant: a1']])");
  run(processor.process(exchanges(2), "A"));
  // Two requests from the first call and one from the second.
  EXPECT_EQ(fixed.invoker->call_count(), 3u);  // the pairs only
  run(processor.process(exchanges(2), "B"));
  run(processor.process(exchanges(2), "A"));
  Texts single;
  for (const Value& call : fixed.invoker->calls()) {
    // Text calls are the user message requests; the pair batches are lists and are passed over.
    if (call.is_str()) single.push_back(call.as_str());
  }
  EXPECT_EQ(single, (Texts{"A", "B", "A"}));
  EXPECT_EQ(processor._user_message, "A");
}

// There is no shortcut for an empty history: the user message and an empty batch are still
// requested, and the similarity function is called with zero vectors. Its empty score list then
// matches the zero pairs.
TEST(SimilarityBasedChatHistoryProcessorTest, NoPairsStillMakeTheRequestsAndGiveNothing) {
  Fixed fixed;
  fixed.invoker->set_vector("now?", {1.0, 0.0});
  SimilarityBasedChatHistoryProcessor processor(fixed.invoker, 0.8, fixed.similarity());
  EXPECT_TRUE(run(processor.process({}, "now?")).empty());
  EXPECT_EQ(vemo_core::repr(List(fixed.invoker->calls())), "['now?', []]");
  EXPECT_EQ(fixed.compared, std::vector<std::size_t>{0});
}

TEST(SimilarityBasedChatHistoryProcessorTest, AScoreCountThatDiffersFromThePairsIsAnError) {
  // One score too few and one too many for the two pairs.
  for (std::vector<double> scores : {std::vector<double>{1.0}, std::vector<double>{1.0, 1.0, 1.0}}) {
    Fixed fixed;
    fixed.scores = scores;
    fixed.invoker->set_vector("now?", {1.0, 0.0});
    SimilarityBasedChatHistoryProcessor processor(fixed.invoker, 0.8, fixed.similarity());
    EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { run(processor.process(exchanges(2), "now?")); }),
              "The similarity function gave " + std::to_string(scores.size()) + " scores for 2 message pairs.");
  }
}

TEST(SimilarityBasedChatHistoryProcessorTest, FailuresReachTheCallerAndAFailedUserRequestIsNotCached) {
  Fixed fixed;
  fixed.scores = {1.0};
  fixed.invoker->set_vector("now?", {1.0, 0.0});
  SimilarityBasedChatHistoryProcessor processor(fixed.invoker, 0.8, fixed.similarity());
  // A pushed outcome is used up by the next request, ahead of the vectors set by text. Here that
  // is the user message request.
  fixed.invoker->push(ScriptedEmbeddings::raise(vemo_core::ConnectionError("embedder down")));
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ConnectionError>([&] { run(processor.process(exchanges(1), "now?")); }),
            "embedder down");
  // The cache is written only after the request succeeds, so the next call has to ask again.
  EXPECT_EQ(processor._user_message, std::nullopt);
  EXPECT_EQ(questions(run(processor.process(exchanges(1), "now?"))), Texts{"q0"});
  EXPECT_EQ(fixed.invoker->call_count(), 3u);  // the failed request, then both again

  // The pair request fails after the user message was embedded: that embedding stays.
  fixed.invoker->push(ScriptedEmbeddings::raise(vemo_core::ConnectionError("embedder down")));
  // The message is cached by now, so the first request of this call is the pair batch, and that is
  // the one the pushed failure hits.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ConnectionError>([&] { run(processor.process(exchanges(1), "now?")); }),
            "embedder down");
  EXPECT_EQ(processor._user_message, "now?");
}

TEST(SimilarityBasedChatHistoryProcessorTest, WithoutAUserMessageThePairsComeBackUnchanged) {
  Fixed fixed;
  fixed.scores = {1.0};
  fixed.invoker->set_vector("A", {1.0, 0.0});
  SimilarityBasedChatHistoryProcessor processor(fixed.invoker, 0.8, fixed.similarity());
  // Fills the cache and makes one comparison, so the checks below can show that the second call
  // changes neither.
  run(processor.process(exchanges(1), "A"));
  const std::size_t calls = fixed.invoker->call_count();

  // Three pairs against a single preset score: had the similarity function been consulted, the
  // count check would have thrown.
  const std::vector<MessagePair> given = exchanges(3);
  EXPECT_EQ(run(processor.process(given, std::nullopt)), given);
  EXPECT_EQ(fixed.invoker->call_count(), calls);
  EXPECT_EQ(processor._user_message, "A");
  EXPECT_EQ(fixed.compared.size(), 1u);
}

// Attachments add nothing to the text, and several texts of one message are joined by a newline.
// The second message of `mixed` has the USER role yet is labelled "assistant", because the label
// follows the place in the pair. A message with only an attachment leaves its label with nothing
// after it.
TEST(SimilarityBasedChatHistoryProcessorTest, PairTextsHoldTheTextContentsByPlace) {
  auto attachment = vemo_inference::Attachment::from_bytes(vemo_core::Bytes("\x89PNG\r\n\x1a\n"), "a.png");
  const MessagePair mixed{std::make_shared<Message>(MessageRole::USER, List{"a", Value(attachment), "b"}),
                          std::make_shared<Message>(MessageRole::USER, List{"c"})};
  const MessagePair media{std::make_shared<Message>(MessageRole::USER, List{Value(attachment)}),
                          std::make_shared<Message>(MessageRole::ASSISTANT, List{"d"})};
  EXPECT_EQ(SimilarityBasedChatHistoryProcessor::_format_message_pairs(mixed), "user: a\nb\nassistant: c");
  EXPECT_EQ(SimilarityBasedChatHistoryProcessor::_format_message_pairs(media), "user: \nassistant: d");
}

// Null collaborators fail as their missing attribute, like any other error of the processor: they reach the caller.
TEST(SimilarityBasedChatHistoryProcessorTest, NullCollaboratorsReachTheCallerAsTheirMissingAttribute) {
  // Construction accepts the null invoker; the error comes from the first request.
  SimilarityBasedChatHistoryProcessor without_invoker(nullptr);
  EXPECT_EQ(
      vemo_testing::message_of<vemo_core::AttributeError>([&] { run(without_invoker.process(exchanges(1), "q")); }),
      "'NoneType' object has no attribute 'invoke'");
  EXPECT_EQ(without_invoker._user_message, std::nullopt);

  Fixed fixed;
  fixed.scores = {1.0};
  fixed.invoker->set_vector("q", {1.0, 0.0});
  SimilarityBasedChatHistoryProcessor processor(fixed.invoker, 0.8, fixed.similarity());
  // Each half is null in turn. The error arises while the pair texts are built, before the batch
  // request, so these pairs need no vector of their own.
  for (MessagePair pair :
       {MessagePair{nullptr, exchange("q", "a").second}, MessagePair{exchange("q", "a").first, nullptr}}) {
    EXPECT_EQ(vemo_testing::message_of<vemo_core::AttributeError>([&] { run(processor.process({pair}, "q")); }),
              "'NoneType' object has no attribute 'contents'");
  }
}

TEST(SimilarityBasedChatHistoryProcessorTest, CosineByDefault) {
  auto invoker = std::make_shared<ScriptedEMInvoker>();
  invoker->set_vector("Will it rain?", {1.0, 0.0, 0.0});
  // The cosine is 0.9 / sqrt(0.82), about 0.994, above the default threshold of 0.8. The other two
  // score 0 and -1.
  invoker->set_vector("user: q0\nassistant: a0", {0.9, 0.1, 0.0});   // close
  invoker->set_vector("user: q1\nassistant: a1", {0.0, 1.0, 0.0});   // orthogonal
  invoker->set_vector("user: q2\nassistant: a2", {-1.0, 0.0, 0.0});  // opposite
  SimilarityBasedChatHistoryProcessor processor(invoker);
  EXPECT_EQ(questions(run(processor.process(exchanges(3), "Will it rain?"))), Texts{"q0"});
}

}  // namespace
}  // namespace vemo_ruva::chat_history_manager::chat_history_processor
