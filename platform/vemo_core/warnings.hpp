// General warnings of the runtime, apart from the loggers: notices for the developer who calls the library
// ("UserWarning", "DeprecationWarning"), not lines of the application's log.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vemo_core {

struct Warning {
  std::string category;  // "UserWarning"
  std::string message;
};

// Hands a warning to the process's warning handler; without one, writes "<category>: <message>\n" to stderr.
void warn(std::string message, std::string_view category = "UserWarning");

using WarningHandler = std::function<void(const Warning&)>;

// Installs `handler` in place of the current one (an empty one restores the stderr writer) and returns the
// previous one, so a caller can put it back. The handler may be called from several threads at once.
WarningHandler set_warning_handler(WarningHandler handler);

}  // namespace vemo_core
