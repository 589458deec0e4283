#include "vemo_inference/anthropic_lm_invoker.hpp"

#include <gtest/gtest.h>

#include "vemo_testing/run.hpp"
#include "vemo_testing/scripted_http_service.hpp"
#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_inference {
namespace {

using namespace std::chrono_literals;
using vemo_core::Bytes;
using vemo_core::List;
using vemo_core::Value;
using vemo_testing::HttpAnswer;
using vemo_testing::ScriptedHttpService;

constexpr const char* KEY = "sk-ant-test-key";


HttpAnswer message_reply(const std::string& text) {
  return HttpAnswer::json(
      R"({"id": "msg_01", "type": "message", "role": "assistant", "model": "claude-3-7-sonnet-20250219", )"
      R"("content": [{"type": "text", "text": ")" +
      text + R"("}], "stop_reason": "end_turn", "usage": {"input_tokens": 10, "output_tokens": 3}})");
}

AnthropicLMInvoker invoker_for(const ScriptedHttpService& service, int max_retries = 0) {
  EndpointSettings endpoint;
  endpoint.base_url = service.base_url();
  endpoint.first_backoff = 1ms;
  endpoint.max_backoff = 2ms;
  return AnthropicLMInvoker("claude-3-7-sonnet-20250219", KEY, vemo_core::RetryConfig(max_retries),
                            std::move(endpoint));
}

TEST(AnthropicLMInvoker, SendsTheDocumentedRequest) {
  ScriptedHttpService service({message_reply("[\\\"a caption\\\"]")});
  AnthropicLMInvoker invoker = invoker_for(service);
  const std::string png("\x89PNG\r\n\x1a\n-image");
  Messages messages{Message::system("Caption images."), Message::system("Answer in JSON."),
                    Message::user(List{"photo.png", Bytes(png), Value(Attachment::from_url("https://x.test/doc.pdf")),
                                       Value(Attachment::from_bytes(Bytes("notes"), "notes.txt"))})};
  const Value reply = vemo_testing::run(invoker.invoke(std::move(messages)));
  EXPECT_EQ(reply.as<LMOutput>()->text, "[\"a caption\"]");

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/messages");
  EXPECT_EQ(requests[0].header("x-api-key"), KEY);
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"model": "claude-3-7-sonnet-20250219", "max_tokens": 4096, )"
            R"("system": "Caption images.\n\nAnswer in JSON.", "messages": [{"role": "user", "content": [)"
            R"({"type": "text", "text": "photo.png"}, )"
            R"({"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": ")" +
                vemo_core::base64_encode(png) +
                R"("}}, )"
                R"({"type": "document", "source": {"type": "url", "url": "https://x.test/doc.pdf"}}, )"
                R"({"type": "document", "source": {"type": "text", "media_type": "text/plain", "data": "notes"}}]}]})");
}

TEST(AnthropicLMInvoker, OffersNoStructuredOutput) {
  AnthropicLMInvoker invoker("claude-3-7-sonnet-20250219", KEY);
  try {
    invoker.set_response_schema(vemo_core::RecordType::define("Captions", {}));
    FAIL();
  } catch (const vemo_core::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "AnthropicLMInvoker cannot give structured output");
  }
  EXPECT_EQ(invoker.response_schema(), nullptr);
  invoker.set_response_schema(nullptr);  // asking for text is fine
  EXPECT_EQ(invoker.repr(), "AnthropicLMInvoker(model_name='claude-3-7-sonnet-20250219')");
}

TEST(AnthropicLMInvoker, ReportsTheServiceAndRetriesOverload) {
  ScriptedHttpService overloaded(
      {HttpAnswer::json(R"({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})", 529),
       message_reply("fine")});
  AnthropicLMInvoker retrying = invoker_for(overloaded, /*max_retries=*/1);
  EXPECT_EQ(vemo_testing::run(retrying.invoke("hi")).as<LMOutput>()->text, "fine");

  ScriptedHttpService refusing({HttpAnswer::json(
      R"({"type": "error", "error": {"type": "authentication_error", "message": "invalid x-api-key"}})", 401)});
  AnthropicLMInvoker invoker = invoker_for(refusing, /*max_retries=*/3);
  try {
    vemo_testing::run(invoker.invoke("hi"));
    FAIL();
  } catch (const vemo_core::OSError& e) {
    EXPECT_STREQ(e.what(), "Anthropic API answered 401 Unauthorized: authentication_error: invalid x-api-key");
  }
  EXPECT_EQ(refusing.requests().size(), 1u);
}

TEST(AnthropicLMInvoker, RefusesMediaClaudeDoesNotRead) {
  ScriptedHttpService service;
  AnthropicLMInvoker invoker = invoker_for(service);
  for (const Value& media : {Value(Bytes("ID3\x04-mp3")), Value(Attachment::from_url("https://youtu.be/abc"))}) {
    Messages messages{Message::user(List{"describe", media})};
    EXPECT_THROW(vemo_testing::run(invoker.invoke(std::move(messages))), vemo_core::ValueError);
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace vemo_inference
