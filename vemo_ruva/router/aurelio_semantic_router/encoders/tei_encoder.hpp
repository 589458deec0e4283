// A dense encoder over a text-embeddings-inference endpoint: one request per document, all at once, each on a
// worker thread, gathered in document order.
#pragma once

#include <string>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_semantic_router/encoder.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::encoders {

class TEIEncoder : public vemo_semantic_router::HFEndpointEncoder {
 public:
  // `base_url` is the endpoint, `api_key` its key ("<empty>": none is sent). Deprecated.
  explicit TEIEncoder(std::string base_url, std::string name = "tei-encoder", std::string api_key = "<empty>",
                      double score_threshold = 0.0);

  // Each document's payload {"inputs": doc, "parameters": {}} goes to `query` on a worker thread; element 0 of
  // each answer is its vector. A failed request or an answer without a vector is a `ValueError` "No embeddings
  // returned for document. Error: ..." with the failure as its cause; the first failure in time wins, and the
  // other requests run to their end. `further` is ignored.
  vemo_core::Task<std::vector<vemo_semantic_router::Embedding>> acall(vemo_core::List docs,
                                                                      vemo_core::Kwargs further = {}) override;
  // `acall` through the synchronous bridge (`run_sync`).
  std::vector<vemo_semantic_router::Embedding> operator()(const vemo_core::List& docs) override;

  std::string type_name() const override { return "TEIEncoder"; }

 private:
  vemo_core::Task<vemo_semantic_router::Embedding> encode_single(vemo_core::Value doc);
};

}  // namespace vemo_ruva::router::aurelio_semantic_router::encoders
