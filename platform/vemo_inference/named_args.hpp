// Reading a callee's named arguments at a dynamic boundary (presets, `from_lm_components`, `build_lm_invoker`),
// checking each one's kind and wording the failures as the library's named-argument errors:
//
//   LMBasedRouter() missing required argument: 'default_route'                 (TypeError)
//   LMBasedRouter() argument 'default_route' must be str, not int              (TypeError)
//   LMBasedRouter() got an unexpected keyword argument 'colour'                (TypeError, from `finish`)
//
// A class D that `UsesLM` builds from named arguments reads them this way in its `from_kwargs`:
//
//   static std::shared_ptr<D> from_kwargs(const Kwargs& kwargs) {
//     NamedArgs args(kwargs, "D");
//     auto processor = args.object<LMRequestProcessor>("lm_request_processor");
//     std::string key = args.text("lm_output_key", "route");
//     args.finish();
//     return std::make_shared<D>(std::move(processor), std::move(key));
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "vemo_core/kwargs.hpp"
#include "vemo_core/value.hpp"

namespace vemo_inference {

class NamedArgs {
 public:
  NamedArgs(vemo_core::Kwargs given, std::string callee) : given_(std::move(given)), callee_(std::move(callee)) {}

  const std::string& callee() const noexcept { return callee_; }
  bool has(std::string_view name) const noexcept { return given_.contains(name); }

  // The value given for `name` (None included), or `fallback` when the name is absent.
  vemo_core::Value value(std::string_view name, vemo_core::Value fallback = vemo_core::Value());
  const vemo_core::Value& required(std::string_view name);

  // Kind-checked readers. A reader without a fallback makes the name required. None is refused unless the reader
  // says "optional"; an optional reader gives nullopt for None and for an absent name.
  std::string text(std::string_view name);
  std::string text(std::string_view name, std::string fallback);
  std::optional<std::string> optional_text(std::string_view name);
  std::int64_t integer(std::string_view name, std::int64_t fallback);
  double number(std::string_view name, double fallback);  // an int is taken as a number
  bool flag(std::string_view name, bool fallback);
  std::optional<vemo_core::Dict> optional_dict(std::string_view name);

  // An object of class T (or derived from it). `required` false: null when absent or None.
  template <class T>
  std::shared_ptr<T> object(std::string_view name, bool required = true) {
    const vemo_core::Value* v = find(name);
    if (v == nullptr || v->is_none()) {
      if (required) {
        if (v == nullptr) throw_missing(name);
        throw_wrong_kind(name, typeid(T), *v);
      }
      return nullptr;
    }
    if (auto object = v->as<T>()) return object;
    throw_wrong_kind(name, typeid(T), *v);
  }

  // A `TypeError` for the first given name that no reader asked for.
  void finish() const;

  [[noreturn]] void throw_missing(std::string_view name) const;
  [[noreturn]] void throw_wrong_kind(std::string_view name, std::string_view expected, const vemo_core::Value& v) const;
  [[noreturn]] void throw_wrong_kind(std::string_view name, const std::type_info& expected,
                                     const vemo_core::Value& v) const;

 private:
  // The given value, marking the name as read; null when absent.
  const vemo_core::Value* find(std::string_view name);

  vemo_core::Kwargs given_;
  std::string callee_;
  std::set<std::string, std::less<>> read_;
};

}  // namespace vemo_inference
