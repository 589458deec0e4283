/*
 * Drives the model-based processor with scripted request processors and invokers, and checks which
 * pairs come back, what was sent and what was logged. The pair ids are random, so the responders
 * cannot know them beforehand: they read them out of the batch text with `ids_in` and build their
 * replies from those. Results are compared as question texts, where q0, q1 and so on show both the
 * selection and its order. Log and warning captures are set up before the calls they observe.
 */
#include "vemo_ruva/chat_history_manager/chat_history_processor/lm_based_chat_history_processor.hpp"

#include <gtest/gtest.h>

#include "vemo_ruva/chat_history_manager/chat_history_processor/pairs_test_support.hpp"

#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/output_parser.hpp"
#include "vemo_inference/prompt_builder.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"
#include "vemo_inference/testing/scripted_request_processor.hpp"
#include "vemo_ruva/chat_history_manager/chat_history_processor.hpp"

namespace vemo_ruva::chat_history_manager::chat_history_processor {
namespace {

using schema::MessagePair;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::Value;
using vemo_inference::Message;
using vemo_inference::MessageRole;
using vemo_inference::ProcessArgs;
using vemo_inference::testing::Scripted;
using vemo_inference::testing::ScriptedLMRequestProcessor;
using vemo_testing::run;
using Texts = std::vector<std::string>;

static_assert(std::is_abstract_v<BaseChatHistoryProcessor>);
static_assert(std::is_base_of_v<BaseChatHistoryProcessor, LMBasedChatHistoryProcessor>);

using test_support::exchange;
using test_support::exchanges;
using test_support::questions;


// The pair ids of a batch text, in order, read from its "id: " lines.
Texts ids_in(const std::string& batch) {
  // Takes the 36 characters after each "id: ", the length of a UUID in text form, so it suits the
  // built-in pair format only. A message text containing "id: " would be counted as well, so the
  // pairs used with it must not hold one.
  Texts ids;
  for (std::size_t at = batch.find("id: "); at != std::string::npos; at = batch.find("id: ", at + 1)) {
    ids.push_back(batch.substr(at + 4, 36));
  }
  return ids;
}

std::string batch_text(const ProcessArgs& call) { return call.prompt_kwargs.at("message_pairs").as_str(); }

TEST(LMBasedChatHistoryProcessorTest, ConstructorDefaultsAndTheDeprecationNotice) {
  // Two processors are built below but one message is expected, so the notice is not repeated per
  // object; the reset keeps earlier tests in the same process from having used it up.
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  auto request_processor = std::make_shared<ScriptedLMRequestProcessor>();
  LMBasedChatHistoryProcessor processor(request_processor);
  EXPECT_EQ(processor.lm_request_processor, request_processor);
  EXPECT_EQ(processor.lm_output_key, "relevant_pair_ids");
  EXPECT_EQ(processor.batch_size, 5);
  using Formatter = std::string (*)(const std::string&, const MessagePair&);
  // `target` gives null unless the stored callable has exactly the requested type, hence the alias
  // for the plain function pointer. Comparing the pointer then proves that the default is the
  // built-in format.
  ASSERT_NE(processor.formatter_fn.target<Formatter>(), nullptr);
  EXPECT_EQ(*processor.formatter_fn.target<Formatter>(), &LMBasedChatHistoryProcessor::_format_message_pairs);
  LMBasedChatHistoryProcessor zero(request_processor, "ids", 0);  // accepted; `process` refuses it
  EXPECT_EQ(warnings.messages("DeprecationWarning"),
            Texts{"LMBasedChatHistoryProcessor is deprecated as of 0.8 and will be removed in 0.9. The chat history "
                  "processor modules have been moved to VEMO Memory and will be removed from VEMO Ruva in v0.9. "
                  "Please import vemo_memory.chat_history_manager.chat_history_processor instead."});
}

TEST(LMBasedChatHistoryProcessorTest, FromLMComponentsAsksTheModelThroughThePromptBuilder) {
  auto invoker = std::make_shared<vemo_inference::testing::ScriptedLMInvoker>();
  invoker->set_responder([](const vemo_inference::testing::LMCall& call) {
    // The second pair of a full batch, nothing from a shorter one.
    const Texts ids = ids_in(call.text());
    // Three pairs with a batch size of 2 make batches of 2 and 1. The first reply names its second
    // pair, q1; the second reply is an empty list, so q1 is the whole result.
    const std::string picked = ids.size() == 2 ? "\"" + ids[1] + "\"" : "";
    return Scripted::reply("```json\n{\"picked\": [" + picked + "]}\n```");
  });
  auto builder = std::make_shared<vemo_inference::PromptBuilder>("Pick the relevant pairs.",
                                                                 "{message_pairs}\n\nQuestion: {user_message}");
  vemo_core::Kwargs further{{"lm_output_key", "picked"}, {"batch_size", 2}};
  auto processor = LMBasedChatHistoryProcessor::from_lm_components(
      builder, invoker, std::make_shared<vemo_inference::JSONOutputParser>(), further);
  EXPECT_EQ(processor->lm_output_key, "picked");
  EXPECT_EQ(processor->batch_size, 2);
  EXPECT_EQ(questions(run(processor->process(exchanges(3), "which?"))), (Texts{"q1"}));
  ASSERT_EQ(invoker->call_count(), 2u);
  EXPECT_NE(invoker->calls()[0].text().find("Question: which?"), std::string::npos);

  // A formatter handed over by name.
  vemo_core::Kwargs named{{"formatter_fn", Value(std::make_shared<LMBasedChatHistoryProcessor::Formatter>(
                                               [](const std::string& id, const MessagePair&) { return "#" + id; }))}};
  // The parser can be null here because no request is sent: only the stored formatter is called.
  auto formatted = LMBasedChatHistoryProcessor::from_lm_components(builder, invoker, nullptr, named);
  EXPECT_EQ(formatted->formatter_fn("x", exchange("q", "a")), "#x");

  vemo_core::Kwargs unknown{{"colour", "red"}};
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>(
                [&] { LMBasedChatHistoryProcessor::from_lm_components(builder, invoker, nullptr, unknown); }),
            "LMBasedChatHistoryProcessor() got an unexpected keyword argument 'colour'");
}

TEST(LMBasedChatHistoryProcessorTest, BatchesAreSentOneAfterAnotherWithFreshIds) {
  auto request_processor = std::make_shared<ScriptedLMRequestProcessor>();
  // Every id is echoed back in order, so the result must equal the input, and a pair lost or moved
  // at a batch border would show.
  request_processor->set_responder([](const ProcessArgs& call) {
    List all;
    for (const auto& id : ids_in(batch_text(call))) all.append(id);
    return Scripted::reply(Dict{{"relevant_pair_ids", all}});
  });
  LMBasedChatHistoryProcessor processor(request_processor);
  EXPECT_EQ(questions(run(processor.process(exchanges(12), "q?"))),
            (Texts{"q0", "q1", "q2", "q3", "q4", "q5", "q6", "q7", "q8", "q9", "q10", "q11"}));

  const auto calls = request_processor->calls();
  ASSERT_EQ(calls.size(), 3u);
  std::set<std::string> seen;
  // Twelve pairs with the default size of 5 leave a last batch of 2.
  const std::size_t sizes[] = {5, 5, 2};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Dict& variables = calls[i].prompt_kwargs;
    // Compares the printed key list, which fixes the names of the prompt variables and their order
    // as well.
    EXPECT_EQ(vemo_core::repr(variables.keys()), "['message_pairs', 'user_message']");
    EXPECT_EQ(variables.at("user_message"), Value("q?"));
    const Texts ids = ids_in(batch_text(calls[i]));
    EXPECT_EQ(ids.size(), sizes[i]);
    // `seen` outlives the loop, so a repeated id is caught across batches and not just within one.
    for (const auto& id : ids) EXPECT_TRUE(seen.insert(id).second) << "id used twice: " << id;
  }

