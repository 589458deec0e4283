/*
 * Asks a language model which chunks matter for a query and keeps those it marks as relevant.
 * `filter` cuts the list into batches; for each one `_process_batch` formats the chunks into a
 * single context, sends it with the query and matches the reply to the chunks by position. A batch
 * that fails with a ValueError is kept or dropped as a whole, depending on `on_failure_keep_all`,
 * and the remaining batches still run. Other errors end the call. Batches run one after another,
 * so the result keeps the order of the input.
 */
#include "vemo_ruva/context_manipulator/relevance_filter/lm_based_relevance_filter.hpp"

#include <algorithm>
#include <utility>

#include "vemo_core/class_name.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/template.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/named_args.hpp"
#include "vemo_ruva/context_manipulator/named_inputs.hpp"

namespace vemo_ruva::context_manipulator::relevance_filter {

using vemo_core::Chunk;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

namespace {
// Shown in a prompt in place of a value that a chunk does not have.
constexpr std::string_view EMPTY = "<empty>";
}  // namespace

LMBasedRelevanceFilter::LMBasedRelevanceFilter(vemo_inference::LMRequestProcessorPtr lm_request_processor_,
                                               std::int64_t batch_size_, bool on_failure_keep_all_,
                                               std::optional<std::vector<std::string>> metadata_,
                                               ChunkFormat chunk_format_) {
  vemo_core::deprecated<LMBasedRelevanceFilter>("0.8", "0.9", DEPRECATION_MESSAGE);
  lm_request_processor = std::move(lm_request_processor_);
  batch_size = batch_size_;
  on_failure_keep_all = on_failure_keep_all_;
  // When no fields are given, the member keeps the value from its own initialiser.
  if (metadata_) metadata = std::move(*metadata_);
  chunk_format = std::move(chunk_format_);
}

std::shared_ptr<LMBasedRelevanceFilter> LMBasedRelevanceFilter::from_kwargs(const vemo_core::Kwargs& kwargs) {
  vemo_inference::NamedArgs args(kwargs, "LMBasedRelevanceFilter");
  auto processor = args.object<vemo_inference::LMRequestProcessor>("lm_request_processor");
  // The range is not checked here: a size below 1 is accepted and raises in `filter`, once there
  // are chunks to process.
  const std::int64_t size = args.integer("batch_size", DEFAULT_BATCH_SIZE);
  const bool keep_all = args.flag("on_failure_keep_all", true);
  std::optional<std::vector<std::string>> fields;
  // None leaves `fields` unset, while an empty list sets it to an empty vector.
  if (const Value given = args.value("metadata"); !given.is_none()) {
    if (!given.is_list()) args.throw_wrong_kind("metadata", "list", given);
    fields.emplace();
    for (const Value& field : given.as_list()) {
      // The error is given the whole list, not the single element that is not text.
      if (!field.is_str()) args.throw_wrong_kind("metadata", "list[str]", given);
      fields->push_back(field.as_str());
    }
  }
  // Only a text template can be given this way; a formatter function has to go through the
  // constructor.
  std::string format = args.text("chunk_format", std::string(DEFAULT_CHUNK_TEMPLATE));
  args.finish();
  return std::make_shared<LMBasedRelevanceFilter>(std::move(processor), size, keep_all, std::move(fields),
                                                  std::move(format));
}

Task<List> LMBasedRelevanceFilter::filter(List chunks, std::string query) {
  List relevant;
  // Comes before the size check, so an empty list gives an empty result whatever the batch size,
  // and the model is not called.
  if (chunks.empty()) co_return relevant;
  // A size below 1 would form no batch (or an endless run of empty ones) and report success with every chunk gone.
  if (batch_size < 1) throw vemo_core::ValueError("The batch size must be a positive integer.");
  const std::vector<Value>& items = chunks.items();
  const auto step = static_cast<std::size_t>(batch_size);
  // Five chunks with a batch size of 2 start at 0, 2 and 4, the last batch holding one chunk. The
  // step is capped at what remains, so `start` ends exactly at the size and cannot overflow, even
  // with a huge batch size.
  for (std::size_t start = 0; start < items.size(); start += std::min(step, items.size() - start)) {
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(start);
    const List batch(
        std::vector<Value>(first, first + static_cast<std::ptrdiff_t>(std::min(step, items.size() - start))));
    List kept;
    std::optional<std::string> failure;
    try {
      // If this throws, `kept` stays empty, and that is what drops the batch unless the branch
      // below puts the chunks back. Only a ValueError is handled; any other error leaves `filter`,
      // and the chunks gathered so far are lost.
      kept = co_await _process_batch(batch, query);
    } catch (const vemo_core::ValueError& e) {
      failure = vemo_core::message_text(e);
    }
    if (failure) {
      // Logged, so that a fault that fails every batch (a template with a stray brace) does not pass unseen.
      const auto logger = vemo_core::LoggerManager().get_logger(vemo_core::class_name(*this));
      if (on_failure_keep_all) {
        logger->warning("Failed to process a batch of %d chunks; keeping them: %s", batch.size(), *failure);
        kept = batch;
      } else {
        logger->warning("Failed to process a batch of %d chunks; dropping them: %s", batch.size(), *failure);
      }
    }
    for (const Value& chunk : kept) relevant.append(chunk);
  }
  co_return relevant;
}

// The parameters are taken by value so that they live in the coroutine across the await; the batch
// is needed again afterwards to read the reply.
Task<List> LMBasedRelevanceFilter::_process_batch(List batch_chunks, std::string query) {
  // The constructor accepts a missing processor, so its absence shows up here, at the first batch.
  if (!lm_request_processor) throw vemo_core::AttributeError("'NoneType' object has no attribute 'process'");
  std::string context = _format_batch_context(batch_chunks);
  Dict prompt{{"query", std::move(query)}, {"context", std::move(context)}};
  const Value reply = co_await lm_request_processor->process(std::move(prompt));
  co_return _process_llm_response(reply, batch_chunks);
}

// Chunks appear in batch order with a blank line between them. No number is added, yet the reply
// is matched by position, so this order must not change.
std::string LMBasedRelevanceFilter::_format_batch_context(const List& chunks) const {
  std::string context;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) context.append("\n\n");
    context.append(_format_chunk_as_context(chunk_of(chunks[i])));
  }
  return context;
}

