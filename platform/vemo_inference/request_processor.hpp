// The LM call pipeline (prompt builder → LM invoker → output parser) and `UsesLM`, which builds a component around
// one from its three parts.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "vemo_core/async.hpp"
#include "vemo_core/class_name.hpp"
#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/lm_invoker.hpp"
#include "vemo_inference/named_args.hpp"
#include "vemo_inference/output_parser.hpp"
#include "vemo_inference/prompt_builder.hpp"

namespace vemo_inference {

// The named form of `LMRequestProcessor::process`.
struct ProcessArgs {
  // Placeholder names to values; the keys must be texts.
  vemo_core::Dict prompt_kwargs{};
  // Appended to the user message after its text: texts, bytes and attachments.
  std::optional<vemo_core::List> user_multimodal_contents{};
  vemo_core::Value event_emitter{};
};

class LMRequestProcessor : public vemo_core::Object {
 public:
  // `output_parser` may be null: the invoker's reply then comes back as it is. A null prompt builder or invoker is
  // a `ValueError`.
  LMRequestProcessor(PromptBuilderPtr prompt_builder, LMInvokerPtr lm_invoker, OutputParserPtr output_parser = nullptr);

  // Formats the prompt, invokes the LM with the contents appended to the user message, and gives the reply:
  // an `LMOutput` that carries structured output as it is; otherwise the reply text (an `LMOutput`'s `text`) read
  // by the output parser (when there is none, the reply itself). Every failure propagates: a missing placeholder's
  // `KeyError`, the invoker's errors, the parser's `JSONDecodeError`.
  vemo_core::Task<vemo_core::Value> process(vemo_core::Dict prompt_kwargs,
                                            std::optional<vemo_core::List> extra_contents = std::nullopt);
  vemo_core::Task<vemo_core::Value> process(ProcessArgs args);

  // Null only in test doubles.
  const PromptBuilderPtr& prompt_builder() const noexcept { return prompt_builder_; }
  const LMInvokerPtr& lm_invoker() const noexcept { return lm_invoker_; }
  const OutputParserPtr& output_parser() const noexcept { return output_parser_; }

  std::string type_name() const override { return "LMRequestProcessor"; }
  vemo_core::Value get_attr(std::string_view name) const override;

 protected:
  // For test doubles, which answer on their own and may lack any part.
  struct WithoutParts {};
  LMRequestProcessor(WithoutParts, PromptBuilderPtr prompt_builder, LMInvokerPtr lm_invoker,
                     OutputParserPtr output_parser);

  virtual vemo_core::Task<vemo_core::Value> _process(ProcessArgs args);

 private:
  PromptBuilderPtr prompt_builder_;
  LMInvokerPtr lm_invoker_;
  OutputParserPtr output_parser_;
};

using LMRequestProcessorPtr = std::shared_ptr<LMRequestProcessor>;

// A class that can be built from named arguments, as `UsesLM` builds it: D reads its constructor arguments with
// `NamedArgs` (see named_args.hpp) and refuses names it does not take.
template <class D>
concept BuildableFromKwargs = requires(const vemo_core::Kwargs& kwargs) {
  { D::from_kwargs(kwargs) } -> std::convertible_to<std::shared_ptr<D>>;
};

// Mixed into the LM-based classes (`class LMBasedRouter : public BaseRouter, public UsesLM<LMBasedRouter>`), it
// gives them `from_lm_components`.
template <class D>
class UsesLM {
 public:
  // Builds the request processor from the three parts, then D from `further` with "lm_request_processor" added. A
  // name given in `further` too is the `TypeError` "D() got multiple values for keyword argument
  // 'lm_request_processor'"; D's own checks follow.
  //
  // The requirement on D is checked in the bodies, not in requires-clauses: D is incomplete where UsesLM<D> is
  // instantiated as its base, and clang 14 judges (and remembers) such a clause there, against a D without members.
  static std::shared_ptr<D> from_lm_components(PromptBuilderPtr prompt_builder, LMInvokerPtr lm_invoker,
                                               OutputParserPtr output_parser,
                                               const vemo_core::Kwargs& further = vemo_core::Kwargs()) {
    static_assert(BuildableFromKwargs<D>, "UsesLM<D> needs a static D::from_kwargs(const Kwargs&)");
    auto processor = std::make_shared<LMRequestProcessor>(std::move(prompt_builder), std::move(lm_invoker),
                                                          std::move(output_parser));
    const vemo_core::Kwargs base{{"lm_request_processor", vemo_core::Value(std::move(processor))}};
    return D::from_kwargs(vemo_core::merge_kwargs(base, further, vemo_core::unqualified_type_name(typeid(D))));
  }

  // The three parts by name among `named` ("prompt_builder", "lm_invoker", "output_parser"; the parser may be
  // None), as a preset's mapping hands them over, with kind checks; the other names go to D.
  static std::shared_ptr<D> from_lm_components(const vemo_core::Kwargs& named) {
    static_assert(BuildableFromKwargs<D>, "UsesLM<D> needs a static D::from_kwargs(const Kwargs&)");
    NamedArgs args(named, "from_lm_components");
    auto prompt_builder = args.object<PromptBuilder>("prompt_builder");
    auto lm_invoker = args.object<BaseLMInvoker>("lm_invoker");
    auto output_parser = args.object<BaseOutputParser>("output_parser", false);
    vemo_core::Kwargs further = named;
    for (const char* part : {"prompt_builder", "lm_invoker", "output_parser"}) further.erase(part);
    return from_lm_components(std::move(prompt_builder), std::move(lm_invoker), std::move(output_parser), further);
  }

 protected:
  UsesLM() = default;
};

}  // namespace vemo_inference
