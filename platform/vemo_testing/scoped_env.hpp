// Setting environment variables for one test.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vemo_testing {

// Sets or clears environment variables and puts back, when it goes, the values they had before its first change.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // nullopt clears the variable.
  void set(const char* name, std::optional<std::string> value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vemo_testing
