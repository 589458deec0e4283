#include "vemo_inference/anthropic_lm_invoker.hpp"

#include <utility>

#include "vemo_core/base64.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/rest_call.hpp"

namespace vemo_inference {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

AnthropicLMInvoker::AnthropicLMInvoker(std::string model_name, std::string api_key, vemo_core::RetryConfig retry_config,
                                       EndpointSettings endpoint, int max_tokens)
    : model_name_(std::move(model_name)),
      api_key_(std::move(api_key)),
      retry_config_(retry_config),
      endpoint_(std::move(endpoint)),
      max_tokens_(max_tokens) {
  if (max_tokens_ < 1) throw vemo_core::ValueError("max_tokens must be at least 1, got " + std::to_string(max_tokens_));
}

void AnthropicLMInvoker::set_response_schema(vemo_core::RecordTypePtr schema) {
  if (schema) throw vemo_core::NotImplementedError("AnthropicLMInvoker cannot give structured output");
  BaseLMInvoker::set_response_schema(nullptr);
}

std::string AnthropicLMInvoker::repr() const {
  return "AnthropicLMInvoker(model_name=" + vemo_core::quote_text(model_name_) + ")";
}

Value AnthropicLMInvoker::get_attr(std::string_view name) const {
  if (name == "model_name") return model_name_;
  if (name == "max_tokens") return max_tokens_;
  throw_no_attribute(name);
}

namespace {

bool is_image(const std::string& mime_type) {
  return mime_type == "image/jpeg" || mime_type == "image/png" || mime_type == "image/gif" || mime_type == "image/webp";
}

Dict media_block(const std::string& mime_type, const std::string* bytes, const std::string* url) {
  std::string block_type;
  if (is_image(mime_type)) {
    block_type = "image";
  } else if (mime_type == "application/pdf") {
    block_type = "document";
  } else if (mime_type == "text/plain" && bytes != nullptr) {
    return Dict{{"type", "document"},
                {"source", Dict{{"type", "text"}, {"media_type", "text/plain"}, {"data", *bytes}}}};
  } else {
    throw vemo_core::ValueError("Claude takes images (JPEG, PNG, GIF, WebP) and PDF documents, not " +
                                (mime_type.empty() ? std::string("content of unknown type") : mime_type));
  }
  Dict source = url != nullptr
                    ? Dict{{"type", "url"}, {"url", *url}}
                    : Dict{{"type", "base64"}, {"media_type", mime_type}, {"data", vemo_core::base64_encode(*bytes)}};
  return Dict{{"type", block_type}, {"source", source}};
}

Dict content_block(const Value& item) {
  if (item.is_str()) return Dict{{"type", "text"}, {"text", item.as_str()}};
  if (item.is_bytes()) return media_block(sniff_mime_type(item.as_bytes().data), &item.as_bytes().data, nullptr);
  const auto attachment = item.as<Attachment>();
  if (!attachment) throw vemo_core::TypeError("Cannot send " + vemo_core::type_name(item) + " to Claude");
  if (attachment->is_url()) return media_block(attachment->mime_type(), nullptr, &*attachment->url());
  return media_block(attachment->mime_type(), &attachment->data().data, nullptr);
}

std::string request_body(const std::string& model, int max_tokens, const Messages& messages) {
  std::string system;
  List turns;
  for (const MessagePtr& message : messages) {
    if (message->role() == MessageRole::SYSTEM) {
      for (const Value& item : message->contents()) {
        if (!item.is_str()) {
          throw vemo_core::ValueError("Claude takes only texts in a system prompt, not " + vemo_core::type_name(item));
        }
        if (item.as_str().empty()) continue;
        if (!system.empty()) system += "\n\n";
        system += item.as_str();
      }
      continue;
    }
    List blocks;
    for (const Value& item : message->contents()) {
      // The API refuses empty text blocks.
      if (item.is_str() && item.as_str().empty()) continue;
      blocks.append(content_block(item));
    }
    if (blocks.empty()) continue;
    turns.append(Dict{{"role", message->role() == MessageRole::USER ? "user" : "assistant"}, {"content", blocks}});
  }
  if (turns.empty()) throw vemo_core::ValueError("A Claude request needs a user or assistant message with content.");
  Dict body{{"model", model}, {"max_tokens", max_tokens}};
  if (!system.empty()) body.set("system", system);
  body.set("messages", turns);
  return vemo_core::to_json(body);
}

std::string reply_text(const Value& reply) {
  const Value* content = reply.is_dict() ? reply.as_dict().find("content") : nullptr;
  if (content == nullptr || !content->is_list()) {
    throw vemo_core::ValueError("The Anthropic API answered without content.");
  }
  std::string text;
  for (const Value& block : content->as_list()) {
    if (!block.is_dict()) continue;
    const Value* type = block.as_dict().find("type");
    const Value* piece = block.as_dict().find("text");
    if (type != nullptr && *type == Value("text") && piece != nullptr && piece->is_str()) text += piece->as_str();
  }
  return text;
}

}  // namespace

std::string claude_reply_text(const Value& reply) { return reply_text(reply); }

Task<Value> AnthropicLMInvoker::_invoke(Messages messages, Value) {
  if (api_key_.empty()) throw vemo_core::ValueError("AnthropicLMInvoker has no API key.");
  JsonPost post;
  post.service = "Anthropic API";
  post.url = (endpoint_.base_url.empty() ? ANTHROPIC_BASE_URL : endpoint_.base_url) + std::string("/v1/messages");
  post.headers = {{"x-api-key", api_key_}, {"anthropic-version", ANTHROPIC_VERSION}};
  post.body = request_body(model_name_, max_tokens_, messages);
  post.retry = retry_config_;
  post.endpoint = endpoint_;
  post.logger = vemo_core::LoggerManager().get_logger("AnthropicLMInvoker");
  const Value reply = co_await post_json(std::move(post));
  co_return std::make_shared<LMOutput>(reply_text(reply));
}

}  // namespace vemo_inference
