// A crash report of the running process without a crash: the client's
// interface error paths write one just before they raise the matching fatal
// error, so that the developers still get the stack that led there.
//
// The dump ("manual-<local time>-<n>.txt" in the crash-dump folder) holds the
// cause, the crash annotations and the calling thread's stack, and carries
// the annotations "ManuallyTriggered" ("true") and "ManuallyTriggeredCause"
// (the cause) from then on, as every later dump of the process does. When
// crash reporting has an uploader, it is started for the dump at once, as
// the next start would for the dump of a real crash.
//
// Threads: the caller's (the main thread in the client).
#pragma once

#include <string>

#include "ky/StringRange.h"

namespace ky {
class SubprocessLauncher;
}

namespace client {

// Crash reporting as the client set it up (without --devmode): where dumps
// go and how the uploader is started. Empty directory: not set up.
struct ManualCrashReporting {
    std::string dumpDirectory;
    ky::SubprocessLauncher* launcher = nullptr;  // the platform's; null: no upload
};

// Set once crash reporting is installed; read by uploadCurrentStack.
void setManualCrashReporting(const ManualCrashReporting& reporting);

// Without crash reporting set up, logs the ERROR line
// "breakpadutil::uploadCurrentStack: Attempting to upload stack before
// breakpadutil has been initialized." and returns. The path of the dump
// written, or empty.
std::string uploadCurrentStack(ky::StringRange cause);

}  // namespace client
