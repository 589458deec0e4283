// Gemini embedding models through the public embedContent and batchEmbedContents REST methods.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/retry.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/em_invoker.hpp"
#include "vemo_inference/endpoint.hpp"

namespace vemo_inference {

inline constexpr const char* GOOGLE_DEFAULT_EMBEDDING_MODEL = "gemini-embedding-001";
// The most texts one batchEmbedContents call takes.
inline constexpr std::size_t GOOGLE_EMBEDDING_BATCH_LIMIT = 100;

// One embedContent request for one input; batchEmbedContents requests for a list, of at most
// `GOOGLE_EMBEDDING_BATCH_LIMIT` texts each, sent one after another and joined in input order. Texts only (bytes
// are a `ValueError`: these models embed text). The model name may carry the "models/" prefix or not. The API key
// travels in the x-goog-api-key header only.
class GoogleEMInvoker : public BaseEMInvoker {
 public:
  explicit GoogleEMInvoker(std::string api_key, std::string model_name = GOOGLE_DEFAULT_EMBEDDING_MODEL,
                           vemo_core::RetryConfig retry_config = vemo_core::RetryConfig(),
                           EndpointSettings endpoint = {});

  const std::string& model_name() const noexcept { return model_name_; }

  std::string type_name() const override { return "GoogleEMInvoker"; }
  std::string repr() const override;

 protected:
  vemo_core::Task<std::vector<Embedding>> _invoke_many(vemo_core::List inputs) override;
  vemo_core::Task<Embedding> _invoke_one(vemo_core::Value input) override;

 private:
  vemo_core::Task<vemo_core::Value> post(std::string method, std::string body);

  std::string api_key_;
  std::string model_name_;
  vemo_core::RetryConfig retry_config_;
  EndpointSettings endpoint_;
};

// The embedding of an embedContent reply ({"embedding": {"values": [...]}}); a `ValueError` "The Gemini API answered
// without embedding values." when it has none, and one for a value that is no number.
Embedding gemini_embedding(const vemo_core::Value& reply);
// The `count` embeddings of a batchEmbedContents reply ({"embeddings": [{"values": [...]}, ...]}), in order; a
// `ValueError` "The Gemini API answered with <n or no> embeddings for <count> texts." for another number of them.
std::vector<Embedding> gemini_batch_embeddings(const vemo_core::Value& reply, std::size_t count);

}  // namespace vemo_inference
