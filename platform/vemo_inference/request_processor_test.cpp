/*
 * Runs prompts through a request processor with a scripted invoker, so that both ends can be
 * checked: the messages sent to the model and the value handed back. Keyword arguments fill the
 * templates, further contents follow the user text, and a text reply goes through the JSON parser
 * if there is one. Scripted replies are used up in order, one for an invocation, so a script must
 * follow the order of the calls in its test. The UsesLM tests then build a small class from the
 * same three parts and check which names are passed on or refused.
 */
#include "vemo_inference/request_processor.hpp"

#include <gtest/gtest.h>

#include "vemo_testing/errors.hpp"

#include "vemo_testing/run.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/testing/scripted_lm_invoker.hpp"

namespace vemo_inference {
namespace {

using testing::Scripted;
using testing::ScriptedLMInvoker;
using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Value;

using vemo_testing::message_of;

// The test keeps its own pointer to the invoker that the processor uses, to read the recorded
// calls after a run.
struct Pipeline {
  std::shared_ptr<ScriptedLMInvoker> invoker;
  std::shared_ptr<LMRequestProcessor> processor;
};

// Calls through this pipeline need a "text" argument for the {text} placeholder. Without a parser
// the processor is given a null pointer and hands reply text back as it came.
Pipeline pipeline(std::vector<Scripted> script, bool with_parser = true) {
  auto invoker = std::make_shared<ScriptedLMInvoker>(std::move(script));
  auto builder = std::make_shared<PromptBuilder>("Classify.", "Text: {text}");
  auto parser = with_parser ? std::make_shared<JSONOutputParser>() : nullptr;
  return {invoker, std::make_shared<LMRequestProcessor>(builder, invoker, parser)};
}

TEST(LMRequestProcessor, FormatsInvokesAndParses) {
  Pipeline p = pipeline({Scripted::reply("```json\n{\"route\": \"billing\"}\n```")});
  const Value reply = vemo_testing::run(p.processor->process(Dict{{"text", "my invoice"}}));
  // The form of repr shows that a dict came back: an unparsed reply would still carry its code
  // fence.
  EXPECT_EQ(vemo_core::repr(reply), "{'route': 'billing'}");

  const auto calls = p.invoker->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text(MessageRole::SYSTEM), "Classify.");
  EXPECT_EQ(calls[0].text(), "Text: my invoice");
  EXPECT_TRUE(calls[0].media().empty());
}

TEST(LMRequestProcessor, AppendsContentsToTheUserMessageInBothCallForms) {
  Pipeline p = pipeline({Scripted::reply("{}"), Scripted::reply("{}")});
  // The eight signature bytes are enough for the attachment to be recognised as image/png, with no
  // picture data after them.
  auto image = Attachment::from_bytes(Bytes("\x89PNG\r\n\x1a\n"));
  vemo_testing::run(p.processor->process(Dict{{"text", "a"}}, List{Value(image)}));
  // The struct form can also carry an event emitter. The first call gives none, and the invoker
  // must then see None.
  ProcessArgs named;
  named.prompt_kwargs = Dict{{"text", "b"}};
  named.user_multimodal_contents = List{"photo.png", Bytes("jpeg bytes")};
  named.event_emitter = "emitter";
  vemo_testing::run(p.processor->process(std::move(named)));

  const auto calls = p.invoker->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The filled-in template comes first, then the contents in the order given. A file name stays a
  // string and raw bytes stay bytes; neither becomes an attachment.
  EXPECT_EQ(vemo_core::repr(calls[0].messages.back()->contents()),
            "['Text: a', Attachment(size=8, mime_type='image/png')]");
  EXPECT_EQ(vemo_core::repr(calls[1].messages.back()->contents()), "['Text: b', 'photo.png', b'jpeg bytes']");
  EXPECT_EQ(calls[1].event_emitter, Value("emitter"));
  EXPECT_TRUE(calls[0].event_emitter.is_none());
}

TEST(LMRequestProcessor, AnEmptyUserTemplateLeavesTheContentsAlone) {
  auto invoker = std::make_shared<ScriptedLMInvoker>(std::vector{Scripted::reply("{}")});
  LMRequestProcessor processor(std::make_shared<PromptBuilder>("Describe the image.", ""), invoker,
                               std::make_shared<JSONOutputParser>());
  vemo_testing::run(processor.process(Dict(), List{Bytes("GIF89a")}));
  // A list of one item: an empty text put in front of the bytes would show up here as ''.
  EXPECT_EQ(vemo_core::repr(invoker->calls()[0].messages.back()->contents()), "[b'GIF89a']");
}

TEST(LMRequestProcessor, GivesStructuredOutputAsItIsAndParsesTheRest) {
  // The text is not JSON: if it reached the parser, the call would fail with JSONDecodeError
  // instead of returning.
  auto structured = std::make_shared<LMOutput>("ignored", Dict{{"route", "a"}});
  Pipeline p = pipeline({Scripted::reply(structured), Scripted::reply(std::make_shared<LMOutput>("[1, 2]")),
                         Scripted::reply(List{"odd", "shape"})});
  EXPECT_TRUE(same_object(vemo_testing::run(p.processor->process(Dict{{"text", "x"}})), Value(structured)));
  EXPECT_EQ(vemo_core::repr(vemo_testing::run(p.processor->process(Dict{{"text", "x"}}))), "[1, 2]");
  // What is neither an LMOutput nor a text is not the parser's business.
  EXPECT_EQ(vemo_core::repr(vemo_testing::run(p.processor->process(Dict{{"text", "x"}}))), "['odd', 'shape']");

  Pipeline raw = pipeline({Scripted::reply("plain words")}, /*with_parser=*/false);
  EXPECT_EQ(vemo_testing::run(raw.processor->process(Dict{{"text", "x"}})), Value("plain words"));
}

TEST(LMRequestProcessor, FailuresPropagate) {
  // Two script entries serve four calls, because the last two fail while the prompt is being
  // formatted.
  Pipeline p = pipeline({Scripted::reply("not json"), Scripted::raise(vemo_core::ConnectionError("down"))});
  EXPECT_THROW(vemo_testing::run(p.processor->process(Dict{{"text", "x"}})), vemo_core::JSONDecodeError);
  EXPECT_THROW(vemo_testing::run(p.processor->process(Dict{{"text", "x"}})), vemo_core::ConnectionError);
  EXPECT_THROW(vemo_testing::run(p.processor->process(Dict{{"other", "x"}})), vemo_core::KeyError);
  // The key is the integer 1, not a string, which is reported as a TypeError rather than as a
  // missing "text".
  EXPECT_THROW(vemo_testing::run(p.processor->process(Dict{{1, "x"}})), vemo_core::TypeError);
  EXPECT_EQ(p.invoker->call_count(), 2u);  // the prompt failures never reached the invoker

  EXPECT_THROW(LMRequestProcessor(nullptr, p.invoker), vemo_core::ValueError);
}

// A small LM-based class, built the way UsesLM builds the library's LM-based components.
class Labeller : public vemo_core::Object, public UsesLM<Labeller> {
 public:
  Labeller(LMRequestProcessorPtr processor, std::string key, std::int64_t batch_size)
      : processor(std::move(processor)), key(std::move(key)), batch_size(batch_size) {}

