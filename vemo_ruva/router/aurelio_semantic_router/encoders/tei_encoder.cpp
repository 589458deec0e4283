/*
 * Fans documents out to an embeddings endpoint. `acall` makes one `encode_single` task per
 * document and gathers them, so the vectors keep the order of the documents; each task runs the
 * inherited blocking `query` on a worker thread, leaving the event loop free. The call operator
 * drives the same path through `run_sync`.
 */
#include "vemo_ruva/router/aurelio_semantic_router/encoders/tei_encoder.hpp"

#include <exception>
#include <utility>

#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_ruva/router/aurelio_semantic_router/encoders/em_invoker_encoder.hpp"
#include "vemo_ruva/router/router.hpp"

namespace vemo_ruva::router::aurelio_semantic_router::encoders {

using vemo_core::Dict;
using vemo_core::Value;
using vemo_semantic_router::Embedding;

namespace {

std::string noted(std::string base_url) {
  vemo_core::deprecated<TEIEncoder>(DEPRECATED_IN, REMOVED_IN, DEPRECATION_MESSAGE);
  return base_url;
}

}  // namespace

TEIEncoder::TEIEncoder(std::string base_url, std::string name, std::string api_key, double score_threshold)
    : HFEndpointEncoder(std::move(name), noted(std::move(base_url)), std::move(api_key), score_threshold) {}

vemo_core::Task<Embedding> TEIEncoder::encode_single(Value doc) {
  try {
    Dict payload{{"inputs", std::move(doc)}, {"parameters", Dict()}};
    auto request = [this, payload] { return query(payload); };
    const Value answer = co_await vemo_core::to_thread(std::move(request));
    // The read stays inside the try, so an empty answer is reported like a failed request.
    co_return vemo_semantic_router::to_embedding(answer[Value(0)]);
  } catch (const std::exception& e) {
    // Cancellation must leave unchanged; wrapped as a `ValueError` it would look like a failed
    // request to the code awaiting it.
    if (vemo_core::is_cancellation(std::current_exception())) throw;
    std::throw_with_nested(
        vemo_core::ValueError("No embeddings returned for document. Error: " + vemo_core::message_text(e)));
  }
}

vemo_core::Task<std::vector<Embedding>> TEIEncoder::acall(vemo_core::List docs, vemo_core::Kwargs) {
  std::vector<vemo_core::Task<Embedding>> requests;
  requests.reserve(docs.size());
  for (const Value& doc : docs) requests.push_back(encode_single(doc));
  co_return co_await vemo_core::gather(std::move(requests));
}

std::vector<Embedding> TEIEncoder::operator()(const vemo_core::List& docs) {
  return run_sync([this, &docs] { return acall(docs); });
}

}  // namespace vemo_ruva::router::aurelio_semantic_router::encoders
