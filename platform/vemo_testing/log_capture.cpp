/*
 * Collects a logger's records in memory so that a test can query them. The constructor puts a
 * handler on the logger's handler list and lowers the level to DEBUG; the destructor undoes both.
 * Logging threads append under the handler's mutex, and each query works on its own copy of the
 * records, so it never holds the lock while filtering.
 */
#include "vemo_testing/log_capture.hpp"

#include <mutex>
#include <utility>

namespace vemo_testing {

using vemo_core::LogLevel;
using vemo_core::LogRecord;

class CapturingHandler : public vemo_core::Handler {
 public:
  CapturingHandler() : Handler(LogLevel::DEBUG) {}

  void emit(const LogRecord& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }

  std::vector<LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;  // `records()` reads while other threads may log
  std::vector<LogRecord> records_;
};

LogCapture::LogCapture() : LogCapture(std::string_view()) {}

// The old level is read in the initialisers, before the body overwrites it with DEBUG.
LogCapture::LogCapture(std::string_view logger_name)
    : logger_(vemo_core::LoggerManager().get_logger(logger_name)),
      list_(logger_->handlers()),
      handler_(std::make_shared<CapturingHandler>()),
      previous_level_(logger_->level()) {
  list_->add(handler_);
  logger_->set_level(LogLevel::DEBUG);
}

// Nested captures of one logger must end in reverse order: with INFO at first, the outer saves
// INFO and the inner DEBUG, so ending the outer first would leave the logger at DEBUG.
LogCapture::~LogCapture() {
  logger_->set_level(previous_level_);
  list_->remove(handler_);
}

std::vector<LogRecord> LogCapture::records() const { return handler_->records(); }

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  // Moving the messages out empties only the temporary copy; the handler's records stay whole for
  // later calls.
  for (auto& record : handler_->records()) out.push_back(std::move(record.message));
  return out;
}

std::vector<std::string> LogCapture::messages(LogLevel level) const {
  std::vector<std::string> out;
  for (auto& record : handler_->records()) {
    if (record.level == level) out.push_back(std::move(record.message));
  }
  return out;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (const auto& record : handler_->records()) {
    out.push_back(record.level_name + ":" + record.logger_name + ":" + record.message);
  }
  return out;
}

bool LogCapture::contains(LogLevel level, std::string_view message) const {
  for (const auto& record : handler_->records()) {
    if (record.level == level && record.message == message) return true;
  }
  return false;
}

// An empty fragment matches any record at the level.
bool LogCapture::contains_fragment(LogLevel level, std::string_view fragment) const {
  for (const auto& record : handler_->records()) {
    if (record.level == level && record.message.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::clear() { handler_->clear(); }

}  // namespace vemo_testing
