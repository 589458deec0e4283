// Dense encoders: a list of documents in, one vector per document out. The layer's own kinds are the web-endpoint
// encoder (an HTTP embeddings endpoint) and the CLIP encoder (over a model the host registers).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/similarity.hpp"
#include "vemo_core/value.hpp"

namespace vemo_semantic_router {

using vemo_core::Embedding;

class DenseEncoder : public vemo_core::Object {
 public:
  DenseEncoder(std::string name, double score_threshold);

  std::string name;
  // The score a route's best match must reach for the route to be chosen, unless the route sets its own.
  double score_threshold;

  // One vector per document (texts, or bytes for encoders that take them), in order. Blocks the calling thread.
  virtual std::vector<Embedding> operator()(const vemo_core::List& docs) = 0;
  // The awaitable form; `further` holds named inputs besides the documents. By default the synchronous call.
  virtual vemo_core::Task<std::vector<Embedding>> acall(vemo_core::List docs, vemo_core::Kwargs further = {});

  // The mapping a configuration file describes this encoder with, for the layer's own kinds; none otherwise.
  virtual std::optional<vemo_core::Dict> config() const;

  std::string type_name() const override { return "DenseEncoder"; }
  vemo_core::Value get_attr(std::string_view attribute) const override;
};

using EncoderPtr = std::shared_ptr<DenseEncoder>;

// The vector of a decoded answer element: a list of numbers. `ValueError` otherwise.
Embedding to_embedding(const vemo_core::Value& value);

// An embeddings endpoint over HTTP (a text-embeddings-inference or Hugging Face inference endpoint).
class HFEndpointEncoder : public DenseEncoder {
 public:
  // The key placeholder meaning "no key": nothing is sent for it.
  static constexpr std::string_view NO_KEY = "<empty>";

  HFEndpointEncoder(std::string name, std::string huggingface_url, std::string huggingface_api_key,
                    double score_threshold);

  std::string huggingface_url;
  std::string huggingface_api_key;

  // POSTs `payload` as JSON to the endpoint and gives the decoded answer. Blocks; safe to call from several threads
  // at once (each call has its own connection). The key goes in "Authorization: Bearer" when it is a real key
  // (neither empty nor "<empty>"); redirects are not followed, so it never travels to another host. An HTTP error
  // is an `OSError` quoting the endpoint's answer (never the key), with vemo_http's `HttpStatusError` as its cause;
  // an answer that is not JSON is a `JSONDecodeError`.
  vemo_core::Value query(const vemo_core::Dict& payload) const;

  // One request per document, {"inputs": doc, "parameters": {}}, the vector being element 0 of each answer.
  std::vector<Embedding> operator()(const vemo_core::List& docs) override;

  std::optional<vemo_core::Dict> config() const override;
  std::string type_name() const override { return "HFEndpointEncoder"; }
  // HFEndpointEncoder(name='tei', huggingface_url='http://...'): never the key.
  std::string repr() const override;
};

// What the host registers to run CLIP: a model that embeds documents (caption texts, image bytes) into one space.
using ClipModel = std::function<std::vector<Embedding>(const vemo_core::List& docs)>;
// Builds the model for a model name; its errors reach the caller of the CLIP encoder's constructor unchanged.
using ClipFactory = std::function<ClipModel(const std::string& model_name)>;

// Registers the factory behind every CLIP encoder built from now on (an empty function removes it).
void set_clip_factory(ClipFactory factory);

class CLIPEncoder : public DenseEncoder {
 public:
  // `ImportError` when no factory is registered: this library runs no CLIP model itself and downloads nothing.
  explicit CLIPEncoder(std::string model_name = "openai/clip-vit-base-patch16", std::string name = "clip",
                       double score_threshold = 0.2);

  std::string model_name;

  std::vector<Embedding> operator()(const vemo_core::List& docs) override;

  std::optional<vemo_core::Dict> config() const override;
  std::string type_name() const override { return "CLIPEncoder"; }

 private:
  ClipModel model_;
};

}  // namespace vemo_semantic_router
