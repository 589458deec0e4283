/*
 * Reads keyword arguments by name while recording which names were asked for. The readers go
 * through `find`, which marks a given name, then check the kind and throw a `TypeError` that
 * starts with the callee's name. `finish` compares the given names with that record, so it has to
 * run after the last reader; a name not read by then is reported as unexpected.
 */
#include "vemo_inference/named_args.hpp"

#include "vemo_core/class_name.hpp"
#include "vemo_core/errors.hpp"

namespace vemo_inference {

using vemo_core::TypeError;
using vemo_core::Value;

const Value* NamedArgs::find(std::string_view name) {
  const Value* v = given_.find(name);
  // `has` leaves no such mark, so a name that is tested with it but not read still fails in
  // `finish`.
  if (v != nullptr) read_.emplace(name);
  return v;
}

Value NamedArgs::value(std::string_view name, Value fallback) {
  const Value* v = find(name);
  return v != nullptr ? *v : std::move(fallback);
}

const Value& NamedArgs::required(std::string_view name) {
  const Value* v = find(name);
  if (v == nullptr) throw_missing(name);
  return *v;
}

std::string NamedArgs::text(std::string_view name) {
  const Value& v = required(name);
  if (!v.is_str()) throw_wrong_kind(name, "str", v);
  return v.as_str();
}

std::string NamedArgs::text(std::string_view name, std::string fallback) {
  const Value* v = find(name);
  if (v == nullptr) return fallback;
  if (!v->is_str()) throw_wrong_kind(name, "str", *v);
  return v->as_str();
}

std::optional<std::string> NamedArgs::optional_text(std::string_view name) {
  const Value* v = find(name);
  // The null test has to come first, as the None test dereferences `v`.
  if (v == nullptr || v->is_none()) return std::nullopt;
  if (!v->is_str()) throw_wrong_kind(name, "str or None", *v);
  return v->as_str();
}

std::int64_t NamedArgs::integer(std::string_view name, std::int64_t fallback) {
  const Value* v = find(name);
  if (v == nullptr) return fallback;
  if (!v->is_int()) throw_wrong_kind(name, "int", *v);
  return v->as_int();
}

double NamedArgs::number(std::string_view name, double fallback) {
  const Value* v = find(name);
  if (v == nullptr) return fallback;
  if (!v->is_number()) throw_wrong_kind(name, "float", *v);
  return v->as_float();
}

bool NamedArgs::flag(std::string_view name, bool fallback) {
  const Value* v = find(name);
  if (v == nullptr) return fallback;
  if (!v->is_bool()) throw_wrong_kind(name, "bool", *v);
  return v->as_bool();
}

std::optional<vemo_core::Dict> NamedArgs::optional_dict(std::string_view name) {
  const Value* v = find(name);
  if (v == nullptr || v->is_none()) return std::nullopt;
  if (!v->is_dict()) throw_wrong_kind(name, "dict or None", *v);
  return v->as_dict();
}

void NamedArgs::finish() const {
  // The walk ends at the first unread name, so of two unknown names one is reported.
  for (const auto& [name, value] : given_) {
    if (!read_.contains(name)) {
      throw TypeError(callee_ + "() got an unexpected keyword argument '" + name + "'");
    }
  }
}

void NamedArgs::throw_missing(std::string_view name) const {
  throw TypeError(callee_ + "() missing required argument: '" + std::string(name) + "'");
}

void NamedArgs::throw_wrong_kind(std::string_view name, std::string_view expected, const Value& v) const {
  throw TypeError(callee_ + "() argument '" + std::string(name) + "' must be " + std::string(expected) + ", not " +
                  vemo_core::type_name(v));
}

// Names the expected class without its namespace, then shares the wording above: a 3 given where a
// `PromptBuilder` is expected reads "must be PromptBuilder, not int".
void NamedArgs::throw_wrong_kind(std::string_view name, const std::type_info& expected, const Value& v) const {
  throw_wrong_kind(name, vemo_core::unqualified_type_name(expected), v);
}

}  // namespace vemo_inference
