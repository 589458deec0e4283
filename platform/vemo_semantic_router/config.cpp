/*
 * Turns JSON or YAML text into one generic value and builds a router from that value, so both
 * formats pass the same checks. The file functions read, parse and then build, and a failure at
 * any step ends the work with an exception. Each mapping of a configuration is wrapped in a
 * `Section`, which looks up entries by name and words the errors. The routes are built before the
 * encoder, and both are handed to the router's constructor together with the optional settings.
 */
#include "vemo_semantic_router/config.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/files.hpp"
#include "vemo_core/json.hpp"
#include "vemo_core/text_forms.hpp"
#include "vemo_core/unicode.hpp"

namespace vemo_semantic_router {

using vemo_core::Dict;
using vemo_core::List;
using vemo_core::Value;
using vemo_core::ValueError;

namespace {

// The entries of a configuration mapping, read by name; `where` names the mapping in messages.
class Section {
 public:
  Section(const Value& value, std::string where) : where_(std::move(where)) {
    if (!value.is_dict()) throw ValueError("The " + where_ + " must be a mapping, got " + vemo_core::type_name(value));
    dict_ = value.as_dict();
  }

  // A key that is not a text is refused too: a YAML entry `1: x` has an integer key, which matches
  // no name in the list.
  void only(std::initializer_list<std::string_view> keys) const {
    for (const auto& [key, value] : dict_) {
      bool known = false;
      for (std::string_view k : keys) known = known || (key.is_str() && key.as_str() == k);
      if (!known) throw ValueError("Unknown key " + vemo_core::repr(key) + " in the " + where_ + ".");
    }
  }
  // An entry set to null reads as absent, so `"top_k": null` gives the default and `"url": null`
  // is reported as missing. Callers use the returned pointer only while the section is alive.
  const Value* find(std::string_view key) const {
    const Value* v = dict_.find(Value(key));
    return v != nullptr && !v->is_none() ? v : nullptr;
  }
  // The fallback stands in for an absent or null entry only; a value of another kind throws even
  // where a fallback is given. An empty text is accepted as it is.
  std::string text(std::string_view key, std::optional<std::string> fallback = std::nullopt) const {
    const Value* v = find(key);
    if (v == nullptr) {
      if (fallback) return *fallback;
      throw ValueError("The " + where_ + " needs " + vemo_core::quote_text(key) + ".");
    }
    if (!v->is_str()) throw wrong(key, "a text", *v);
    return v->as_str();
  }
  // Returns nothing for an absent or null entry and leaves the default to the caller: the encoders
  // put in 0.8 or 0.2, while a route passes the absence on. The range of the number is not checked
  // here.
  std::optional<double> number(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_number()) throw wrong(key, "a number", *v);
    return v->as_float();
  }
  ValueError wrong(std::string_view key, std::string_view expected, const Value& v) const {
    return ValueError("The " + where_ + "'s " + vemo_core::quote_text(key) + " must be " + std::string(expected) +
                      ", got " + vemo_core::type_name(v) + ".");
  }

