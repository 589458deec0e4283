/*
 * Embeds texts through the Gemini REST methods, one request for a single text and a series of
 * bounded batches for a list. Both paths build their JSON first, send it through post, which adds
 * the URL, key and retry settings, and hand the parsed reply to a free function that checks its
 * shape. Inputs that are not texts are refused while the JSON is built, before anything is sent.
 * Results keep the input order because batches are cut, sent and appended in sequence.
 */
#include "vemo_inference/google_em_invoker.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/google_lm_invoker.hpp"
#include "vemo_inference/rest_call.hpp"

namespace vemo_inference {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

GoogleEMInvoker::GoogleEMInvoker(std::string api_key, std::string model_name, vemo_core::RetryConfig retry_config,
                                 EndpointSettings endpoint)
    : api_key_(std::move(api_key)),
      model_name_(std::move(model_name)),
      retry_config_(retry_config),
      endpoint_(std::move(endpoint)) {}

std::string GoogleEMInvoker::repr() const {
  return "GoogleEMInvoker(model_name=" + vemo_core::quote_text(model_name_) + ")";
}

namespace {

// Wraps one text as {"parts": [{"text": ...}]}, the form shared by the single and the batch
// request. The base class lets bytes through, so they are refused here.
Dict text_content(const Value& input) {
  if (!input.is_str()) throw vemo_core::ValueError("GoogleEMInvoker embeds texts, not " + vemo_core::type_name(input));
  return Dict{{"parts", List{Dict{{"text", input.as_str()}}}}};
}

// Reads the "values" list of one embedding object. A holder that is no mapping, a missing list and
// a list of another kind give the same error, so callers may pass None for an absent embedding.
Embedding embedding_of(const Value& holder) {
  const Value* values = holder.is_dict() ? holder.as_dict().find("values") : nullptr;
  if (values == nullptr || !values->is_list()) {
    throw vemo_core::ValueError("The Gemini API answered without embedding values.");
  }
  Embedding out;
  out.reserve(values->as_list().size());
  for (const Value& v : values->as_list()) {
    if (!v.is_number())
      throw vemo_core::ValueError("The Gemini API answered with an embedding value that is no number.");
    // JSON may write a whole number without a fraction, so 3 is accepted and stored as 3.0.
    out.push_back(v.as_float());
  }
  return out;
}

}  // namespace

Embedding gemini_embedding(const Value& reply) {
  return embedding_of(reply.is_dict() ? reply.as_dict().get("embedding") : Value());
}

std::vector<Embedding> gemini_batch_embeddings(const Value& reply, std::size_t count) {
  const Value embeddings = reply.is_dict() ? reply.as_dict().get("embeddings") : Value();
  // The count must match exactly because results are paired with texts by position alone: one
  // embedding for two texts could not be assigned. A reply without a list is reported as "no
  // embeddings".
  if (!embeddings.is_list() || embeddings.as_list().size() != count) {
    throw vemo_core::ValueError(
        "The Gemini API answered with " +
        (embeddings.is_list() ? std::to_string(embeddings.as_list().size()) : std::string("no")) + " embeddings for " +
        std::to_string(count) + " texts.");
  }
  std::vector<Embedding> out;
  out.reserve(count);
  for (const Value& e : embeddings.as_list()) out.push_back(embedding_of(e));
  return out;
}

// Sends one call to a method of the model. With the model "gemini-embedding-001" and the method
// "embedContent", the URL ends in "/models/gemini-embedding-001:embedContent". An empty key fails
// here, before a request is made, and not in the constructor.
Task<Value> GoogleEMInvoker::post(std::string method, std::string body) {
  if (api_key_.empty()) throw vemo_core::ValueError("GoogleEMInvoker has no API key.");
  JsonPost request;
  request.service = "Gemini API";
  request.url = (endpoint_.base_url.empty() ? GOOGLE_BASE_URL : endpoint_.base_url) + "/" +
                gemini_model_resource(model_name_) + ":" + method;
  request.headers = {{"x-goog-api-key", api_key_}};
  request.body = std::move(body);
  request.retry = retry_config_;
  request.endpoint = endpoint_;
  request.logger = vemo_core::LoggerManager().get_logger("GoogleEMInvoker");
  co_return co_await post_json(std::move(request));
}

Task<Embedding> GoogleEMInvoker::_invoke_one(Value input) {
  // Unlike a batch entry, the single request names no model in its body; the URL alone carries it.
  std::string body = vemo_core::to_json(Dict{{"content", text_content(input)}});
  const Value reply = co_await post("embedContent", std::move(body));
  co_return gemini_embedding(reply);
}

Task<std::vector<Embedding>> GoogleEMInvoker::_invoke_many(List inputs) {
  // Every input is checked before the first call, so that a bad one late in the list costs no call.
  const std::string model = gemini_model_resource(model_name_);
  std::vector<Value> requests;
  requests.reserve(inputs.size());
  for (const Value& input : inputs) requests.emplace_back(Dict{{"model", model}, {"content", text_content(input)}});

  // One call after another rather than all at once: a burst of parallel batches would only run into the
  // per-minute quota, and a failed batch stops the rest from being sent.
  std::vector<Embedding> out;
  out.reserve(requests.size());
  // With 250 texts the starts are 0, 100 and 200 and the counts 100, 100 and 50. An empty list
  // never enters the loop, so it gives an empty result without a call.
  for (std::size_t start = 0; start < requests.size(); start += GOOGLE_EMBEDDING_BATCH_LIMIT) {
    const std::size_t count = std::min(GOOGLE_EMBEDDING_BATCH_LIMIT, requests.size() - start);
    List batch(std::vector<Value>(requests.begin() + static_cast<std::ptrdiff_t>(start),
                                  requests.begin() + static_cast<std::ptrdiff_t>(start + count)));
    std::string body = vemo_core::to_json(Dict{{"requests", batch}});
    const Value reply = co_await post("batchEmbedContents", std::move(body));
    // Each batch is checked against its own count, so a short reply fails at that batch and cannot
    // shift the embeddings of later texts.
    for (Embedding& e : gemini_batch_embeddings(reply, count)) out.push_back(std::move(e));
  }
  co_return out;
}

}  // namespace vemo_inference
