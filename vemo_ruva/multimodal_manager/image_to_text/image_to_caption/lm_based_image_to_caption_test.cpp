#include "vemo_ruva/multimodal_manager/image_to_text/image_to_caption/lm_based_image_to_caption.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/error.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vemo_image/image.hpp"
#include "vemo_testing/errors.hpp"
#include "vemo_testing/log_capture.hpp"
#include "vemo_testing/run.hpp"
#include "vemo_testing/scoped_env.hpp"
#include "vemo_testing/scripted_http_service.hpp"
#include "vemo_testing/warning_capture.hpp"
#include "vemo_core/base64.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_inference/testing/scripted_request_processor.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_caption.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/image_to_caption/preset_image_to_caption.hpp"
#include "vemo_ruva/multimodal_manager/image_to_text/schema/caption.hpp"

namespace {

namespace caption = vemo_ruva::multimodal_manager::image_to_text::image_to_caption;
using caption::LMBasedImageToCaption;
using vemo_core::Bytes;
using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::LogLevel;
using vemo_core::RecordPtr;
using vemo_core::Value;
using vemo_inference::PromptBuilder;
using vemo_inference::testing::Scripted;
using vemo_inference::testing::ScriptedLMRequestProcessor;
using vemo_ruva::multimodal_manager::image_to_text::schema::Caption;

constexpr const char* LOGGER = "LMBasedImageToCaption";

// A 2x2 red square, written as PNG here.
const std::string& png() {
  static const std::string bytes = vemo_image::encode_image(vemo_image::Image{
      .width = 2, .height = 2, .channels = 3, .pixels = std::string("\xff\0\0\xff\0\0\xff\0\0\xff\0\0", 12)});
  return bytes;
}

std::shared_ptr<PromptBuilder> builder(std::string system_template, std::string user_template = "") {
  return std::make_shared<PromptBuilder>(std::move(system_template), std::move(user_template));
}

Value reply_with(List captions) { return Value(Dict{{Value("captions"), Value(std::move(captions))}}); }

struct Captioner {
  explicit Captioner(std::vector<Scripted> script,
                     vemo_inference::PromptBuilderPtr prompt = caption::create_default_prompt_builder())
      : processor(std::make_shared<ScriptedLMRequestProcessor>(std::move(script), std::move(prompt))),
        component(processor) {}

  std::vector<std::string> captions(std::string filename = "cat.png", Kwargs named = Kwargs(),
                                    Kwargs caption_fields = Kwargs()) {
    return vemo_testing::run(
        component._get_captions(png(), std::move(filename), Caption::create(caption_fields), std::move(named)));
  }

  std::shared_ptr<ScriptedLMRequestProcessor> processor;
  LMBasedImageToCaption component;
};

Value contents_of(const vemo_inference::ProcessArgs& call) {
  return call.user_multimodal_contents ? Value(*call.user_multimodal_contents) : Value();
}

std::vector<std::string> keys_of(const Dict& dict) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict) keys.push_back(key.as_str());
  return keys;
}

