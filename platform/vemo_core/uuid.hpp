// Random version-4 UUIDs.
#pragma once

#include <string>

namespace vemo_core {

// A random version-4 UUID in its 36-character lower-case hyphenated form, from the system's CSPRNG.
std::string uuid4();

}  // namespace vemo_core
