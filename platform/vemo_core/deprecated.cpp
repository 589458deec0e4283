/*
 * Gives the deprecation warning of a class once per process, by recording the class name in a set
 * that a mutex guards until a reset empties it.
 */
#include "vemo_core/deprecated.hpp"

#include <functional>
#include <mutex>
#include <set>

#include "vemo_core/warnings.hpp"

namespace vemo_core {

namespace {

struct NoticeMemory {
  std::mutex mutex;
  std::set<std::string, std::less<>> given;  // class names whose notice has gone out
};

NoticeMemory& notices() {
  static NoticeMemory* const instance = new NoticeMemory();  // never destroyed: static objects may construct late
  return *instance;
}

}  // namespace

void deprecated(std::string_view class_name, std::string_view deprecated_in, std::string_view removed_in,
                std::string_view details) {
  {
    // Lookup and insert share one lock, so of several threads with the same name just one goes on.
    // The scope ends the lock before `warn`, which therefore runs without it.
    NoticeMemory& memory = notices();
    std::lock_guard lock(memory.mutex);
    // The set's transparent comparator lets the view be looked up without building a string.
    if (memory.given.find(class_name) != memory.given.end()) return;
    memory.given.emplace(class_name);
  }
  std::string text;
  text.append(class_name)
      .append(" is deprecated as of ")
      .append(deprecated_in)
      .append(" and will be removed in ")
      .append(removed_in)
      .append(".");
  if (!details.empty()) text.append(" ").append(details);
  warn(std::move(text), "DeprecationWarning");
}

void reset_deprecation_notices() {
  NoticeMemory& memory = notices();
  std::lock_guard lock(memory.mutex);
  memory.given.clear();
}

}  // namespace vemo_core
