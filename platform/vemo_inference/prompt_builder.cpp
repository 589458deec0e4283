/*
 * Turns a pair of templates and a set of named values into chat messages. The constructor checks
 * the settings and collects the placeholder names; `from_kwargs` splits a single mapping into the
 * constructor's arguments. Formatting goes through `fill`, which adds the key defaults before the
 * template filler runs. The formatting methods are const and change no state.
 */
#include "vemo_inference/prompt_builder.hpp"

#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/template.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_inference/named_args.hpp"

namespace vemo_inference {

using vemo_core::Kwargs;
using vemo_core::Value;

PromptBuilder::PromptBuilder(std::string system_template, std::string user_template, const Kwargs& further)
    : system_template_(std::move(system_template)), user_template_(std::move(user_template)) {
  NamedArgs args(further, "PromptBuilder");
  // This has to run before `finish`, which would otherwise call a repeated template an unexpected
  // argument.
  for (const std::string_view template_name : {"system_template", "user_template"}) {
    if (args.has(template_name)) {
      throw vemo_core::TypeError("PromptBuilder() got multiple values for keyword argument '" +
                                 std::string(template_name) + "'");
    }
  }
  // None counts as absent here and leaves the defaults empty.
  if (auto defaults = args.optional_dict("key_defaults")) key_defaults_ = std::move(*defaults);
  args.finish();
  // Reading the field names also checks both templates, so a malformed one fails here and not at the first call.
  for (const std::string* text : {&system_template_, &user_template_}) {
    for (std::string& name : vemo_core::template_field_names(*text)) prompt_key_set_.insert(std::move(name));
  }
}

std::shared_ptr<PromptBuilder> PromptBuilder::from_kwargs(const Kwargs& named) {
  NamedArgs args(named, "PromptBuilder");
  std::string system = args.text("system_template", "");
  std::string user = args.text("user_template", "");
  // The constructor refuses templates among the further settings, so they are taken out of this
  // copy. Unknown names stay in it and are refused by the constructor's own `finish`, which is why
  // none is called here.
  Kwargs further = named;
  further.erase("system_template");
  further.erase("user_template");
  return std::make_shared<PromptBuilder>(std::move(system), std::move(user), further);
}

std::string PromptBuilder::fill(const std::string& text, const Kwargs& values) const {
  if (key_defaults_.empty()) return vemo_core::format_template(text, values);
  Kwargs all = values;
  // A default goes in only where the call gave no value, so the call's own value wins. Default
  // keys that are not texts are skipped.
  for (const auto& [key, value] : key_defaults_) {
    if (key.is_str() && !all.contains(key.as_str())) all.set(key.as_str(), value);
  }
  return vemo_core::format_template(text, all);
}

std::string PromptBuilder::format_system(const Kwargs& values) const { return fill(system_template_, values); }
std::string PromptBuilder::format_user(const Kwargs& values) const { return fill(user_template_, values); }

Messages PromptBuilder::format(const Kwargs& values) const {
  Messages messages;
  if (!system_template_.empty()) messages.push_back(Message::system(format_system(values)));
  // The user message is added even when its template is empty, and it comes last.
  // `LMRequestProcessor::_process` relies on that position when it appends further contents.
  messages.push_back(Message::user(vemo_core::List{Value(format_user(values))}));
  return messages;
}

std::string PromptBuilder::repr() const {
  return "PromptBuilder(system_template=" + vemo_core::quote_text(system_template_) +
         ", user_template=" + vemo_core::quote_text(user_template_) + ")";
}

Value PromptBuilder::get_attr(std::string_view name) const {
  if (name == "system_template") return system_template_;
  if (name == "user_template") return user_template_;
  if (name == "key_defaults") return key_defaults_;
  if (name == "prompt_key_set") {
    // The set is built anew on each read, so changing it does not alter the builder.
    vemo_core::Set keys;
    for (const std::string& key : prompt_key_set_) keys.add(key);
    return keys;
  }
  throw_no_attribute(name);
}

}  // namespace vemo_inference
