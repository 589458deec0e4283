// Gemini models through the public generateContent REST method.
#pragma once

#include <string>

#include "vemo_core/async.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/record.hpp"
#include "vemo_core/retry.hpp"
#include "vemo_inference/endpoint.hpp"
#include "vemo_inference/lm_invoker.hpp"

namespace vemo_inference {

inline constexpr const char* GOOGLE_BASE_URL = "https://generativelanguage.googleapis.com/v1beta";

// The model's resource name in Gemini's URLs and requests: "gemini-2.5-flash" and "models/gemini-2.5-flash" both
// give "models/gemini-2.5-flash"; "tunedModels/..." stays as it is.
std::string gemini_model_resource(const std::string& model_name);

// Sends system messages as the system instruction, user and assistant messages as "user" and "model" turns; texts
// as text parts, bytes and attachments with bytes inline with their MIME type, links as file data (the model
// fetches them: video pages, for instance). The API key travels in the x-goog-api-key header only.
//
// With a response schema, the request asks for JSON of that shape and the reply comes back as an `LMOutput` whose
// `structured_output` is an instance of the record type: `JSONDecodeError` when the reply is not JSON,
// `ValidationError` when it does not fit. Without one, an `LMOutput` with the reply text. The shape goes out as
// responseSchema, the record type's JSON Schema in Gemini's dialect (upper-case types, "nullable", field order
// kept, descriptions kept), unless it holds a free-form mapping or an any-value field, which that dialect cannot
// say: then as responseJsonSchema, standard JSON Schema (a mapping with "additionalProperties": true).
class GoogleLMInvoker : public BaseLMInvoker {
 public:
  GoogleLMInvoker(std::string api_key, std::string model_name, vemo_core::RecordTypePtr response_schema = nullptr,
                  vemo_core::RetryConfig retry_config = vemo_core::RetryConfig(), EndpointSettings endpoint = {});

  const std::string& model_name() const noexcept { return model_name_; }
  const std::string& api_key() const noexcept { return api_key_; }
  const vemo_core::RetryConfig& retry_config() const noexcept { return retry_config_; }
  const EndpointSettings& endpoint() const noexcept { return endpoint_; }

  std::string type_name() const override { return "GoogleLMInvoker"; }
  // GoogleLMInvoker(model_name='gemini-2.5-flash'): never the key.
  std::string repr() const override;
  vemo_core::Value get_attr(std::string_view name) const override;

 protected:
  vemo_core::Task<vemo_core::Value> _invoke(Messages messages, vemo_core::Value event_emitter) override;

 private:
  std::string api_key_;
  std::string model_name_;
  vemo_core::RetryConfig retry_config_;
  EndpointSettings endpoint_;
};

// The JSON Schema of vemo_core's records (`to_json_schema`) in the dialect of Gemini's responseSchema.
vemo_core::Value gemini_schema(const vemo_core::Value& json_schema);
// Whether that dialect can say what `json_schema` says: every schema has a type (or alternatives), every object
// names at least one property, every array its items.
bool fits_gemini_schema(const vemo_core::Value& json_schema);
// `json_schema` as Gemini's responseJsonSchema takes it: standard JSON Schema, free-form mappings marked with
// "additionalProperties": true.
vemo_core::Value gemini_json_schema(const vemo_core::Value& json_schema);

// The answer text of a generateContent reply read as JSON: the first candidate's text parts joined, thought
// summaries left out; a `ValueError` "The Gemini API gave no answer ..." when there is none.
std::string gemini_reply_text(const vemo_core::Value& reply);

}  // namespace vemo_inference