TEST(LMBasedImageToCaptionTest, FromPresetHoldsThePresetsParts) {
  vemo_testing::ScopedEnv env;
  env.set("ANTHROPIC_API_KEY", "sk-ant-preset");
  const auto captioner = LMBasedImageToCaption::from_preset();
  const auto& processor = captioner->lm_request_processor();
  EXPECT_EQ(processor->prompt_builder()->system_template(), caption::DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(std::dynamic_pointer_cast<vemo_inference::AnthropicLMInvoker>(processor->lm_invoker())->model_name(),
            "claude-3-7-sonnet-20250219");
  EXPECT_NE(std::dynamic_pointer_cast<vemo_inference::JSONOutputParser>(processor->output_parser()), nullptr);

  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([] { LMBasedImageToCaption::from_preset("other"); }),
            "Invalid preset name: other");
  env.set("ANTHROPIC_API_KEY", "");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::ValueError>([] { LMBasedImageToCaption::from_preset(); }),
            "Error: ANTHROPIC_API_KEY environment variable is required");
  env.set("ANTHROPIC_API_KEY", "sk-ant-preset");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([] {
              LMBasedImageToCaption::from_preset("default", Kwargs{{"colour", Value("red")}});
            }),
            "LMBasedImageToCaption() got an unexpected keyword argument 'colour'");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([] {
              LMBasedImageToCaption::from_preset("default", Kwargs{{"lm_request_processor", Value()}});
            }),
            "LMBasedImageToCaption() got multiple values for keyword argument 'lm_request_processor'");
  EXPECT_EQ(vemo_testing::message_of<vemo_core::TypeError>([] { LMBasedImageToCaption::from_kwargs(Kwargs{}); }),
            "LMBasedImageToCaption() missing required argument: 'lm_request_processor'");
}

TEST(LMBasedImageToCaptionTest, ConstructionIsDeprecatedAndLogsUnderItsClass) {
  vemo_core::reset_deprecation_notices();
  vemo_testing::WarningCapture warnings;
  Captioner captioner({Scripted::reply(reply_with(List{"one"}))});
  const std::vector<std::string> notices = warnings.messages("DeprecationWarning");
  ASSERT_EQ(notices.size(), 3U);
  EXPECT_NE(std::find(notices.begin(), notices.end(),
                      "LMBasedImageToCaption is deprecated as of 0.8 and will be removed in 0.9. " +
                          std::string(vemo_ruva::multimodal_manager::image_to_text::IMAGE_DEPRECATION_MESSAGE)),
            notices.end());
  EXPECT_EQ(captioner.component.logger()->name(), LOGGER);
}

// The whole road from `run`: the pipeline's request reaches the model as prompt variables, the image as
// multimodal contents, and the captions come back cleaned and joined.
TEST(LMBasedImageToCaptionTest, RunSendsTheCaptionRequestAndTheImage) {
  Captioner captioner({Scripted::reply(reply_with(List{" A red square ", "A red square", "A tiny picture"}))});
  const Value result = vemo_testing::run(captioner.component.run(Kwargs{{"image_source", Value(Bytes(png()))},
                                                                        {"number_of_captions", Value(2)},
                                                                        {"domain_knowledge", Value("colours")},
                                                                        {"event_emitter", Value("emitter")}}));
  const auto record = result.as<vemo_core::Record>();
  EXPECT_EQ(record->get("text"), Value("A red square\nA tiny picture"));

  const auto calls = captioner.processor->calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(keys_of(calls[0].prompt_kwargs),
            (std::vector<std::string>{"filename", "image_one_liner", "image_description", "domain_knowledge",
                                      "number_of_captions", "image_metadata"}));
  EXPECT_EQ(calls[0].prompt_kwargs.at(Value("filename")), Value("Not given"));
  EXPECT_EQ(calls[0].prompt_kwargs.at(Value("image_one_liner")), Value("Not given"));
  EXPECT_EQ(calls[0].prompt_kwargs.at(Value("domain_knowledge")), Value("colours"));
  EXPECT_TRUE(calls[0].prompt_kwargs.at(Value("number_of_captions")).is_int());
  EXPECT_EQ(calls[0].prompt_kwargs.at(Value("number_of_captions")), Value(2));
  EXPECT_EQ(calls[0].prompt_kwargs.at(Value("image_metadata")), Value(Dict()));
  EXPECT_EQ(contents_of(calls[0]), Value(List{"Not given", Bytes(png())}));
  EXPECT_EQ(calls[0].event_emitter, Value("emitter"));
}

