// The unqualified, demangled name of an object's dynamic type ("RuleBasedRouter"), as loggers and event texts
// show it.
#pragma once

#include <string>
#include <typeinfo>

namespace vemo_core {

// "vemo_ruva::router::RuleBasedRouter" becomes "RuleBasedRouter"; template arguments are dropped.
std::string unqualified_type_name(const std::type_info& type);

template <class T>
std::string class_name(const T& object) {
  return unqualified_type_name(typeid(object));
}

}  // namespace vemo_core
