#include "vemo_testing/warning_capture.hpp"

#include <mutex>
#include <utility>

namespace vemo_testing {

struct WarningCapture::Store {
  mutable std::mutex mutex;
  std::vector<vemo_core::Warning> warnings;
};

WarningCapture::WarningCapture() : store_(std::make_shared<Store>()) {
  previous_ = vemo_core::set_warning_handler([store = store_](const vemo_core::Warning& warning) {
    std::lock_guard lock(store->mutex);
    store->warnings.push_back(warning);
  });
}

WarningCapture::~WarningCapture() { vemo_core::set_warning_handler(std::move(previous_)); }

std::vector<vemo_core::Warning> WarningCapture::warnings() const {
  std::lock_guard lock(store_->mutex);
  return store_->warnings;
}

std::vector<std::string> WarningCapture::messages(std::string_view category) const {
  std::vector<std::string> out;
  for (auto& warning : warnings()) {
    if (warning.category == category) out.push_back(std::move(warning.message));
  }
  return out;
}

bool WarningCapture::contains(std::string_view category, std::string_view message) const {
  for (const auto& warning : warnings()) {
    if (warning.category == category && warning.message == message) return true;
  }
  return false;
}

void WarningCapture::clear() {
  std::lock_guard lock(store_->mutex);
  store_->warnings.clear();
}

}  // namespace vemo_testing