  // UsesLM passes the processor it has built as "lm_request_processor", together with the
  // arguments that are not one of the three parts.
  static std::shared_ptr<Labeller> from_kwargs(const Kwargs& kwargs) {
    NamedArgs args(kwargs, "Labeller");
    auto processor = args.object<LMRequestProcessor>("lm_request_processor");
    std::string key = args.text("lm_output_key", "label");
    const std::int64_t batch_size = args.integer("batch_size", 5);
    // Has to follow the reads above: a name not yet read by then would be refused as unexpected.
    args.finish();
    if (batch_size < 0) throw vemo_core::ValueError("batch_size must not be negative");
    return std::make_shared<Labeller>(std::move(processor), std::move(key), batch_size);
  }

  LMRequestProcessorPtr processor;
  std::string key;
  std::int64_t batch_size;
};

TEST(UsesLM, BuildsTheClassAroundARequestProcessorOfTheThreeParts) {
  auto builder = std::make_shared<PromptBuilder>("", "{text}");
  // No script is needed, as building the class does not invoke the model.
  auto invoker = std::make_shared<ScriptedLMInvoker>();
  auto parser = std::make_shared<JSONOutputParser>();
  auto labeller = Labeller::from_lm_components(builder, invoker, parser, Kwargs{{"batch_size", 2}});
  // Pointers are compared: the processor must share the given parts, not hold copies.
  EXPECT_EQ(labeller->processor->prompt_builder(), builder);
  EXPECT_EQ(labeller->processor->lm_invoker(), invoker);
  EXPECT_EQ(labeller->processor->output_parser(), parser);
  EXPECT_EQ(labeller->key, "label");
  EXPECT_EQ(labeller->batch_size, 2);

  // The three parts by name, as a preset's mapping gives them.
  auto from_mapping = Labeller::from_lm_components(Kwargs{{"prompt_builder", Value(builder)},
                                                          {"lm_invoker", Value(invoker)},
                                                          {"output_parser", Value(parser)},
                                                          {"lm_output_key", "tag"}});
  EXPECT_EQ(from_mapping->key, "tag");
  EXPECT_EQ(from_mapping->processor->lm_invoker(), invoker);
}

TEST(UsesLM, RefusesNamesGivenTwiceUnknownOrOfTheWrongKind) {
  auto builder = std::make_shared<PromptBuilder>("", "{text}");
  auto invoker = std::make_shared<ScriptedLMInvoker>();
  auto parser = std::make_shared<JSONOutputParser>();
  struct Case {
    Kwargs further;
    std::string message;
  };
  // Passing None is not the same as leaving a name out: "lm_request_processor" counts as given
  // twice even with None, and "lm_output_key" does not fall back to "label".
  const Case cases[] = {
      {Kwargs{{"lm_request_processor", Value()}},
       "Labeller() got multiple values for keyword argument 'lm_request_processor'"},
      {Kwargs{{"colour", "red"}}, "Labeller() got an unexpected keyword argument 'colour'"},
      {Kwargs{{"batch_size", "5"}}, "Labeller() argument 'batch_size' must be int, not str"},
      {Kwargs{{"lm_output_key", Value()}}, "Labeller() argument 'lm_output_key' must be str, not NoneType"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        message_of<vemo_core::TypeError>([&] { Labeller::from_lm_components(builder, invoker, parser, c.further); }),
        c.message);
  }
  // -1 is a proper int, so it passes the type check and fails in the range check of from_kwargs,
  // hence ValueError.
  EXPECT_THROW(Labeller::from_lm_components(builder, invoker, parser, Kwargs{{"batch_size", -1}}),
               vemo_core::ValueError);
  // Errors about the three parts name from_lm_components, not Labeller, since they are found
  // before the class is built.
  EXPECT_EQ(message_of<vemo_core::TypeError>([&] {
              Labeller::from_lm_components(Kwargs{{"prompt_builder", Value(builder)}, {"lm_invoker", "gemini"}});
            }),
            "from_lm_components() argument 'lm_invoker' must be BaseLMInvoker, not str");
  EXPECT_EQ(message_of<vemo_core::TypeError>([&] {
              Labeller::from_lm_components(Kwargs{{"lm_invoker", Value(invoker)}});
            }),
            "from_lm_components() missing required argument: 'prompt_builder'");
}

}  // namespace
}  // namespace vemo_inference
