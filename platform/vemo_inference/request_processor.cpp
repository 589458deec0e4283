/*
 * Carries one language-model call from prompt values to the final reply. Both `process` forms end
 * in the virtual `_process`, which fills the templates, extends the user message, awaits the
 * invoker and decides whether the reply still needs parsing.
 */
#include "vemo_inference/request_processor.hpp"

#include "vemo_core/errors.hpp"

namespace vemo_inference {

using vemo_core::Kwargs;
using vemo_core::List;
using vemo_core::Task;
using vemo_core::Value;

LMRequestProcessor::LMRequestProcessor(PromptBuilderPtr prompt_builder, LMInvokerPtr lm_invoker,
                                       OutputParserPtr output_parser)
    : prompt_builder_(std::move(prompt_builder)),
      lm_invoker_(std::move(lm_invoker)),
      output_parser_(std::move(output_parser)) {
  // The checks look at the members, since the parameters have been moved from by now.
  if (!prompt_builder_) throw vemo_core::ValueError("LMRequestProcessor needs a prompt builder.");
  if (!lm_invoker_) throw vemo_core::ValueError("LMRequestProcessor needs an LM invoker.");
}

// Skips the null checks, so a subclass that leaves out the builder or the invoker must override
// `_process`, which dereferences both.
LMRequestProcessor::LMRequestProcessor(WithoutParts, PromptBuilderPtr prompt_builder, LMInvokerPtr lm_invoker,
                                       OutputParserPtr output_parser)
    : prompt_builder_(std::move(prompt_builder)),
      lm_invoker_(std::move(lm_invoker)),
      output_parser_(std::move(output_parser)) {}

Task<Value> LMRequestProcessor::process(vemo_core::Dict prompt_kwargs, std::optional<List> extra_contents) {
  ProcessArgs args{std::move(prompt_kwargs), std::move(extra_contents), Value()};
  co_return co_await _process(std::move(args));
}

Task<Value> LMRequestProcessor::process(ProcessArgs args) { co_return co_await _process(std::move(args)); }

// The coroutine owns `args` but holds just a pointer to the processor, which therefore has to
// outlive the task.
Task<Value> LMRequestProcessor::_process(ProcessArgs args) {
  Messages messages = prompt_builder_->format(Kwargs::from_dict(args.prompt_kwargs));
  if (args.user_multimodal_contents && !args.user_multimodal_contents->empty()) {
    const Message& user = *messages.back();
    List contents;
    // An empty user template adds nothing of its own: the contents stand alone.
    for (const Value& item : user.contents()) {
      if (!(item.is_str() && item.as_str().empty())) contents.append(item);
    }
    // A text and two attachments make three items; with an empty text there are two.
    for (const Value& item : *args.user_multimodal_contents) contents.append(item);
    // `user` refers into the old message, so its role and metadata are read before the assignment
    // releases it.
    messages.back() = std::make_shared<Message>(user.role(), std::move(contents), user.metadata());
  }
  Value reply = co_await lm_invoker_->invoke(std::move(messages), std::move(args.event_emitter));
  if (const auto output = reply.as<LMOutput>()) {
    // A falsy structured output, such as None, counts as absent, and the text is parsed instead.
    if (vemo_core::truthy(output->structured_output) || !output_parser_) co_return reply;
    co_return output_parser_->parse(output->text);
  }
  // A reply that is neither an `LMOutput` nor a text is returned unparsed, even when there is a
  // parser.
  if (reply.is_str() && output_parser_) co_return output_parser_->parse(reply.as_str());
  co_return reply;
}

Value LMRequestProcessor::get_attr(std::string_view name) const {
  if (name == "prompt_builder") return prompt_builder_;
  if (name == "lm_invoker") return lm_invoker_;
  if (name == "output_parser") return output_parser_;
  throw_no_attribute(name);
}

}  // namespace vemo_inference
