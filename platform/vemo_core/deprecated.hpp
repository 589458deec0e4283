// The deprecation marker of constructors.
//
// A deprecated class calls `deprecated<Class>(...)` first in each of its constructors. The first construction of
// the class in the process gives one "DeprecationWarning" through `warn`:
// "<Class> is deprecated as of <deprecated_in> and will be removed in <removed_in>. <details>"; later ones give
// nothing. The marker changes nothing else: the constructor goes on as it would without it.
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>

#include "vemo_core/class_name.hpp"

namespace vemo_core {

// The form for callers that know the class's name as text; the once-per-class memory is keyed by that name.
void deprecated(std::string_view class_name, std::string_view deprecated_in, std::string_view removed_in,
                std::string_view details);

template <class T>
void deprecated(std::string_view deprecated_in, std::string_view removed_in, std::string_view details) {
  static const std::string name = unqualified_type_name(typeid(T));
  deprecated(name, deprecated_in, removed_in, details);
}

// Test hook: forgets which classes have given their notice, so that the next construction of each gives it again.
void reset_deprecation_notices();

}  // namespace vemo_core
