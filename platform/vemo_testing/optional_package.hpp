// Marking an optional package present or absent in a test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo_testing {

// While alive, `vemo_core::check_optional_packages(name, ...)` answers as if the build had (or lacked) the package;
// the previous answer comes back when it goes.
class ScopedOptionalPackage {
 public:
  ScopedOptionalPackage(std::string_view name, bool present);
  ~ScopedOptionalPackage();
  ScopedOptionalPackage(const ScopedOptionalPackage&) = delete;
  ScopedOptionalPackage& operator=(const ScopedOptionalPackage&) = delete;

 private:
  std::string name_;
  std::optional<bool> previous_;
};

}  // namespace vemo_testing
