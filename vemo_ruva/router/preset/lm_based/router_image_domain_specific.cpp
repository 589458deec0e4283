/*
 * Assembles the prompt builder, the model invoker and the JSON parser for routing images with a
 * language model. Both optional mappings are read and unknown names refused before any part is
 * built. The route arguments are not among the parts, so they have to be added when the router is
 * made.
 */
#include "vemo_ruva/router/preset/lm_based/router_image_domain_specific.hpp"

#include "vemo_inference/builder.hpp"
#include "vemo_inference/named_args.hpp"
#include "vemo_inference/output_parser.hpp"
#include "vemo_inference/prompt_builder.hpp"

namespace vemo_ruva::router::preset::lm_based {

using vemo_core::Dict;
using vemo_core::Kwargs;
using vemo_core::Value;

namespace {

constexpr const char* DEFAULT_MODEL_ID = "google/gemini-2.5-flash";

// The given mapping when it is a non-empty dict (the caller's own, so that changes reach it), else a new one.
Dict arguments(vemo_inference::NamedArgs& args, std::string_view name) {
  std::optional<Dict> given = args.optional_dict(name);
  return given && !given->empty() ? *given : Dict();
}

}  // namespace

Kwargs get_router_image_domain_specific(const Kwargs& kwargs) {
  vemo_inference::NamedArgs args(kwargs, "get_router_image_domain_specific");
  Dict invoker_args = arguments(args, "lm_invoker_kwargs");
  const Dict builder_args = arguments(args, "prompt_builder_kwargs");
  args.finish();

  // Tests for presence only, so a `model_id` given as null is kept. When the caller passed a
  // non-empty mapping, the default is written into that mapping.
  if (!invoker_args.contains("model_id")) invoker_args.set("model_id", DEFAULT_MODEL_ID);
  const Kwargs templates{{"system_template", SYSTEM_PROMPT}, {"user_template", USER_PROMPT}};
  // A caller's own "system_template" or "user_template" does not replace these: a name on both
  // sides is a `TypeError`.
  auto prompt_builder = vemo_inference::PromptBuilder::from_kwargs(
      vemo_core::merge_kwargs(templates, Kwargs::from_dict(builder_args), "PromptBuilder"));
  auto lm_invoker = vemo_inference::build_lm_invoker(Kwargs::from_dict(invoker_args));
  auto output_parser = std::make_shared<vemo_inference::JSONOutputParser>();
  return Kwargs{{"prompt_builder", Value(std::move(prompt_builder))},
                {"lm_invoker", Value(std::move(lm_invoker))},
                {"output_parser", Value(std::move(output_parser))}};
}

}  // namespace vemo_ruva::router::preset::lm_based
