// Stopping the program when an internal invariant is broken. Bad input from
// outside is not a reason to call these: throw or log and skip instead.
//
//   KY_CHECK(order.armyIndex < armies.size());
//   ky::fatalf("enqueue on task queue %s after shut-down", name.c_str());
#pragma once

#include <string>

#include "ky/StringRange.h"

namespace ky {

// Writes the message and a newline to standard error (even before any log sink
// exists), logs it at ERROR, then aborts, which leaves a crash dump.
[[noreturn]] void fatal(StringRange message);
[[noreturn]] void fatalf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// KY_CHECK's failure path: fatal "Check failed: <expression> (<file>:<line>)".
[[noreturn]] void checkFailed(const char* expression, const char* file, int line);

// The system's text for the calling thread's last error (errno), or
// "Error code N" when it has none.
std::string lastErrorString();

}  // namespace ky

// Always on, in every build type.
#define KY_CHECK(cond) ((cond) ? (void)0 : ::ky::checkFailed(#cond, __FILE__, __LINE__))