TEST(LMBasedImageToCaptionTest, SendsOnlyTheVariablesThePromptNames) {
  struct Case {
    std::string system_template;
    std::string filename;
    std::vector<std::string> keys;
    std::string sent_name;
  };
  const Case cases[] = {
      {"Write {number_of_captions}.", "cat.png", {"number_of_captions"}, "cat.png"},
      {"No placeholders at all.", "", {}, "no_image_filename"},
      {"{filename}", "", {"filename"}, "no_image_filename"},
      {"{filename}", "Not given", {"filename"}, "Not given"},
      {"{filename}", " cat.png", {"filename"}, " cat.png"},
  };
  for (const Case& c : cases) {
    Captioner captioner({Scripted::reply(reply_with(List{"a", "b", "c", "d", "e"}))}, builder(c.system_template));
    EXPECT_EQ(captioner.captions(c.filename).size(), 5U);
    const auto calls = captioner.processor->calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(keys_of(calls[0].prompt_kwargs), c.keys) << c.system_template;
    if (!c.keys.empty() && c.keys[0] == "filename") {
      EXPECT_EQ(calls[0].prompt_kwargs.at(Value("filename")), Value(c.sent_name));
    }
    EXPECT_EQ(contents_of(calls[0]), Value(List{Value(c.sent_name), Value(Bytes(png()))}));
    EXPECT_TRUE(calls[0].event_emitter.is_none());
  }
}

TEST(LMBasedImageToCaptionTest, ReturnsTheRepliesCaptionsWithAWarningWhenTooFew) {
  struct Case {
    List captions;
    std::int64_t requested;
    std::vector<std::string> expected;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {List{"one", "two"}, 5, {"one", "two"}, {"Generated 2 captions, but expected 5"}},
      {List{"1", "2", "3", "4", "5", "6", "7"}, 5, {"1", "2", "3", "4", "5", "6", "7"}, {}},
      {List{" one ", "", "one"}, 3, {" one ", "", "one"}, {}},  // the pipeline cleans, not this step
      {List{}, 0, {}, {}},
      {List{}, -3, {}, {}},
  };
  for (const Case& c : cases) {
    Captioner captioner({Scripted::reply(reply_with(c.captions))});
    vemo_testing::LogCapture log(LOGGER);
    EXPECT_EQ(captioner.captions("cat.png", Kwargs(), Kwargs{{"number_of_captions", Value(c.requested)}}), c.expected);
    EXPECT_EQ(log.messages(LogLevel::WARNING), c.warnings);
    EXPECT_TRUE(log.messages(LogLevel::ERROR).empty());
  }
}

TEST(LMBasedImageToCaptionTest, AnyFailureIsOneErrorLineAndNoCaptions) {
  struct Case {
    const char* name;
    Scripted scripted;
    std::string error;
  };
  const Case cases[] = {
      {"no captions key", Scripted::reply(Value(Dict{{Value("caption"), Value(List{"a"})}})),
       "Failed to generate captions: 'captions'"},
      {"failed call", Scripted::raise(vemo_core::ConnectionError("the model is unreachable")),
       "Failed to generate captions: the model is unreachable"},
      {"null captions", Scripted::reply(Value(Dict{{Value("captions"), Value()}})),
       "Failed to generate captions: object of type 'NoneType' has no len()"},
      {"a text reply", Scripted::reply(Value("A cat")),
       "Failed to generate captions: 'str' object is not subscriptable"},
      {"captions as one text", Scripted::reply(Value(Dict{{Value("captions"), Value("A cat on a mat")}})),
       "Failed to generate captions: The captions must be a list of str, not str"},
      {"a caption that is no text", Scripted::reply(reply_with(List{"A cat", 3, "A mat", "4", "5"})),
       "Failed to generate captions: The captions must be a list of str, not a list holding int"},
  };
  for (const Case& c : cases) {
    Captioner captioner({c.scripted});
    vemo_testing::LogCapture log(LOGGER);
    EXPECT_TRUE(captioner.captions().empty()) << c.name;
    EXPECT_EQ(log.messages(LogLevel::ERROR), std::vector<std::string>{c.error}) << c.name;
  }

  // A processor without a prompt builder fails before anything is sent.
  auto bare = std::make_shared<ScriptedLMRequestProcessor>(std::vector<Scripted>{});
  LMBasedImageToCaption without_prompt(bare);
  vemo_testing::LogCapture log(LOGGER);
  EXPECT_TRUE(vemo_testing::run(without_prompt._get_captions(png(), "cat.png", Caption::create(), Kwargs())).empty());
  EXPECT_EQ(
      log.messages(LogLevel::ERROR),
      std::vector<std::string>{"Failed to generate captions: 'NoneType' object has no attribute 'prompt_key_set'"});
  EXPECT_EQ(bare->call_count(), 0U);
}

