// Capturing the records of a logger in a test.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/logging.hpp"

namespace vemo_testing {

class CapturingHandler;

// While alive, collects every record that reaches the handler list of a logger (the named one, or the default
// logger), with that logger's level set to DEBUG. Restores the level and removes its handler when it goes.
// Captures nest; a capture of the default logger sees the records of every logger that propagates.
class LogCapture {
 public:
  LogCapture();
  explicit LogCapture(std::string_view logger_name);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<vemo_core::LogRecord> records() const;
  // The messages of every record, or of the records at `level`, in the order they came.
  std::vector<std::string> messages() const;
  std::vector<std::string> messages(vemo_core::LogLevel level) const;
  // The records as the default handler writes them, "LEVEL:name:message" (without the line break).
  std::vector<std::string> lines() const;
  // Whether a record at `level` has exactly `message` as its message.
  bool contains(vemo_core::LogLevel level, std::string_view message) const;
  // Whether a record at `level` has a message that holds `fragment`.
  bool contains_fragment(vemo_core::LogLevel level, std::string_view fragment) const;
  void clear();

 private:
  vemo_core::LoggerPtr logger_;
  std::shared_ptr<vemo_core::HandlerList> list_;  // the list the handler went on, should the logger's change
  std::shared_ptr<CapturingHandler> handler_;
  vemo_core::LogLevel previous_level_;
};

}  // namespace vemo_testing
