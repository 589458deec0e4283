/*
 * Turns documents into embedding vectors, either by posting each one to an HTTP endpoint or by
 * handing the whole list to a CLIP model. The endpoint path wraps a document in a JSON payload,
 * sends it, decodes the answer and checks that it holds a list of numbers. The CLIP path rests on
 * process-wide state: a factory must be registered before an encoder is constructed, and the
 * encoder then keeps the model it was given.
 */
#include "vemo_semantic_router/encoder.hpp"

#include <mutex>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_http/http.hpp"
#include "vemo_http/secrets.hpp"

namespace vemo_semantic_router {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;

DenseEncoder::DenseEncoder(std::string name, double score_threshold)
    : name(std::move(name)), score_threshold(score_threshold) {}

// The list is taken by value so that the coroutine frame owns it. The synchronous call does the
// work, so the thread running the task blocks until it ends, and the named inputs are ignored.
vemo_core::Task<std::vector<Embedding>> DenseEncoder::acall(List docs, vemo_core::Kwargs) { co_return (*this)(docs); }

std::optional<Dict> DenseEncoder::config() const { return std::nullopt; }

Value DenseEncoder::get_attr(std::string_view attribute) const {
  if (attribute == "name") return name;
  if (attribute == "score_threshold") return score_threshold;
  throw_no_attribute(attribute);
}

// The first element that is not a number rejects the whole vector. An empty list passes and gives
// an empty vector, which LocalIndex::add refuses later.
Embedding to_embedding(const Value& value) {
  if (!value.is_list()) throw vemo_core::ValueError("Expected a vector of numbers, got " + vemo_core::type_name(value));
  Embedding out;
  out.reserve(value.as_list().size());
  for (const Value& x : value.as_list()) {
    if (!x.is_number()) throw vemo_core::ValueError("Expected a vector of numbers, got an element of type " +
                                                    vemo_core::type_name(x));
    out.push_back(x.as_float());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------

HFEndpointEncoder::HFEndpointEncoder(std::string name, std::string huggingface_url, std::string huggingface_api_key,
                                     double score_threshold)
    : DenseEncoder(std::move(name), score_threshold),
      huggingface_url(std::move(huggingface_url)),
      huggingface_api_key(std::move(huggingface_api_key)) {}

Value HFEndpointEncoder::query(const Dict& payload) const {
  vemo_http::Request request;
  request.method = vemo_http::Method::Post;
  request.url = huggingface_url;
  request.headers.push_back({"Content-Type", "application/json"});
  request.headers.push_back({"Accept", "application/json"});
  if (!huggingface_api_key.empty() && huggingface_api_key != NO_KEY) {
    request.headers.push_back({"Authorization", "Bearer " + huggingface_api_key});
  }
  request.body = vemo_core::to_json(payload);
  request.follow_redirects = false;
  // The send stands outside the try block, so its own failures reach the caller as they are; only
  // an error status is rewritten below.
  const vemo_http::Response response = vemo_http::send(request);
  try {
    response.raise_for_status();
  } catch (const vemo_http::HttpStatusError&) {
    // The body may echo the request, key and all: masked before it is cut, so no part of the key shows at the cut.
    std::string answer = vemo_http::mask_secrets(response.body, request).substr(0, 500);
    // Nesting works only while the status error is being handled, so this throw has to stay inside
    // the catch block.
    std::throw_with_nested(vemo_core::OSError(
        "The embeddings endpoint " + vemo_http::redacted_url(huggingface_url) + " answered " +
        std::to_string(response.status) + " " + std::string(vemo_http::reason_phrase(response.status)) + ": " +
        answer));
  }
  return vemo_core::parse_json(response.body);
}

std::vector<Embedding> HFEndpointEncoder::operator()(const List& docs) {
  std::vector<Embedding> out;
  out.reserve(docs.size());
  // Requests run one after another, and a failure at one document throws away the vectors already
  // gathered.
  for (const Value& doc : docs) {
    Dict payload{{"inputs", doc}, {"parameters", Dict()}};
    const Value answer = query(payload);
    out.push_back(to_embedding(answer[Value(0)]));
  }
  return out;
}

// No entry holds the API key, so an encoder rebuilt from this mapping needs the key from
// elsewhere.
std::optional<Dict> HFEndpointEncoder::config() const {
  return Dict{{"type", "huggingface_endpoint"},
              {"name", name},
              {"url", huggingface_url},
              {"score_threshold", score_threshold}};
}

std::string HFEndpointEncoder::repr() const {
  return "HFEndpointEncoder(name=" + vemo_core::quote_text(name) +
         ", huggingface_url=" + vemo_core::quote_text(vemo_http::redacted_url(huggingface_url)) + ")";
}

// ---------------------------------------------------------------------------------------------------------------

namespace {

struct ClipRegistry {
  std::mutex mutex;
  ClipFactory factory;
};

ClipRegistry& clip_registry() {
  static ClipRegistry registry;
  return registry;
}

ClipModel build_clip_model(const std::string& model_name) {
  ClipFactory factory;
  {
    // Only the copy is made under the lock. The factory runs after its release, so a slow model
    // load holds up no other thread here and a factory that calls set_clip_factory does not
    // deadlock.
    std::lock_guard lock(clip_registry().mutex);
    factory = clip_registry().factory;
  }
  if (!factory) {
    throw vemo_core::ImportError(
        "No CLIP model is available: register one with vemo_semantic_router::set_clip_factory before building a "
        "CLIPEncoder.");
  }
  return factory(model_name);
}

}  // namespace

void set_clip_factory(ClipFactory factory) {
  std::lock_guard lock(clip_registry().mutex);
  clip_registry().factory = std::move(factory);
}

CLIPEncoder::CLIPEncoder(std::string model_name, std::string name, double score_threshold)
    : DenseEncoder(std::move(name), score_threshold), model_name(std::move(model_name)) {
  // The parameter has been moved from by now, so the name is read from the member.
  model_ = build_clip_model(this->model_name);
}

std::vector<Embedding> CLIPEncoder::operator()(const List& docs) { return model_(docs); }

std::optional<Dict> CLIPEncoder::config() const {
  return Dict{{"type", "clip"}, {"name", name}, {"model_name", model_name}, {"score_threshold", score_threshold}};
}

}  // namespace vemo_semantic_router