 private:
  std::string where_;
  Dict dict_;
};

EncoderPtr encoder_from_config(const Value& value) {
  const Section section(value, "encoder");
  // The type is read before the keys are checked because the permitted keys depend on it. A
  // mapping with both an unknown type and unknown keys is therefore reported for its type.
  const std::string type = section.text("type");
  if (type == "huggingface_endpoint") {
    section.only({"type", "url", "name", "score_threshold"});
    return std::make_shared<HFEndpointEncoder>(section.text("name", "hf_endpoint"), section.text("url"),
                                               std::string(HFEndpointEncoder::NO_KEY),
                                               section.number("score_threshold").value_or(0.8));
  }
  if (type == "clip") {
    section.only({"type", "model_name", "name", "score_threshold"});
    return std::make_shared<CLIPEncoder>(section.text("model_name", "openai/clip-vit-base-patch16"),
                                         section.text("name", "clip"),
                                         section.number("score_threshold").value_or(0.2));
  }
  throw ValueError("Unsupported encoder type " + vemo_core::quote_text(type) +
                   ": expected 'huggingface_endpoint' or 'clip'.");
}

RoutePtr route_from_config(const Value& value) {
  const Section section(value, "route");
  section.only({"name", "utterances", "score_threshold", "metadata"});
  std::string name = section.text("name");
  const Value* utterances = section.find("utterances");
  if (utterances == nullptr) throw ValueError("The route needs 'utterances'.");
  if (!utterances->is_list()) throw section.wrong("utterances", "a list of texts", *utterances);
  // Every element is checked before the route is made, so one number among the texts refuses the
  // whole route. An empty list passes.
  for (const Value& u : utterances->as_list()) {
    if (!u.is_str()) throw section.wrong("utterances", "a list of texts", *utterances);
  }
  std::optional<Dict> metadata;
  if (const Value* m = section.find("metadata")) {
    if (!m->is_dict()) throw section.wrong("metadata", "a mapping", *m);
    metadata = m->as_dict();
  }
  // The copy gives the route a list of its own, apart from the configuration value it was read
  // from.
  return std::make_shared<Route>(std::move(name), utterances->as_list().copy(), std::move(metadata),
                                 section.number("score_threshold"));
}

// Aliases repeat a node wherever they stand, and each repetition becomes a value of its own: a few hundred bytes of
// aliases of aliases would otherwise become billions of values. The values built from a text are held to a number
// that grows with the text, far above what anchors for shared route lists ever need.
struct YamlBudget {
  std::uint64_t values_left;
};

// Converts a node and everything below it, depth first. `depth` counts the levels of the current
// path, while `budget` is one counter shared by the whole conversion. Every node costs one,
// containers and mapping keys included: `a: [1, 2]` costs five, for the mapping, the key, the list
// and two numbers.
Value yaml_to_value(const YAML::Node& node, int depth, YamlBudget& budget) {
  if (depth > 1000) throw vemo_core::RuntimeError("The configuration is nested too deeply.");
  // The test must come before the decrement, since the counter is unsigned and would wrap from
  // zero to a huge number.
  if (budget.values_left == 0) {
    throw ValueError("The YAML configuration cannot be read: its aliases expand to too many values.");
  }
  --budget.values_left;
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return Value();
    case YAML::NodeType::Sequence: {
      List list;
      for (const YAML::Node& item : node) list.append(yaml_to_value(item, depth + 1, budget));
      return list;
    }
    case YAML::NodeType::Map: {
      Dict dict;
      for (const auto& entry : node) {
        // Keys go through the same scalar rules as values, so a plain `1` or `true` as a key does
        // not become a text.
        Value key = yaml_to_value(entry.first, depth + 1, budget);
        dict.set(std::move(key), yaml_to_value(entry.second, depth + 1, budget));
      }
      return dict;
    }
    case YAML::NodeType::Scalar:
      break;
  }
  const std::string& text = node.Scalar();
  if (node.Tag() == "!") return text;  // quoted: always a text
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return Value();
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // `std::from_chars` accepts no leading plus sign, so it is stepped over and `+5` reads as 5.
  // Empty text has already returned, so there is a first character to look at. If no number
  // follows, `text` is returned whole, plus sign included.
  if (*first == '+') ++first;
  std::int64_t integer = 0;
  // Integers are tried first so that `5` does not become a floating-point number, and both
  // attempts must use up the whole text. `1.5` stops the integer attempt at the point and is then
  // read as a double, an integer too large for 64 bits also falls through to the double, and `5
  // items` stays a text.
  if (auto [end, ec] = std::from_chars(first, last, integer); ec == std::errc() && end == last) return integer;
  double number = 0;
  if (auto [end, ec] = std::from_chars(first, last, number); ec == std::errc() && end == last) return number;
  return text;
}

}  // namespace

SemanticRouterPtr router_from_config(const Value& config) {
  const Section section(config, "router configuration");
  section.only({"encoder", "routes", "top_k", "aggregation"});
  const Value* encoder = section.find("encoder");
  if (encoder == nullptr) throw ValueError("The router configuration needs 'encoder'.");
  std::vector<RoutePtr> routes;
  if (const Value* listed = section.find("routes")) {
    if (!listed->is_list()) throw section.wrong("routes", "a list", *listed);
    for (const Value& route : listed->as_list()) routes.push_back(route_from_config(route));
  }
  // Both settings are passed on unconverted, and only when present, so the router's own defaults
  // and argument checks apply to them.
  vemo_core::Kwargs further;
  if (const Value* top_k = section.find("top_k")) further.set("top_k", *top_k);
  if (const Value* aggregation = section.find("aggregation")) further.set("aggregation", *aggregation);
  // Making a CLIP encoder calls the registered factory, so this waits until the routes have been
  // accepted. It also stands outside the `try`, and its errors keep their kind.
  EncoderPtr built = encoder_from_config(*encoder);
  try {
    return std::make_shared<SemanticRouter>(std::move(built), std::move(routes), nullptr, "local", further);
  } catch (const vemo_core::TypeError& e) {
    throw ValueError(std::string("The router configuration is invalid: ") + e.what());
  }
}

Value parse_json_config(std::string_view text) {
  if (!vemo_core::is_valid_utf8(text)) {
    throw vemo_core::UnicodeError("'utf-8' codec can't decode the configuration: it is not valid UTF-8 text");
  }
  return vemo_core::parse_json(text);
}

Value parse_yaml_config(std::string_view text) {
  if (!vemo_core::is_valid_utf8(text)) {
    throw vemo_core::UnicodeError("'utf-8' codec can't decode the configuration: it is not valid UTF-8 text");
  }
  try {
    // The allowance is 100,000 values plus four for each byte: a text of 500 bytes may give
    // 102,000 values.
    YamlBudget budget{100'000 + 4 * static_cast<std::uint64_t>(text.size())};
    // Aliases are expanded by the conversion, where the budget counts them. Only the YAML
    // library's exceptions are reworded below; the errors for depth and budget leave with their
    // own messages.
    return yaml_to_value(YAML::Load(std::string(text)), 0, budget);
  } catch (const YAML::Exception& e) {
    throw ValueError(std::string("The YAML configuration cannot be read: ") + e.what());
  }
}

SemanticRouterPtr router_from_json_file(const std::string& path) {
  return router_from_config(parse_json_config(vemo_core::read_regular_file(path)));
}

SemanticRouterPtr router_from_yaml_file(const std::string& path) {
  return router_from_config(parse_yaml_config(vemo_core::read_regular_file(path)));
}

}  // namespace vemo_semantic_router
