// Optional outside facilities.
//
// Some components stand on outside facilities that a build may leave out; each is compiled in by a CMake option
// `VEMO_WITH_<NAME>`. Such a component calls `check_optional_packages` first in its constructor, which raises an
// `ImportError` saying how to get the facility when the build lacks it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vemo_core {

struct OptionalPackage {
  std::string_view name;            // the name components check for
  std::string_view debian_package;  // what provides the facility; empty for a layer of our own
  std::string_view cmake_option;    // "VEMO_WITH_<NAME>"
  bool compiled_in;
};

// The optional packages this library knows, whether or not this build has them.
std::span<const OptionalPackage> optional_packages();

// Whether `package` can be used: compiled in (or marked present by a test); an unknown name cannot.
bool optional_package_available(std::string_view package);

// Returns when `package` can be used; otherwise raises `ImportError` "Package 'name' is not available. Install the
// Debian package <deb> and rebuild vemo_ruva with -DVEMO_WITH_<NAME>=ON (extra: <extras>)." ("... not available.
// Rebuild vemo_ruva with ..." for a layer of our own, which has no Debian package).
void check_optional_packages(std::string_view package, std::string_view extras);

// Test hook: marks `package` present or absent whatever the build holds; nullopt goes back to the build's answer.
// Returns the previous mark, so a caller can put it back.
std::optional<bool> set_optional_package_override(std::string_view package, std::optional<bool> present);

}  // namespace vemo_core
