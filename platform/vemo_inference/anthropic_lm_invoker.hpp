// Claude models through the public Messages API.
#pragma once

#include <string>

#include "vemo_core/async.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/retry.hpp"
#include "vemo_inference/endpoint.hpp"
#include "vemo_inference/lm_invoker.hpp"

namespace vemo_inference {

inline constexpr const char* ANTHROPIC_BASE_URL = "https://api.anthropic.com";
inline constexpr const char* ANTHROPIC_VERSION = "2023-06-01";
inline constexpr int ANTHROPIC_DEFAULT_MAX_TOKENS = 4096;

// Sends system messages as the system prompt, user and assistant messages as turns of text, image and document
// blocks: images (JPEG, PNG, GIF, WebP) and PDF documents inline in base64 or as links, plain text as a text
// document; any other kind is a `ValueError`. The API key travels in the x-api-key header only. Replies are
// `LMOutput`s with the text. Structured output is not offered: `set_response_schema` with a schema raises
// `NotImplementedError`.
class AnthropicLMInvoker : public BaseLMInvoker {
 public:
  AnthropicLMInvoker(std::string model_name, std::string api_key,
                     vemo_core::RetryConfig retry_config = vemo_core::RetryConfig(), EndpointSettings endpoint = {},
                     int max_tokens = ANTHROPIC_DEFAULT_MAX_TOKENS);

  void set_response_schema(vemo_core::RecordTypePtr schema) override;

  const std::string& model_name() const noexcept { return model_name_; }
  const std::string& api_key() const noexcept { return api_key_; }
  int max_tokens() const noexcept { return max_tokens_; }
  const vemo_core::RetryConfig& retry_config() const noexcept { return retry_config_; }
  const EndpointSettings& endpoint() const noexcept { return endpoint_; }

  std::string type_name() const override { return "AnthropicLMInvoker"; }
  // AnthropicLMInvoker(model_name='claude-3-7-sonnet-20250219'): never the key.
  std::string repr() const override;
  vemo_core::Value get_attr(std::string_view name) const override;

 protected:
  vemo_core::Task<vemo_core::Value> _invoke(Messages messages, vemo_core::Value event_emitter) override;

 private:
  std::string model_name_;
  std::string api_key_;
  vemo_core::RetryConfig retry_config_;
  EndpointSettings endpoint_;
  int max_tokens_;
};

// The text blocks of a Messages API reply read as JSON, joined; a `ValueError` for a reply without content.
std::string claude_reply_text(const vemo_core::Value& reply);

}  // namespace vemo_inference
