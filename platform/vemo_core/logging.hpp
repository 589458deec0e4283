// Named loggers of one process-wide registry.
//
// `LoggerManager().get_logger("RuleBasedRouter")` returns the logger of that name, the same object on every call;
// `get_logger()` returns the default logger ("root"). A logger has a level (NOTSET takes the default logger's), a
// handler list and a propagation flag: a record goes to the logger's own handlers and, while the flag is set, also
// to the default logger's handlers. A handler list may be shared between loggers (`share_handlers_of`), so a handler
// added to one reaches the records of both; a list shared with the default logger is walked once per record.
//
// Messages take %-style arguments: `%s` the text form, `%r` the quoted form, `%d` an integer, `%%` a percent sign.
// The message is formatted only when the record passes the logger's level, and formatting never throws: when the
// arguments do not fit the directives, the format text itself becomes the message. A call without arguments logs
// its text unchanged (a finished text may hold a percent sign).
//
// The default logger's level is WARNING; its one handler writes "LEVEL:name:message\n" to stderr.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vemo_core/value.hpp"

namespace vemo_core {

// Level numbers; any other number is a level too (shown as "Level 15").
enum class LogLevel : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "NOTSET", or "Level <n>".
std::string level_name(LogLevel level);

struct LogRecord {
  std::string logger_name;
  LogLevel level = LogLevel::NOTSET;
  std::string level_name;  // "WARNING"
  std::string message;     // the finished text
};

// Receives the records that reach the lists it is on and passes its own level. `emit` is called under the
// handler's own lock, so an implementation needs no lock of its own for the records it writes.
class Handler {
 public:
  explicit Handler(LogLevel level = LogLevel::NOTSET) noexcept : level_(level) {}
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  virtual void emit(const LogRecord& record) = 0;

  LogLevel level() const noexcept { return level_.load(std::memory_order_relaxed); }
  void set_level(LogLevel level) noexcept { level_.store(level, std::memory_order_relaxed); }

  // Emits `record` when it passes the level. A handler that fails is reported on stderr; logging goes on.
  void handle(const LogRecord& record) noexcept;

 private:
  std::atomic<LogLevel> level_;
  std::recursive_mutex emit_mutex_;  // recursive: a handler that logs from `emit` must not deadlock
};

using HandlerPtr = std::shared_ptr<Handler>;

// Writes "LEVEL:name:message\n" to stderr.
class StderrHandler : public Handler {
 public:
  using Handler::Handler;
  void emit(const LogRecord& record) override;
};

// A list of handlers that one or several loggers use.
class HandlerList {
 public:
  void add(HandlerPtr handler);
  // Removes `handler` (compared by identity); whether it was there.
  bool remove(const HandlerPtr& handler);
  void clear();
  std::size_t size() const;
  bool empty() const;
  // A copy of the handlers as they are now, to walk without holding the list's lock.
  std::vector<HandlerPtr> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<HandlerPtr> handlers_;
};

class Logger {
 public:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const noexcept { return name_; }

  LogLevel level() const noexcept { return level_.load(std::memory_order_relaxed); }
  void set_level(LogLevel level) noexcept { level_.store(level, std::memory_order_relaxed); }
  // The own level, or the default logger's when it is NOTSET.
  LogLevel effective_level() const noexcept {
    const LogLevel own = level();
    return own != LogLevel::NOTSET || parent_ == nullptr ? own : parent_->level();
  }
  bool is_enabled_for(LogLevel level) const noexcept {
    return static_cast<int>(level) >= static_cast<int>(effective_level());
  }

  bool propagate() const noexcept { return propagate_.load(std::memory_order_relaxed); }
  void set_propagate(bool propagate) noexcept { propagate_.store(propagate, std::memory_order_relaxed); }

  // The handler list, possibly shared with other loggers.
  std::shared_ptr<HandlerList> handlers() const;
  // Uses `other`'s handler list from now on: the same list, not a copy; this logger's previous handlers are dropped.
  void share_handlers_of(const Logger& other);
  void add_handler(HandlerPtr handler);
  bool remove_handler(const HandlerPtr& handler);

  template <class... Args>
  void log(LogLevel level, std::string_view fmt, const Args&... args) const {
    if (!is_enabled_for(level)) return;
    const std::array<Value, sizeof...(Args)> values{Value(args)...};
    log_values(level, fmt, values, false);
  }
  template <class... Args>
  void debug(std::string_view fmt, const Args&... args) const {
    log(LogLevel::DEBUG, fmt, args...);
  }
  template <class... Args>
  void info(std::string_view fmt, const Args&... args) const {
    log(LogLevel::INFO, fmt, args...);
  }
  template <class... Args>
  void warning(std::string_view fmt, const Args&... args) const {
    log(LogLevel::WARNING, fmt, args...);
  }
  template <class... Args>
  void error(std::string_view fmt, const Args&... args) const {
    log(LogLevel::ERROR, fmt, args...);
  }
  template <class... Args>
  void critical(std::string_view fmt, const Args&... args) const {
    log(LogLevel::CRITICAL, fmt, args...);
  }
  // At ERROR, with the exception being handled on the next line as "Kind: message" and each of its nested causes
  // on a line of its own. Meant for catch blocks; outside one the message stands alone.
  template <class... Args>
  void exception(std::string_view fmt, const Args&... args) const {
    if (!is_enabled_for(LogLevel::ERROR)) return;
    const std::array<Value, sizeof...(Args)> values{Value(args)...};
    log_values(LogLevel::ERROR, fmt, values, true);
  }

  // The untemplated path behind the methods above; the level has been checked.
  void log_values(LogLevel level, std::string_view fmt, std::span<const Value> args, bool with_exception) const;

 private:
  friend struct LoggerRegistry;
  Logger(std::string name, const Logger* parent, LogLevel level);

  const std::string name_;
  const Logger* const parent_;  // the default logger; null for the default logger itself
  std::atomic<LogLevel> level_;
  std::atomic<bool> propagate_{true};
  mutable std::mutex handlers_mutex_;  // guards the pointer; the list has its own lock
  std::shared_ptr<HandlerList> handlers_;
};

using LoggerPtr = std::shared_ptr<Logger>;

// Access to the process-wide registry of loggers; cheap to make, every instance sees the same loggers.
class LoggerManager {
 public:
  // The logger named `name`, made on first use with level NOTSET, no handlers and propagation on; the empty name
  // is the default logger.
  LoggerPtr get_logger(std::string_view name) const;
  // The default logger, named "root".
  LoggerPtr get_logger() const;
};

// The message text of a format and its arguments, as loggers build it (see the top of this file).
std::string format_log_message(std::string_view fmt, std::span<const Value> args);

}  // namespace vemo_core
