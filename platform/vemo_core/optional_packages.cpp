#include "vemo_core/optional_packages.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vemo_core/errors.hpp"

namespace vemo_core {

namespace {

// Adding an optional package takes three steps:
//  1. in CMake, an option VEMO_WITH_<NAME> (OFF by default) that finds the facility, links it and sets the compile
//     definition VEMO_WITH_<NAME> on vemo_core;
//  2. here, a flag from that definition:
//       #ifdef VEMO_WITH_CLD2
//       constexpr bool WITH_CLD2 = true;
//       #else
//       constexpr bool WITH_CLD2 = false;
//       #endif
//  3. a row in `package_table` below: {"langdetect", "libcld2-dev", "VEMO_WITH_CLD2", WITH_CLD2}.

#ifdef VEMO_WITH_PROMPT_COMPRESSION
constexpr bool WITH_PROMPT_COMPRESSION = true;
#else
constexpr bool WITH_PROMPT_COMPRESSION = false;
#endif

#ifdef VEMO_WITH_JSON_REPAIR
constexpr bool WITH_JSON_REPAIR = true;
#else
constexpr bool WITH_JSON_REPAIR = false;
#endif

#ifdef VEMO_WITH_GOOGLETRANS
constexpr bool WITH_GOOGLETRANS = true;
#else
constexpr bool WITH_GOOGLETRANS = false;
#endif

#ifdef VEMO_WITH_CLD2
constexpr bool WITH_CLD2 = true;
#else
constexpr bool WITH_CLD2 = false;
#endif

const std::vector<OptionalPackage>& package_table() {
  static const std::vector<OptionalPackage> table = {
      // Our own layer, with no Debian package behind it: the host registers the model it runs on.
      {"prompt_compression", "", "VEMO_WITH_PROMPT_COMPRESSION", WITH_PROMPT_COMPRESSION},
      // Our own tolerant JSON reader for LM replies (platform/vemo_json_repair).
      {"json_repair", "", "VEMO_WITH_JSON_REPAIR", WITH_JSON_REPAIR},
      // The statistical language identifier, over Debian's CLD2.
      {"langdetect", "libcld2-dev", "VEMO_WITH_CLD2", WITH_CLD2},
      // Our own client of the Google Translate web endpoint, over vemo_http.
      {"googletrans", "", "VEMO_WITH_GOOGLETRANS", WITH_GOOGLETRANS},
  };
  return table;
}

const OptionalPackage* known_package(std::string_view name) {
  for (const OptionalPackage& package : package_table()) {
    if (package.name == name) return &package;
  }
  return nullptr;
}

struct Overrides {
  std::mutex mutex;
  std::map<std::string, bool, std::less<>> present;
};

Overrides& overrides() {
  static Overrides* const instance = new Overrides();  // never destroyed: checked from constructors of any time
  return *instance;
}

}  // namespace

std::span<const OptionalPackage> optional_packages() { return package_table(); }

bool optional_package_available(std::string_view package) {
  {
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    if (auto it = o.present.find(package); it != o.present.end()) return it->second;
  }
  const OptionalPackage* known = known_package(package);
  return known != nullptr && known->compiled_in;
}

void check_optional_packages(std::string_view package, std::string_view extras) {
  if (optional_package_available(package)) return;
  std::string message = "Package '";
  message.append(package).append("' is not available.");
  if (const OptionalPackage* known = known_package(package)) {
    if (known->debian_package.empty()) {
      message.append(" Rebuild vemo_ruva with -D");
    } else {
      message.append(" Install the Debian package ")
          .append(known->debian_package)
          .append(" and rebuild vemo_ruva with -D");
    }
    message.append(known->cmake_option).append("=ON");
  } else {
    message.append(" vemo_ruva has no build option for it");
  }
  message.append(" (extra: ").append(extras).append(").");
  throw ImportError(message);
}

std::optional<bool> set_optional_package_override(std::string_view package, std::optional<bool> present) {
  Overrides& o = overrides();
  std::lock_guard lock(o.mutex);
  std::optional<bool> previous;
  if (auto it = o.present.find(package); it != o.present.end()) {
    previous = it->second;
    if (present) {
      it->second = *present;
    } else {
      o.present.erase(it);
    }
  } else if (present) {
    o.present.emplace(std::string(package), *present);
  }
  return previous;
}

}  // namespace vemo_core
