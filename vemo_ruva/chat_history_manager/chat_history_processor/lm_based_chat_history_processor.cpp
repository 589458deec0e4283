/*
 * Cuts the history into batches, shows each batch to the language model as text with a random id
 * per pair, and maps the ids in the reply back to pairs. `process` drives it:
 * `_format_batch_context` renders a batch, `_get_selected_ids` sends it and reduces failures to an
 * empty list, and a per-batch index resolves the answer. Formatting stays outside that error
 * handling, so its exceptions end the whole call, while a failed request costs one batch only.
 */
#include "vemo_ruva/chat_history_manager/chat_history_processor/lm_based_chat_history_processor.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "vemo_core/class_name.hpp"
#include "vemo_core/deprecated.hpp"
#include "vemo_core/errors.hpp"
#include "vemo_core/uuid.hpp"
#include "vemo_inference/named_args.hpp"

namespace vemo_ruva::chat_history_manager::chat_history_processor {

using schema::MessagePair;
using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

// An empty formatter is replaced here, once, so `_format_batch_context` can call `formatter_fn`
// without testing it.
LMBasedChatHistoryProcessor::LMBasedChatHistoryProcessor(vemo_inference::LMRequestProcessorPtr lm_request_processor_,
                                                         std::string lm_output_key_, std::int64_t batch_size_,
                                                         FormatterFn formatter_fn_)
    : lm_request_processor(std::move(lm_request_processor_)),
      lm_output_key(std::move(lm_output_key_)),
      batch_size(batch_size_),
      formatter_fn(formatter_fn_ ? std::move(formatter_fn_) : FormatterFn(&_format_message_pairs)) {
  vemo_core::deprecated<LMBasedChatHistoryProcessor>("0.8", "0.9", DEPRECATION_MESSAGE);
}

std::shared_ptr<LMBasedChatHistoryProcessor> LMBasedChatHistoryProcessor::from_kwargs(const vemo_core::Kwargs& kwargs) {
  vemo_inference::NamedArgs args(kwargs, "LMBasedChatHistoryProcessor");
  auto processor = args.object<vemo_inference::LMRequestProcessor>("lm_request_processor");
  std::string key = args.text("lm_output_key", std::string(DEFAULT_LM_OUTPUT_KEY));
  const std::int64_t size = args.integer("batch_size", 5);
  FormatterFn formatter;
  // None leaves `formatter` empty, which the constructor then turns into the built-in format.
  const Value given = args.value("formatter_fn");
  if (!given.is_none()) {
    auto object = given.as<Formatter>();
    if (!object) args.throw_wrong_kind("formatter_fn", "Formatter or None", given);
    formatter = object->fn;
  }
  // Has to follow the reads above, because a name that none of them asked for is refused here.
  args.finish();
  return std::make_shared<LMBasedChatHistoryProcessor>(std::move(processor), std::move(key), size,
                                                       std::move(formatter));
}

const vemo_core::LoggerPtr& LMBasedChatHistoryProcessor::logger() const {
  // Fetched late because inside this class's constructor `*this` would not yet have a subclass's
  // type, and the name would be wrong. The once flag lets concurrent first calls share one fetch.
  std::call_once(logger_once_,
                 [this] { logger_ = vemo_core::LoggerManager().get_logger(vemo_core::class_name(*this)); });
  return logger_;
}

Task<std::vector<MessagePair>> LMBasedChatHistoryProcessor::process(std::vector<MessagePair> message_pairs,
                                                                    std::optional<std::string> user_message) {
  // A size of zero cannot cut the list, and a negative one would silently select nothing: both are refused.
  if (batch_size < 1) {
    // Stands ahead of the loop, so a bad size is refused for an empty history too.
    throw vemo_core::ValueError("`batch_size` must be at least 1, got " + std::to_string(batch_size) + ".");
  }
  std::vector<MessagePair> selected;
  const auto size = static_cast<std::size_t>(batch_size);
  // The step is clamped to what remains, so `start` lands exactly on the list's size: 12 pairs
  // with size 5 give the ranges 0 to 5, 5 to 10 and 10 to 12.
  for (std::size_t start = 0; start < message_pairs.size(); start += std::min(size, message_pairs.size() - start)) {
    const std::size_t end = start + std::min(size, message_pairs.size() - start);
    // Ids are made only now, after the previous batch's request: each names its pair for this one request.
    MessagePairsMap batch;
    batch.reserve(end - start);
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = start; i < end; ++i) {
      std::string id = vemo_core::uuid4();
      // Must come before the append: it copies `id`, which the next line moves away, and
      // `batch.size()` is still the position the pair is about to take.
      index.emplace(id, batch.size());
      batch.emplace_back(std::move(id), message_pairs[i]);
    }
    std::string context = _format_batch_context(batch);
    // Awaiting inside the loop keeps the requests sequential. `user_message` is copied, not moved,
    // because the next batch needs it again.
    const List ids = co_await _get_selected_ids(std::move(context), user_message);
    for (const Value& id : ids) {
      if (!id.is_str()) continue;
      // The index knows this batch only, so an invented id or one from an earlier batch finds
      // nothing. The pair is copied out because the model may name the same id again.
      auto found = index.find(id.as_str());
      if (found != index.end()) selected.push_back(batch[found->second].second);
    }
  }
  co_return selected;
}

std::string LMBasedChatHistoryProcessor::_format_batch_context(const MessagePairsMap& message_pairs_map) const {
  std::string context;
  bool first = true;
  for (const auto& [id, pair] : message_pairs_map) {
    if (!first) context += "\n\n";
    first = false;
    context += formatter_fn(id, pair);
  }
  return context;
}

Task<List> LMBasedChatHistoryProcessor::_get_selected_ids(std::string message_pairs,
                                                          std::optional<std::string> user_message) {
  try {
    Dict prompt_kwargs{{"message_pairs", Value(std::move(message_pairs))}, {"user_message", Value(user_message)}};
    // A host may have handed over no request processor: inside this block its absence fails the batch like a
    // failed request, instead of dereferencing null.
    if (!lm_request_processor) throw vemo_core::AttributeError("'NoneType' object has no attribute 'process'");
    const Value reply = co_await lm_request_processor->process(std::move(prompt_kwargs));
    if (!reply.is_dict()) {
      logger()->warning("Language model output is not a dictionary.");
      co_return List();
    }
    // A missing key reads as None, so it ends in the same warning as a value of the wrong kind.
    const Value ids = reply.as_dict().get(Value(lm_output_key));
    if (ids.is_list()) co_return ids.as_list();
    logger()->warning("Expected " + lm_output_key + " to be a list, got " + vemo_core::type_display(ids) + ".");
    co_return List();
  } catch (...) {
    // Cancellation must reach the awaiting caller; if it were swallowed here, `process` would go
    // on to the next batch.
    if (vemo_core::is_cancellation(std::current_exception())) throw;
    logger()->exception("Failed to process the chat history using the language model.");
  }
  co_return List();
}

std::string LMBasedChatHistoryProcessor::_format_message_pairs(const std::string& id_,
                                                               const MessagePair& message_pair) {
  const auto& [user, assistant] = message_pair;
  // A null message throws in `message_text`; one without texts leaves its label with nothing after
  // it.
  return "<Pair>\nid: " + id_ + "\nuser: " + detail::message_text(user) +
         "\nassistant: " + detail::message_text(assistant) + "\n</Pair>";
}

}  // namespace vemo_ruva::chat_history_manager::chat_history_processor
