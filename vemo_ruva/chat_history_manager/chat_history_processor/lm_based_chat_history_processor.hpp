// A history processor that asks a language model which message pairs matter for the new user message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemo_core/async.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/logging.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/request_processor.hpp"
#include "vemo_ruva/chat_history_manager/chat_history_processor/chat_history_processor.hpp"
#include "vemo_ruva/chat_history_manager/schema/schema.hpp"

namespace vemo_ruva::chat_history_manager::chat_history_processor {

// The key of the model's reply that lists the ids of the relevant pairs.
inline constexpr std::string_view DEFAULT_LM_OUTPUT_KEY = "relevant_pair_ids";

// Judges the pairs in batches of `batch_size`, one LM request per batch, one batch after another. Each pair of a
// batch gets a fresh random id for that one request; the model answers with the ids of the relevant pairs under
// `lm_output_key`, and the result lists their pairs in the model's order, batch after batch (an id named twice gives
// its pair twice). The request processor takes the prompt variables "message_pairs" (the batch text) and
// "user_message".
//
// A batch whose request fails, whose reply is not a mapping, or whose reply holds no list under `lm_output_key`
// contributes nothing, with a log line; the next batches are still sent. Of the returned list only the texts that
// are ids of the batch count: other ids, numbers, lists and mappings are dropped.
class LMBasedChatHistoryProcessor : public BaseChatHistoryProcessor,
                                    public vemo_inference::UsesLM<LMBasedChatHistoryProcessor> {
 public:
  // Turns one pair into its text for the prompt, given the pair's id.
  using FormatterFn = std::function<std::string(const std::string& id, const schema::MessagePair& pair)>;
  // Pair ids to pairs, in the batch's order.
  using MessagePairsMap = std::vector<std::pair<std::string, schema::MessagePair>>;

  // A `formatter_fn` handed over as a named argument (`from_lm_components`, `from_kwargs`).
  class Formatter : public vemo_core::Object {
   public:
    explicit Formatter(FormatterFn fn) : fn(std::move(fn)) {}
    FormatterFn fn;
    std::string type_name() const override { return "Formatter"; }
  };

  // Nothing is checked: a `batch_size` below 1 is refused by `process`. An empty `formatter_fn` stands for
  // `_format_message_pairs`.
  explicit LMBasedChatHistoryProcessor(vemo_inference::LMRequestProcessorPtr lm_request_processor,
                                       std::string lm_output_key = std::string(DEFAULT_LM_OUTPUT_KEY),
                                       std::int64_t batch_size = 5, FormatterFn formatter_fn = nullptr);

  // The constructor's arguments by name, as `from_lm_components` hands them over: "lm_request_processor" (required),
  // "lm_output_key", "batch_size" and "formatter_fn" (a `Formatter`, or None); `TypeError` for another name or kind.
  static std::shared_ptr<LMBasedChatHistoryProcessor> from_kwargs(const vemo_core::Kwargs& kwargs);

  vemo_inference::LMRequestProcessorPtr lm_request_processor;
  std::string lm_output_key;
  std::int64_t batch_size;
  FormatterFn formatter_fn;

  // No request for an empty list. A `batch_size` below 1 raises `ValueError` before any request. Errors of the
  // formatter propagate (a pair holding a null message: `AttributeError` "'NoneType' object has no attribute
  // 'contents'"); the request's own failures do not (see the class comment), a null `lm_request_processor` among
  // them.
  vemo_core::Task<std::vector<schema::MessagePair>> process(std::vector<schema::MessagePair> message_pairs,
                                                            std::optional<std::string> user_message) override;

  // The formatted pairs of one batch, one empty line between two.
  std::string _format_batch_context(const MessagePairsMap& message_pairs_map) const;
  // The list the model gave under `lm_output_key`, as it gave it; empty (with a log line) when the request failed or
  // the reply had no such list.
  vemo_core::Task<vemo_core::List> _get_selected_ids(std::string message_pairs,
                                                     std::optional<std::string> user_message);
  // "<Pair>\nid: <id>\nuser: <user text>\nassistant: <assistant text>\n</Pair>", the messages taken by their place in
  // the pair, not their roles.
  static std::string _format_message_pairs(const std::string& id_, const schema::MessagePair& message_pair);

 private:
  // Named after the concrete class, fetched on first use.
  const vemo_core::LoggerPtr& logger() const;

  mutable std::once_flag logger_once_;
  mutable vemo_core::LoggerPtr logger_;
};

}  // namespace vemo_ruva::chat_history_manager::chat_history_processor
