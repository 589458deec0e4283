/*
 * Changes environment variables of the process and restores them on destruction.
 */
#include "vemo_testing/scoped_env.hpp"

#include <cstdlib>
#include <utility>

namespace vemo_testing {

namespace {

void put(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

void ScopedEnv::set(const char* name, std::optional<std::string> value) {
  // Only the first change saves: "x" set to "1", then "2", still goes back to "x". A saved nullopt
  // means unset again.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name);
    saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  }
  put(name, value);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) put(name.c_str(), value);
}

}  // namespace vemo_testing
