/*
 * Turns documents into vectors by handing them to a wrapped embeddings object, blocking through
 * the call operator or awaiting through `acall`; both return its answer unchanged and let its
 * errors pass.
 */
#include "vemo_ruva/router/aurelio_semantic_router/encoders/langchain_encoder.hpp"

#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_ruva/router/router.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::encoders {

namespace {

// Hands the name back unchanged so that the deprecation notice can run inside the base
// initializer, before the null check in the constructor body; a null embeddings object thus still
// gives the notice first.
std::string noted(std::string name) {
  vemo_core::deprecated<LangchainEmbeddingsEncoder>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  return name;
}

}  // namespace

LangchainEmbeddingsEncoder::LangchainEmbeddingsEncoder(vemo_lm_framework::EmbeddingsPtr embeddings, std::string name,
                                                       double score_threshold)
    : DenseEncoder(noted(std::move(name)), score_threshold), _embeddings(std::move(embeddings)) {
  if (!_embeddings) throw vemo_core::ValueError("LangchainEmbeddingsEncoder needs an embeddings object.");
}

std::vector<vemo_semantic_router::Embedding> LangchainEmbeddingsEncoder::operator()(const vemo_core::List& docs) {
  return _embeddings->embed_documents(docs);
}

vemo_core::Task<std::vector<vemo_semantic_router::Embedding>> LangchainEmbeddingsEncoder::acall(
    vemo_core::List docs, vemo_core::Kwargs further) {
  // When several are given, the error names just the first.
  if (!further.empty()) {
    throw vemo_core::TypeError("LangchainEmbeddingsEncoder.acall() got an unexpected keyword argument '" +
                               further.begin()->first + "'");
  }
  co_return co_await _embeddings->aembed_documents(std::move(docs));
}

}  // namespace vemo_ruva::router::aurelio_semantic_router::encoders
