/*
 * Checks the scripted invokers and the scripted request processor that other tests can build on:
 * the order of replies, raised errors, the fallback once a script is used up, and what the call
 * logs hold. Coroutines are driven to their end by `vemo_testing::run`, so apart from the
 * concurrent test each call finishes before the next statement. Script entries are consumed as
 * calls are made, which makes the order of the statements within a test matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemo_testing/run.hpp"
#include "vemo_core/async.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/testing/scripted_em_invoker.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"
#include "vemo_inference/testing/scripted_request_processor.hpp"

namespace vemo_inference::testing {
namespace {

using std::chrono::milliseconds;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

TEST(ScriptedLMInvoker, AnswersInOrderAndRecordsEachCall) {
  auto schema = vemo_core::RecordType::define("Answer", {{.name = "route", .kind = vemo_core::FieldKind::Str}});
  ScriptedLMInvoker invoker({Scripted::reply("first"), Scripted::raise(vemo_core::ValueError("bad reply")),
                             Scripted::reply(std::make_shared<LMOutput>("third"))});
  EXPECT_EQ(vemo_testing::run(invoker.invoke("one")), Value("first"));
  // Set between the first and second call, so the log must show null for call one and this schema
  // for call two.
  invoker.set_response_schema(schema);
  EXPECT_THROW(vemo_testing::run(invoker.invoke("two")), vemo_core::ValueError);
  EXPECT_TRUE(
      vemo_testing::run(invoker.invoke(Messages{Message::system("s"), Message::user(List{"three"})})).is<LMOutput>());
  // The three entries are used up. The number in the message counts logged calls, including the
  // one that raised, hence 4.
  try {
    vemo_testing::run(invoker.invoke("four"));
    FAIL();
  } catch (const vemo_core::AssertionError& e) {
    EXPECT_STREQ(e.what(), "ScriptedLMInvoker has no reply for call 4");
  }

  const auto calls = invoker.calls();
  // Both failing calls are logged too: the scripted error and the one without a reply.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].text(), "one");
  EXPECT_EQ(calls[0].response_schema, nullptr);
  EXPECT_EQ(calls[1].response_schema, schema);
  EXPECT_EQ(calls[2].text(MessageRole::SYSTEM), "s");
  EXPECT_EQ(calls[2].text(), "three");
}

TEST(ScriptedLMInvoker, RefusesAResponseSchemaWhenToldTo) {
  auto schema = vemo_core::RecordType::define("Answer", {});
  ScriptedLMInvoker invoker({}, /*structured_output=*/false);
  EXPECT_THROW(invoker.set_response_schema(schema), vemo_core::NotImplementedError);
  // The refusal comes before the base class is reached, so no schema is in force although the
  // request was logged.
  EXPECT_EQ(invoker.response_schema(), nullptr);
  EXPECT_EQ(invoker.schema_requests(), std::vector<vemo_core::RecordTypePtr>{schema});
}

// Starts three calls together and notes in `finished` the order in which they end. Both references
// must outlive the tasks, which holds because `gather` is awaited before this returns.
Task<std::vector<Value>> invoke_three(ScriptedLMInvoker& invoker, std::vector<std::string>& finished) {
  std::vector<Task<Value>> tasks;
  for (const char* prompt : {"a", "b", "c"}) {
    // The lambda captures nothing and takes all it needs as parameters: a coroutine keeps its
    // parameters in its frame, whereas captures would live in the temporary closure, gone once the
    // task is stored.
    tasks.push_back([](ScriptedLMInvoker& inv, std::string p, std::vector<std::string>& done) -> Task<Value> {
      Value v = co_await inv.invoke(p);
      done.push_back(p);
      co_return v;
    }(invoker, prompt, finished));
  }
  co_return co_await vemo_core::gather(std::move(tasks));
}