std::string LMBasedRelevanceFilter::_format_chunk_as_context(const Chunk& chunk) const {
  // A formatter function takes over completely: neither the template nor the configured metadata
  // fields are applied.
  if (const auto* formatter = std::get_if<ChunkFormatter>(&chunk_format)) {
    if (!*formatter) throw vemo_core::TypeError("'NoneType' object is not callable");
    return (*formatter)(chunk);
  }
  const std::string& format = std::get<std::string>(chunk_format);
  vemo_core::Kwargs values{{"content", chunk.is_text() ? chunk.content() : Value("(Binary content)")}};
  // The template decides how metadata is supplied: with "{metadata}" all configured fields arrive
  // as one block, otherwise each field is a placeholder under its own name.
  if (format.find("{metadata}") != std::string::npos) {
    values.set("metadata", _merge_metadata(chunk));
  } else {
    for (const std::string& field : metadata) values.set(field, chunk.metadata.get(Value(field), Value(EMPTY)));
  }
  try {
    return vemo_core::format_template(format, values);
  } catch (const vemo_core::KeyError& e) {
    // One unknown placeholder is tolerated: it is filled with "<empty>" and the template is
    // formatted again. If a second name is unknown, the next attempt raises KeyError, which leaves
    // this method.
    values.set(vemo_core::str(e.key()), Value(EMPTY));
  }
  return vemo_core::format_template(format, values);
}

std::string LMBasedRelevanceFilter::_merge_metadata(const Chunk& chunk) const {
  if (metadata.empty() || chunk.metadata.empty()) return "";
  // For the fields `source` and `page` and a chunk that has just `source` = "wiki", the block is a
  // line break, "Metadata:", "- source: wiki" and "- page: <empty>". A chunk with no metadata at
  // all gives "" instead of a list of empty entries.
  std::string block = "\nMetadata:\n";
  for (std::size_t i = 0; i < metadata.size(); ++i) {
    if (i > 0) block.append("\n");
    block.append("- ").append(metadata[i]).append(": ");
    const Value* value = chunk.metadata.find(Value(metadata[i]));
    // Presence decides, not content: a field that is there but None is written in its text form,
    // not as "<empty>".
    if (value != nullptr) {
      vemo_core::append_str(block, *value);
    } else {
      block.append(EMPTY);
    }
  }
  return block;
}

List LMBasedRelevanceFilter::_process_llm_response(const Value& llm_response, const List& batch_chunks) {
  // The kind is tested before the lookup, because `as_dict` needs a mapping. This error and the
  // two below are ValueErrors, so `filter` treats such a reply as a failed batch.
  if (!llm_response.is_dict() || !llm_response.as_dict().contains("results")) {
    throw vemo_core::ValueError("Unexpected LM response format: " + vemo_core::type_display(llm_response));
  }
  const Value& results = llm_response.as_dict().at("results");
  if (!results.is_list()) {
    throw vemo_core::ValueError("Expected list for results, got " + vemo_core::type_display(results));
  }
  const List& entries = results.as_list();
  // With more or fewer entries than chunks there is no telling which verdict belongs to which
  // chunk, so the whole reply is refused, not just the surplus.
  if (entries.size() != batch_chunks.size()) {
    throw vemo_core::ValueError("Mismatch between LM response length (" + std::to_string(entries.size()) +
                                ") and batch size (" + std::to_string(batch_chunks.size()) + ")");
  }
  List kept;
  // Entry i judges chunk i: for chunks a, b, c and verdicts true, false, true the result is a, c.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Not a mapping: `TypeError`; no "is_relevant": `KeyError`. Neither falls back; both end the call.
    if (vemo_core::truthy(entries[i][Value("is_relevant")])) kept.append(batch_chunks[i]);
  }
  return kept;
}

}  // namespace vemo_ruva::context_manipulator::relevance_filter
