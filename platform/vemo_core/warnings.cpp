#include "vemo_core/warnings.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace vemo_core {

namespace {

struct WarningState {
  std::mutex mutex;
  std::shared_ptr<const WarningHandler> handler;  // null: write to stderr
};

WarningState& state() {
  // Never destroyed: a warning may come during static destruction.
  static WarningState* const instance = new WarningState();
  return *instance;
}

}  // namespace

void warn(std::string message, std::string_view category) {
  std::shared_ptr<const WarningHandler> handler;
  {
    WarningState& s = state();
    std::lock_guard lock(s.mutex);
    handler = s.handler;
  }
  // Called outside the lock: the handler may itself warn, or be replaced meanwhile.
  if (handler) {
    (*handler)(Warning{std::string(category), std::move(message)});
    return;
  }
  std::string line;
  line.reserve(category.size() + message.size() + 3);
  line.append(category).append(": ").append(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

WarningHandler set_warning_handler(WarningHandler handler) {
  std::shared_ptr<const WarningHandler> next;
  if (handler) next = std::make_shared<const WarningHandler>(std::move(handler));
  WarningState& s = state();
  std::lock_guard lock(s.mutex);
  std::shared_ptr<const WarningHandler> previous = std::exchange(s.handler, std::move(next));
  return previous ? *previous : WarningHandler();
}

}  // namespace vemo_core
