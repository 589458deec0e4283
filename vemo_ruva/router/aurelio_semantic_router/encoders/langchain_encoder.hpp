// A dense encoder over an LM framework's embeddings object: each operation calls its counterpart directly.
#pragma once

#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_lm_framework/embeddings.hpp"
#include "vemo_semantic_router/encoder.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::encoders {

class LangchainEmbeddingsEncoder : public vemo_semantic_router::DenseEncoder {
 public:
  // `ValueError` for a null embeddings object. Deprecated.
  explicit LangchainEmbeddingsEncoder(vemo_lm_framework::EmbeddingsPtr embeddings,
                                      std::string name = "langchain-embeddings-encoder", double score_threshold = 0.5);

  // `embed_documents` on the calling thread: no event loop, no thread.
  std::vector<vemo_semantic_router::Embedding> operator()(const vemo_core::List& docs) override;
  // `aembed_documents`; any named input besides the documents is a `TypeError` before the embeddings are reached.
  vemo_core::Task<std::vector<vemo_semantic_router::Embedding>> acall(vemo_core::List docs,
                                                                      vemo_core::Kwargs further = {}) override;

  std::string type_name() const override { return "LangchainEmbeddingsEncoder"; }

 private:
  vemo_lm_framework::EmbeddingsPtr _embeddings;
};

}  // namespace vemo_ruva::router::aurelio_semantic_router::encoders
