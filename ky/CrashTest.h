// Crashing on purpose, to exercise the whole crash chain (--crash and
// --crash-delay of the server).
#pragma once

#include <cstdint>
#include <functional>

#include "ky/StringRange.h"

namespace ky {

// The crash kinds, in the order flavours are matched: "abort", "assert" (does
// nothing in builds without assertions), "break", "null_ptr_read",
// "null_ptr_write", "terminate", "throw_char*", "throw_runtime_error".
struct CrashKind {
    const char* name;
    void (*action)();
};
extern const CrashKind kCrashKinds[8];

// Crashes the way `flavor` names: an exact name, ignoring case, or the one
// name it is a prefix of. An ambiguous or unknown flavour is logged at ERROR
// and nothing happens; so is a crash kind that failed to crash.
void triggerTestCrash(StringRange flavor);
// The same with the value of --crash.
void triggerTestCrash();

// The countdown of the delayed crash: "Crashing in <d> seconds" at WARN once a
// second (the last step shorter), each followed by sleepMs of that step.
void crashCountdown(float seconds, const std::function<void(uint32_t ms)>& sleepMs);

// The body of the detached thread that --crash-delay starts: names and
// registers the thread, counts down --crash-delay seconds (0 when unreadable),
// logs "Crashing now" and crashes as --crash says.
void delayedCrashThread();

}  // namespace ky
