/*
 * Overrides a package's presence and restores the previous override at the end, so nested
 * overrides must end in reverse order.
 */
#include "vemo_testing/optional_package.hpp"

#include "vemo_core/optional_packages.hpp"

namespace vemo_testing {

ScopedOptionalPackage::ScopedOptionalPackage(std::string_view name, bool present)
    : name_(name), previous_(vemo_core::set_optional_package_override(name, present)) {}

ScopedOptionalPackage::~ScopedOptionalPackage() { vemo_core::set_optional_package_override(name_, previous_); }

}  // namespace vemo_testing
