/*
 * Turns a log call into a finished record and hands it to handlers. After the level check in the
 * Logger templates, log_values formats the message, then delivers to a snapshot of the logger's
 * own list and, when propagating, to the parent's. Each handler applies its own level and
 * serializes its emit calls. Failures while building a record or emitting it are swallowed or
 * reported on stderr, so they don't reach the code that logs. Loggers come from a lazily built
 * registry whose root is the parent of each logger it creates by name.
 */
#include "vemo_core/logging.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <utility>

#include "vemo_core/errors.hpp"
#include "vemo_core/text_forms.hpp"

namespace vemo_core {

namespace {

// `%d` of a value: an int as it is, a bool as 0 or 1, a finite float truncated toward zero. False for other kinds.
bool append_integer(std::string& out, const Value& v) {
  if (v.is_int()) {
    out += std::to_string(v.as_int());
  } else if (v.is_bool()) {
    out += v.as_bool() ? '1' : '0';
  } else if (v.is_float()) {
    const double d = std::trunc(v.as_float());
    // Truncation leaves infinities and NaN as they are; returning false makes the caller fall back
    // to the bare format text.
    if (!std::isfinite(d)) return false;
    if (d == 0.0) {  // -0.0 and fractions of -1..1 show as 0, not -0
      out += '0';
    } else {
      // %.0f of an integral double prints its exact digits, also beyond the int64 range.
      char buffer[320];
      // The largest finite double has 309 digits, so sign, digits and terminator fit in 320 bytes.
      const int n = std::snprintf(buffer, sizeof buffer, "%.0f", d);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  } else {
    return false;
  }
  return true;
}

// Appends the exception being handled and its nested causes, one "Kind: message" line each.
void append_current_exception(std::string& out) {
  // Null when no exception is being handled; the loop is then skipped and the message stays as it
  // was.
  std::exception_ptr eptr = std::current_exception();
  // A cap on the depth guards against a cause chain that never ends.
  for (int depth = 0; eptr && depth < 64; ++depth) {
    out += '\n';
    out += describe(eptr);
    try {
      // Rethrowing is how the stored exception's type is recovered. The std::exception branch
      // comes first, the nested_exception branch serves types outside that hierarchy, and anything
      // else ends the chain.
      std::rethrow_exception(eptr);
    } catch (const std::exception& e) {
      eptr = cause_of(e);
    } catch (const std::nested_exception& nested) {
      eptr = nested.nested_ptr();
    } catch (...) {
      eptr = nullptr;
    }
  }
}

// Callers pass a snapshot, so a handler may change the list it is on during the walk, and the
// shared pointers keep a removed handler alive until the walk ends.
void deliver(const std::vector<HandlerPtr>& handlers, const LogRecord& record) {
  for (const HandlerPtr& handler : handlers) handler->handle(record);
}

}  // namespace

std::string level_name(LogLevel level) {
  switch (level) {
    case LogLevel::NOTSET:
      return "NOTSET";
    case LogLevel::DEBUG:
      return "DEBUG";
    case LogLevel::INFO:
      return "INFO";
    case LogLevel::WARNING:
      return "WARNING";
    case LogLevel::ERROR:
      return "ERROR";
    case LogLevel::CRITICAL:
      return "CRITICAL";
  }
  // The enum can hold any int, so a value without an enumerator passes the switch and lands here.
  return "Level " + std::to_string(static_cast<int>(level));
}

std::string format_log_message(std::string_view fmt, std::span<const Value> args) {
  // Without arguments nothing is parsed, so even "%%" stays two signs.
  if (args.empty()) return std::string(fmt);
  try {
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    std::size_t next_arg = 0;
    std::size_t pos = 0;
    // Each round copies the plain text up to the next percent sign, then handles one directive:
    // "%s: %d%%" with the text a and the int 7 gives "a: 7%". Each mismatch returns the whole
    // format text, discarding what was built so far.
    while (pos < fmt.size()) {
      const std::size_t percent = fmt.find('%', pos);
      if (percent == std::string_view::npos) {
        out.append(fmt.substr(pos));
        break;
      }
      out.append(fmt.substr(pos, percent - pos));
      if (percent + 1 == fmt.size()) return std::string(fmt);
      const char directive = fmt[percent + 1];
      pos = percent + 2;
      if (directive == '%') {
        out += '%';
        continue;
      }
      if (directive != 's' && directive != 'r' && directive != 'd') return std::string(fmt);
      // Too few arguments; the check after the loop catches too many.
      if (next_arg == args.size()) return std::string(fmt);
      const Value& arg = args[next_arg++];
      if (directive == 's') {
        append_str(out, arg);
      } else if (directive == 'r') {
        append_repr(out, arg);
      } else if (!append_integer(out, arg)) {
        return std::string(fmt);
      }
    }
    if (next_arg != args.size()) return std::string(fmt);
    return out;
  } catch (...) {
    // A value whose text form throws: the format text is still a useful line.
    return std::string(fmt);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Handlers

void Handler::handle(const LogRecord& record) noexcept {
  // The comparison is strict, so a record exactly at the handler's level is emitted.
  if (static_cast<int>(record.level) < static_cast<int>(level())) return;
  try {
    // The lock is released by unwinding before the catch block runs, so the failure report is
    // written without it.
    std::lock_guard lock(emit_mutex_);
    emit(record);
  } catch (...) {
    // Logging must not turn into a failure of the code that logs.
    try {
      // Building this line can itself throw, for instance when memory runs out, hence the inner
      // try: an exception leaving a noexcept function would terminate the process.
      const std::string line = "Logging error in a handler of logger '" + record.logger_name +
                               "': " + describe(std::current_exception()) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
    }
  }
}

void StderrHandler::emit(const LogRecord& record) {
  std::string line;
  // The 3 covers two colons and the newline.
  line.reserve(record.level_name.size() + record.logger_name.size() + record.message.size() + 3);
  line.append(record.level_name).append(":").append(record.logger_name).append(":").append(record.message);
  line += '\n';
  // One write per line, so lines from several handlers or threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void HandlerList::add(HandlerPtr handler) {
  // Null is dropped here because deliver dereferences each entry unchecked.
  if (!handler) return;
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

bool HandlerList::remove(const HandlerPtr& handler) {
  std::lock_guard lock(mutex_);
  // Finds the first match only: a handler added twice gets each record twice and needs two
  // removals.
  auto it = std::find(handlers_.begin(), handlers_.end(), handler);
  if (it == handlers_.end()) return false;
  handlers_.erase(it);
  return true;
}

void HandlerList::clear() {
  std::lock_guard lock(mutex_);
  handlers_.clear();
}

std::size_t HandlerList::size() const {
  std::lock_guard lock(mutex_);
  return handlers_.size();
}

bool HandlerList::empty() const { return size() == 0; }

std::vector<HandlerPtr> HandlerList::snapshot() const {
  std::lock_guard lock(mutex_);
  return handlers_;
}

// ---------------------------------------------------------------------------------------------------------------
// Loggers

Logger::Logger(std::string name, const Logger* parent, LogLevel level)
    : name_(std::move(name)), parent_(parent), level_(level), handlers_(std::make_shared<HandlerList>()) {}

std::shared_ptr<HandlerList> Logger::handlers() const {
  std::lock_guard lock(handlers_mutex_);
  return handlers_;
}

void Logger::share_handlers_of(const Logger& other) {
  // Fetched before this logger's own lock is taken, so the two mutexes are not held together. Two
  // loggers adopting each other's lists cannot deadlock, and passing the logger itself does not
  // lock one mutex twice.
  std::shared_ptr<HandlerList> list = other.handlers();
  std::lock_guard lock(handlers_mutex_);
  handlers_ = std::move(list);
}

// Changes the list itself, so loggers sharing it see the new handler too.
void Logger::add_handler(HandlerPtr handler) { handlers()->add(std::move(handler)); }

bool Logger::remove_handler(const HandlerPtr& handler) { return handlers()->remove(handler); }

void Logger::log_values(LogLevel level, std::string_view fmt, std::span<const Value> args, bool with_exception) const {
  LogRecord record;
  try {
    record.logger_name = name_;
    record.level = level;
    record.level_name = level_name(level);
    record.message = format_log_message(fmt, args);
    if (with_exception) append_current_exception(record.message);
  } catch (...) {
    return;  // out of memory while building the record: drop it rather than fail the caller
  }
  const std::shared_ptr<HandlerList> own = handlers();
  deliver(own->snapshot(), record);
  // The parent's level is not consulted here: an INFO record from a logger set to INFO reaches the
  // root's handlers even while the root is at WARNING, and only each handler's own level can stop
  // it.
  if (parent_ != nullptr && propagate()) {
    const std::shared_ptr<HandlerList> parents = parent_->handlers();
    // Same list object means the handlers have already run; a handler placed on two separate lists
    // still gets the record twice.
    if (parents != own) deliver(parents->snapshot(), record);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Registry

struct LoggerRegistry {
  std::mutex mutex;
  LoggerPtr root;
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, LoggerPtr, std::less<>> loggers;

  // Uses new because the constructor is private: this struct is a friend, std::make_shared is not.
  LoggerRegistry() : root(new Logger("root", nullptr, LogLevel::WARNING)) {
    root->add_handler(std::make_shared<StderrHandler>(LogLevel::WARNING));
  }

  static LoggerRegistry& instance() {
    // Never destroyed: code that runs during static destruction may still log.
    static LoggerRegistry* const registry = new LoggerRegistry();
    return *registry;
  }

  LoggerPtr get(std::string_view name) {
    // The root is set during construction and not reassigned here, so it is read without the lock.
    if (name.empty()) return root;
    std::lock_guard lock(mutex);
    auto it = loggers.find(name);
    if (it == loggers.end()) {
      // Lookup and insertion share one lock, so concurrent first calls for a name get the same
      // logger. The raw parent pointer stays valid because the registry is never destroyed.
      it = loggers.emplace(std::string(name), LoggerPtr(new Logger(std::string(name), root.get(), LogLevel::NOTSET)))
               .first;
    }
    return it->second;
  }
};

LoggerPtr LoggerManager::get_logger(std::string_view name) const { return LoggerRegistry::instance().get(name); }

LoggerPtr LoggerManager::get_logger() const { return LoggerRegistry::instance().root; }

}  // namespace vemo_core