// Replies are assigned when a call begins and delayed afterwards, so "a" gets "A" even though it
// ends last.
TEST(ScriptedLMInvoker, DelaysLetConcurrentCallsFinishInAnyOrder) {
  ScriptedLMInvoker invoker({Scripted::reply("A", milliseconds(60)), Scripted::reply("B", milliseconds(30)),
                             Scripted::reply("C", milliseconds(1))});
  std::vector<std::string> finished;
  const std::vector<Value> replies = vemo_testing::run(invoke_three(invoker, finished));
  // `gather` returns results in the order of the tasks, whatever order they finish in.
  EXPECT_EQ(replies, (std::vector<Value>{"A", "B", "C"}));
  // The reverse of the starting order, from delays of 60, 30 and 1 ms.
  EXPECT_EQ(finished, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(ScriptedLMInvoker, AResponderAnswersWhatTheScriptLeavesOpen) {
  ScriptedLMInvoker invoker({Scripted::reply("scripted")});
  // Calling `call_count()` here locks the invoker's mutex, which would deadlock if the responder
  // ran with it held.
  invoker.set_responder([&invoker](const LMCall& call) {
    return Scripted::reply(call.text() + " #" + std::to_string(invoker.call_count()));
  });
  EXPECT_EQ(vemo_testing::run(invoker.invoke("x")), Value("scripted"));
  // The call is logged before the responder runs, so the second call already counts itself: "#2".
  EXPECT_EQ(vemo_testing::run(invoker.invoke("echo")), Value("echo #2"));
}

TEST(ScriptedLMRequestProcessor, AnswersAnyShapeAndRecordsBothCallForms) {
  auto builder = std::make_shared<PromptBuilder>("", "{query} {context}");
  ScriptedLMRequestProcessor processor({Scripted::reply(List{"not", "a", "mapping"}), Scripted::reply(Dict{})},
                                       builder);
  EXPECT_EQ(processor.prompt_builder(), builder);
  EXPECT_EQ(processor.lm_invoker(), nullptr);

  Dict variables{{"query", "q"}};
  EXPECT_EQ(vemo_core::repr(vemo_testing::run(processor.process(variables))), "['not', 'a', 'mapping']");
  // Alters the caller's dict after the call; the record must still read 'q', which is what the
  // deep copy is for.
  variables.set("query", "changed afterwards");
  ProcessArgs named;
  named.prompt_kwargs = Dict{{"number_of_captions", 3}};
  named.user_multimodal_contents = List{"no_image_filename", vemo_core::Bytes("img")};
  vemo_testing::run(processor.process(std::move(named)));

  const auto calls = processor.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(vemo_core::repr(calls[0].prompt_kwargs), "{'query': 'q'}");
  EXPECT_FALSE(calls[0].user_multimodal_contents.has_value());
  EXPECT_EQ(vemo_core::repr(*calls[1].user_multimodal_contents), "['no_image_filename', b'img']");
  // Both entries are used up and no responder is set, so a third call has no answer.
  EXPECT_THROW(vemo_testing::run(processor.process(Dict())), vemo_core::AssertionError);
}

TEST(ScriptedEMInvoker, LooksVectorsUpAndLogsEachCall) {
  ScriptedEMInvoker invoker({{"billing", {1.0, 0.0}}, {"refund", {0.8, 0.2}}, {vemo_core::Bytes("img"), {0.0, 1.0}}});
  EXPECT_EQ(vemo_testing::run(invoker.invoke(Value("billing"))), (Embedding{1.0, 0.0}));
  EXPECT_EQ(vemo_testing::run(invoker.invoke(List{"refund", vemo_core::Bytes("img")})),
            (std::vector<Embedding>{{0.8, 0.2}, {0.0, 1.0}}));
  EXPECT_THROW(vemo_testing::run(invoker.invoke(Value("unknown"))), vemo_core::KeyError);
  // The kinds are checked before the invoker sees the call.
  EXPECT_THROW(vemo_testing::run(invoker.invoke(Value(3))), vemo_core::TypeError);
  // One item of a wrong kind rejects the whole list, even though "billing" has a vector.
  EXPECT_THROW(vemo_testing::run(invoker.invoke(List{"billing", Value()})), vemo_core::TypeError);

  const auto calls = invoker.calls();
  // Five calls were made but three logged: the two of a wrong kind never arrived, while "unknown"
  // was logged although its lookup failed.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], Value("billing"));
  EXPECT_EQ(vemo_core::repr(calls[1]), "['refund', b'img']");
  EXPECT_EQ(calls[2], Value("unknown"));
}

TEST(ScriptedEMInvoker, ScriptedAnswersComeFirstWhateverTheirShape) {
  ScriptedEMInvoker invoker({{"a", {1.0}}});
  invoker.push(ScriptedEmbeddings::reply({{0.5}}));  // one vector for two texts: the caller must notice
  invoker.push(ScriptedEmbeddings::raise(vemo_core::ConnectionError("down")));
  // The single scripted vector comes back as it is, neither padded to two nor replaced by the
  // table's entry for "a".
  EXPECT_EQ(vemo_testing::run(invoker.invoke(List{"a", "a"})).size(), 1u);
  EXPECT_THROW(vemo_testing::run(invoker.invoke(Value("a"))), vemo_core::ConnectionError);
  // With both pushed answers used up, the lookup table answers again.
  EXPECT_EQ(vemo_testing::run(invoker.invoke(Value("a"))), (Embedding{1.0}));
}

}  // namespace
}  // namespace vemo_inference::testing
