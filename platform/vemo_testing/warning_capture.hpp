// Capturing the runtime's general warnings in a test.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/warnings.hpp"

namespace vemo_testing {

// While alive, collects every warning given through `vemo_core::warn` in place of writing it to stderr; puts the
// previous warning handler back when it goes. Captures nest.
//
// Deprecation notices come once per class and process: call `vemo_core::reset_deprecation_notices()` first to see
// the notice of a class that another test may have constructed already.
class WarningCapture {
 public:
  WarningCapture();
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  // (category, message) of each warning, in the order they came.
  std::vector<vemo_core::Warning> warnings() const;
  std::vector<std::string> messages(std::string_view category) const;
  bool contains(std::string_view category, std::string_view message) const;
  void clear();

 private:
  struct Store;
  std::shared_ptr<Store> store_;  // shared with the installed handler, which another thread may still be calling
  vemo_core::WarningHandler previous_;
};

}  // namespace vemo_testing
