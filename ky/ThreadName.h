// Thread names, for debuggers, tools and crash dumps.
#pragma once

#include <string>

#include "ky/StringRange.h"

namespace ky {

// Names the calling thread. The system keeps only the first 15 bytes; the full
// name (up to 63 bytes) is what crash dumps and currentThreadName show.
void setThreadName(StringRange name);
std::string currentThreadName();

}  // namespace ky
