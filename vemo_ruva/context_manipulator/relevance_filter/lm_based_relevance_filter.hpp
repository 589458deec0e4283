// A relevance filter that asks a language model, batch by batch, which chunks matter for a query.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/component.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/request_processor.hpp"
#include "vemo_ruva/context_manipulator/relevance_filter/relevance_filter.hpp"

namespace vemo_ruva::context_manipulator::relevance_filter {

inline constexpr std::int64_t DEFAULT_BATCH_SIZE = 5;
inline constexpr std::string_view DEFAULT_CHUNK_TEMPLATE = "[CHUNK]\nContent:\n{content}\n{metadata}";

// How one chunk is rendered into the context: a template with {content}, {metadata} or field placeholders, or a
// function that alone decides.
using ChunkFormatter = std::function<std::string(const vemo_core::Chunk&)>;
using ChunkFormat = std::variant<std::string, ChunkFormatter>;

// Sends the chunks to the model in consecutive batches, one request after another, with the prompt variables
// "query" and "context" (the batch's chunks rendered and joined with blank lines). The parsed reply must be a
// mapping whose "results" list holds, for each chunk of the batch in order, a mapping whose "is_relevant" value is
// true in the usual sense of parsed data (a non-empty text counts as true, whatever it says).
//
// A batch that fails with a `ValueError` (a malformed reply above all) is kept whole or dropped whole, as
// `on_failure_keep_all` says, and logged as a warning; any other error ends the call.
class LMBasedRelevanceFilter : public BaseRelevanceFilter, public vemo_inference::UsesLM<LMBasedRelevanceFilter> {
 public:
  // Nothing is checked here. An absent or empty `metadata` is stored as an empty list.
  explicit LMBasedRelevanceFilter(vemo_inference::LMRequestProcessorPtr lm_request_processor,
                                  std::int64_t batch_size = DEFAULT_BATCH_SIZE, bool on_failure_keep_all = true,
                                  std::optional<std::vector<std::string>> metadata = std::nullopt,
                                  ChunkFormat chunk_format = std::string(DEFAULT_CHUNK_TEMPLATE));

  // The named form `from_lm_components` uses: `chunk_format` is then a template text.
  static std::shared_ptr<LMBasedRelevanceFilter> from_kwargs(const vemo_core::Kwargs& kwargs);

  vemo_inference::LMRequestProcessorPtr lm_request_processor;
  std::int64_t batch_size;
  bool on_failure_keep_all;
  std::vector<std::string> metadata;  // the fields a rendered chunk shows
  ChunkFormat chunk_format;

  // A new list with the relevant chunks (the caller's objects) in input order. An empty list gives an empty list
  // at once; a `batch_size` below 1 raises `ValueError` "The batch size must be a positive integer." before any
  // request.
  vemo_core::Task<vemo_core::List> filter(vemo_core::List chunks, std::string query) override;

  vemo_core::Task<vemo_core::List> _process_batch(vemo_core::List batch_chunks, std::string query);
  std::string _format_batch_context(const vemo_core::List& chunks) const;
  // A template is filled with "content" ("(Binary content)" for bytes) and either "metadata" (when the template
  // holds "{metadata}") or one value per configured field ("<empty>" when the chunk lacks it); a placeholder with
  // no value is filled with "<empty>" once, and a second such placeholder raises `KeyError`.
  std::string _format_chunk_as_context(const vemo_core::Chunk& chunk) const;
  // "\nMetadata:\n- field: value..." for the configured fields; "" without fields or without metadata.
  std::string _merge_metadata(const vemo_core::Chunk& chunk) const;
  // The chunks the reply marks relevant. A reply of the wrong shape raises `ValueError`; an entry that is not a
  // mapping raises `TypeError` and one without "is_relevant" `KeyError`.
  static vemo_core::List _process_llm_response(const vemo_core::Value& llm_response,
                                               const vemo_core::List& batch_chunks);
};

}  // namespace vemo_ruva::context_manipulator::relevance_filter
