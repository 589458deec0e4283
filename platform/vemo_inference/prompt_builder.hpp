// Prompt templates: a system template and a user template with `{name}` placeholders and doubled braces for
// literal braces, filled through vemo_core's template filler.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"
#include "vemo_inference/schema.hpp"

namespace vemo_inference {

class PromptBuilder : public vemo_core::Object {
 public:
  // `further` holds the further settings by name: "key_defaults", a dict of values for placeholders that a call of
  // `format` leaves out. A name that is no setting, or a template given again, is a `TypeError` naming it; a
  // malformed template is a `ValueError` (as the template filler words it).
  PromptBuilder(std::string system_template, std::string user_template,
                const vemo_core::Kwargs& further = vemo_core::Kwargs());
  // Every setting by name, as presets hand them over: "system_template", "user_template" (both default to the
  // empty text) and the further settings.
  static std::shared_ptr<PromptBuilder> from_kwargs(const vemo_core::Kwargs& named);

  const std::string& system_template() const noexcept { return system_template_; }
  const std::string& user_template() const noexcept { return user_template_; }
  const vemo_core::Dict& key_defaults() const noexcept { return key_defaults_; }
  // The names of the placeholders of both templates.
  const std::set<std::string>& prompt_key_set() const noexcept { return prompt_key_set_; }

  // The prompt that `BaseLMInvoker::invoke` takes: a system message when the system template is not empty, then
  // the user message. Values the templates do not name are ignored; a placeholder without a value (here or among
  // the key defaults) is a `KeyError` naming it.
  Messages format(const vemo_core::Kwargs& values) const;
  // The filled templates alone.
  std::string format_system(const vemo_core::Kwargs& values) const;
  std::string format_user(const vemo_core::Kwargs& values) const;

  std::string type_name() const override { return "PromptBuilder"; }
  // PromptBuilder(system_template='...', user_template='...')
  std::string repr() const override;
  vemo_core::Value get_attr(std::string_view name) const override;

 private:
  std::string fill(const std::string& text, const vemo_core::Kwargs& values) const;

  std::string system_template_;
  std::string user_template_;
  vemo_core::Dict key_defaults_;
  std::set<std::string> prompt_key_set_;
};

using PromptBuilderPtr = std::shared_ptr<PromptBuilder>;

}  // namespace vemo_inference
