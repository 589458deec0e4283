// The embeddings interface of an LM framework: documents in, one vector per document out, blocking or awaited.
#pragma once

#include <memory>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/similarity.hpp"
#include "vemo_core/value.hpp"

namespace vemo_lm_framework {

class Embeddings : public vemo_core::Object {
 public:
  // One vector per document, in order; blocks the calling thread.
  virtual std::vector<vemo_core::Embedding> embed_documents(const vemo_core::List& docs) = 0;
  // The same, awaited.
  virtual vemo_core::Task<std::vector<vemo_core::Embedding>> aembed_documents(vemo_core::List docs) = 0;

  std::string type_name() const override { return "Embeddings"; }
};

using EmbeddingsPtr = std::shared_ptr<Embeddings>;

}  // namespace vemo_lm_framework