TEST(LMBasedImageToCaptionTest, LetsACancellationThrough) {
  Captioner captioner({Scripted::raise(std::system_error(asio::error::operation_aborted))});
  vemo_testing::LogCapture log(LOGGER);
  EXPECT_THROW(captioner.captions(), std::system_error);
  EXPECT_TRUE(log.messages(LogLevel::ERROR).empty());
}

// Through a real Claude client against a local stand-in of the Messages API: the image goes inline as PNG, and the
// key stays out of the error line when the service refuses it.
TEST(LMBasedImageToCaptionTest, CaptionsThroughClaudeWithoutShowingTheKey) {
  constexpr const char* KEY = "sk-ant-do-not-show";
  vemo_testing::ScriptedHttpService service(
      {vemo_testing::HttpAnswer::json(
           R"({"id": "msg_01", "type": "message", "role": "assistant", "model": "claude-3-7-sonnet-20250219", )"
           R"("content": [{"type": "text", "text": "{\"captions\": [\"A red square\", \"A tiny image\"]}"}], )"
           R"("stop_reason": "end_turn", "usage": {"input_tokens": 10, "output_tokens": 3}})"),
       vemo_testing::HttpAnswer::json(
           std::string(R"({"type": "error", "error": {"type": "authentication_error", "message": "invalid key )") +
               KEY + R"("}})",
           401)});
  vemo_inference::EndpointSettings endpoint;
  endpoint.base_url = service.base_url();
  auto claude = std::make_shared<vemo_inference::AnthropicLMInvoker>("claude-3-7-sonnet-20250219", KEY,
                                                                     vemo_core::RetryConfig(0), endpoint);
  const auto captioner = LMBasedImageToCaption::from_lm_components(
      caption::create_default_prompt_builder(), claude, std::make_shared<vemo_inference::JSONOutputParser>());

  const Value result = vemo_testing::run(captioner->run(Kwargs{{"image_source", Value(Bytes(png()))}}));
  EXPECT_EQ(result.as<vemo_core::Record>()->get("text"), Value("A red square\nA tiny image"));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_NE(requests[0].body.find("Task: Create exactly 5 concise"), std::string::npos);
  EXPECT_NE(requests[0].body.find(R"(- Filename: Not given\n)"), std::string::npos);
  EXPECT_NE(requests[0].body.find(R"({"type": "text", "text": "Not given"}, {"type": "image", "source": )"
                                  R"({"type": "base64", "media_type": "image/png", "data": ")" +
                                  vemo_core::base64_encode(png())),
            std::string::npos);

  vemo_testing::LogCapture log(LOGGER);
  const Value refused = vemo_testing::run(captioner->run(Kwargs{{"image_source", Value(Bytes(png()))}}));
  EXPECT_EQ(refused.as<vemo_core::Record>()->get("text"), Value(""));
  const auto errors = log.messages(LogLevel::ERROR);
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].rfind("Failed to generate captions: Anthropic API answered 401 Unauthorized", 0), 0U)
      << errors[0];
  for (const std::string& line : log.messages()) EXPECT_EQ(line.find(KEY), std::string::npos) << line;
}

}  // namespace