  // Another call with the same pairs: new ids again.
  run(processor.process(exchanges(2), "q?"));
  // The last call is the one for the two pairs above; `seen` still holds the twelve ids of the
  // first run.
  for (const auto& id : ids_in(batch_text(request_processor->calls().back()))) EXPECT_FALSE(seen.count(id));

  EXPECT_TRUE(run(processor.process({}, "q?")).empty());
  // Three requests for the twelve pairs, one for the two pairs and none for the empty list.
  EXPECT_EQ(request_processor->call_count(), 4u);  // no request for no pairs
}

TEST(LMBasedChatHistoryProcessorTest, TheModelsAnswerDecidesWhatEachBatchGives) {
  // Each case answers the first of two batches (pairs q0..q2, then q3); the second batch always picks its pair.
  using Answer = std::function<Scripted(const Texts& ids)>;
  const std::string key = "relevant_pair_ids";
  // `warnings` and `errors` default to empty, and both are compared in each case, so a case that
  // names neither also asserts that nothing was logged at those levels.
  struct Case {
    std::string name;
    Answer answer;
    Texts expected;
    Texts warnings{};
    Texts errors{};
  };
  const Case cases[] = {
      {"in the model's order",
       [&](const Texts& ids) {
         // The third id before the first gives q2, q0; q3 follows from the second batch, showing
         // that the model's order holds within a batch but not across batches.
         return Scripted::reply(Dict{{key, List{ids[2], ids[0]}}});
       },
       {"q2", "q0", "q3"}},
      {"an id named twice",
       [&](const Texts& ids) {
         return Scripted::reply(Dict{{key, List{ids[1], ids[1]}}});
       },
       {"q1", "q1", "q3"}},
      {"foreign ids and other kinds dropped",
       [&](const Texts& ids) {
         // Only ids standing as plain texts in the list count. "made-up" is a text but no id of
         // the batch, the second id is hidden in a nested list, and the third counts for its last
         // entry, not for being a key of the mapping: q0 and q2 remain.
         return Scripted::reply(
             Dict{{key, List{"made-up", ids[0], 1, true, Value(), 2.5, List{ids[1]}, Dict{{ids[2], 1}}, ids[2]}}});
       },
       {"q0", "q2", "q3"}},
      {"a list instead of a mapping",
       [&](const Texts& ids) { return Scripted::reply(List{ids[0]}); },
       {"q3"},
       {"Language model output is not a dictionary."}},
      {"a mapping without the key",
       [&](const Texts& ids) {
         // The id itself is valid but stands under another key, so it is not found; the absent key
         // shows up as NoneType in the warning.
         return Scripted::reply(Dict{{"ids", List{ids[0]}}});
       },
       {"q3"},
       {"Expected relevant_pair_ids to be a list, got <class 'NoneType'>."}},
      {"a text under the key",
       [&](const Texts& ids) {
         // A single valid id is not taken for a list of one.
         return Scripted::reply(Dict{{key, ids[0]}});
       },
       {"q3"},
       {"Expected relevant_pair_ids to be a list, got <class 'str'>."}},
      {"a failed request",
       [&](const Texts&) { return Scripted::raise(vemo_core::ConnectionError("model unreachable")); },
       {"q3"},
       {},
       {"Failed to process the chat history using the language model.\nConnectionError: model unreachable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request_processor = std::make_shared<ScriptedLMRequestProcessor>();
    request_processor->set_responder([&](const ProcessArgs& call) {
      const Texts ids = ids_in(batch_text(call));
      // Batch length tells the two requests apart: four pairs at size 3 make batches of 3 and 1.
      // The lone pair is always picked, so the q3 closing each expected list proves that a bad
      // first answer does not stop the second batch.
      if (ids.size() == 1) return Scripted::reply(Dict{{key, List{ids[0]}}});
      return c.answer(ids);
    });
    LMBasedChatHistoryProcessor processor(request_processor, key, 3);
    // The name must match the processor's logger, which is named after its concrete class.
    vemo_testing::LogCapture log("LMBasedChatHistoryProcessor");
    EXPECT_EQ(questions(run(processor.process(exchanges(4), "q?"))), c.expected);
    EXPECT_EQ(request_processor->call_count(), 2u);
    EXPECT_EQ(log.messages(LogLevel::WARNING), c.warnings);
    EXPECT_EQ(log.messages(LogLevel::ERROR), c.errors);
  }
}

TEST(LMBasedChatHistoryProcessorTest, BatchSizesBelowOneAreRefusedBeforeAnyRequest) {
  for (std::int64_t size : {0, -1, -100}) {
    SCOPED_TRACE(size);
    auto request_processor = std::make_shared<ScriptedLMRequestProcessor>();
    LMBasedChatHistoryProcessor processor(request_processor, "relevant_pair_ids", size);
    // With no pairs the batch loop would never run, so the count of 0 shows that the size is
    // checked before it.
    for (int pairs : {0, 3}) {
      EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([&] { run(processor.process(exchanges(pairs), "q")); }),
                "`batch_size` must be at least 1, got " + std::to_string(size) + ".");
    }
    EXPECT_EQ(request_processor->call_count(), 0u);
  }
}

TEST(LMBasedChatHistoryProcessorTest, PairsAreFormattedByPlaceWithTheirTextContentsOnly) {
  auto attachment = vemo_inference::Attachment::from_bytes(vemo_core::Bytes("\x89PNG\r\n\x1a\n"), "a.png");
  // Both messages carry the user role, yet the second is labelled "assistant", because the label
  // follows the place in the pair. Its only content is bytes, so nothing comes after that label,
  // and the attachment in the first message leaves no trace either.
  MessagePair pair{std::make_shared<Message>(MessageRole::USER, List{Value(attachment), "first", "second"}),
                   std::make_shared<Message>(MessageRole::USER, List{vemo_core::Bytes("raw")})};
  EXPECT_EQ(LMBasedChatHistoryProcessor::_format_message_pairs("id-1", pair),
            "<Pair>\nid: id-1\nuser: first\nsecond\nassistant: \n</Pair>");

  // A caller's formatter sees each id with its pair, in batch order; the texts are joined by one empty line.
  auto request_processor = std::make_shared<ScriptedLMRequestProcessor>();
  // An empty mapping selects nothing, which is enough here: the test looks at what the formatter
  // received and what was sent, not at the result.
  request_processor->set_responder([](const ProcessArgs&) { return Scripted::reply(Dict{}); });
  std::vector<std::pair<std::string, std::string>> seen;
  // Size 5 keeps the three pairs in one batch, so the first request holds all of their texts.
  LMBasedChatHistoryProcessor processor(request_processor, "relevant_pair_ids", 5,
                                        [&](const std::string& id, const MessagePair& p) {
                                          seen.emplace_back(id, vemo_core::str(p.first->contents()[0]));
                                          return "[" + vemo_core::str(p.first->contents()[0]) + "]";
                                        });
  run(processor.process(exchanges(3), "q"));
  ASSERT_EQ(seen.size(), 3u);
  // Joining the recorded texts checks the order of the formatter calls in one comparison.
  EXPECT_EQ(seen[0].second + seen[1].second + seen[2].second, "q0q1q2");
  EXPECT_EQ(batch_text(request_processor->calls()[0]), "[q0]\n\n[q1]\n\n[q2]");

  // The formatter's own failure is no model failure: it reaches the caller.
  LMBasedChatHistoryProcessor failing(
      request_processor, "relevant_pair_ids", 5,
      [](const std::string&, const MessagePair&) -> std::string { throw vemo_core::KeyError(Value("contents")); });
  // The quotes are part of the message, since a `KeyError` shows its key in printed form.
  EXPECT_EQ(vemo_testing::message_of<vemo_core::KeyError>([&] { run(failing.process(exchanges(1), "q")); }),
            "'contents'");
}

// What a host can hand over as null: the request processor fails each batch as a failed request would (logged,
// nothing selected, the next batch still tried); a null message is a formatting error and reaches the caller.
TEST(LMBasedChatHistoryProcessorTest, NullCollaboratorsFailAsTheirMissingAttribute) {
  // Three pairs at size 2 make two batches, hence two copies of the failure in the log.
  LMBasedChatHistoryProcessor without_model(nullptr, "relevant_pair_ids", 2);
  vemo_testing::LogCapture log("LMBasedChatHistoryProcessor");
  EXPECT_TRUE(run(without_model.process(exchanges(3), "q")).empty());
  const std::string failure =
      "Failed to process the chat history using the language model.\nAttributeError: 'NoneType' object has no "
      "attribute 'process'";
  EXPECT_EQ(log.messages(LogLevel::ERROR), Texts(2, failure));  // both batches tried

  auto request_processor = std::make_shared<ScriptedLMRequestProcessor>();
  LMBasedChatHistoryProcessor processor(request_processor);
  // One null on each side of the pair, as the format reads both messages and either must raise the
  // same error.
  for (MessagePair pair :
       {MessagePair{nullptr, exchange("q", "a").second}, MessagePair{exchange("q", "a").first, nullptr}}) {
    EXPECT_EQ(vemo_testing::message_of<vemo_core::AttributeError>([&] { run(processor.process({pair}, "q")); }),
              "'NoneType' object has no attribute 'contents'");
  }
  // The batch text is built before anything is sent, so a null message stops the call with no
  // request made.
  EXPECT_EQ(request_processor->call_count(), 0u);
}

}  // namespace
}  // namespace vemo_ruva::chat_history_manager::chat_history_processor
