// Crash diagnostics. installCrashHandlers() makes a fatal signal (SIGSEGV,
// SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP) or an uncaught exception:
//  - describe the failure and the crashing thread's stack on standard error;
//  - write "opengl_driver" or "unknown" to the crash-reason file, when set;
//  - write a dump file "crash-<pid>.txt" with the description and the stack of
//    every thread registered with registerThreadForCrashDump, into the
//    folder named by MINIDUMP_DIRECTORY, else the one set with
//    setCrashDumpDirectory (no dump file when neither is known);
//  - then die of the same signal, so the exit status tells what happened.
#pragma once

#include <exception>
#include <iosfwd>

#include "ky/StringRange.h"

namespace ky {

// Once per process; later calls do nothing. Also registers the calling thread.
void installCrashHandlers();

// Where the crash reason goes, usually "crash_reason" in the user data folder.
// Empty: nowhere.
void setCrashReasonPath(StringRange path);
// The dump folder used when MINIDUMP_DIRECTORY is not set. Empty: none.
void setCrashDumpDirectory(StringRange path);

// Every engine thread registers at its start and unregisters at its end.
// Registering twice keeps one entry. The registry holds a fixed number of
// threads (256); threads beyond that are left out of dumps.
void registerThreadForCrashDump();
void unregisterCrashDumpThread();

// The SIGABRT handler: "\n\nAborting...\n\n", the stack, the dump, then the
// default action. installCrashHandlers installs it.
void abortSignalHandler(int signal);

// "uncaught C++ exception of type \"T\"\n" and, for std::exception,
// "what(): \"<escaped message>\"\n"; "uncaught C++ exception of unrecognized
// type\n" when there is no type information.
void describeException(std::ostream& out, std::exception_ptr exception);

// Whether a module's file name (no folder) is a graphics driver, the likely
// culprit of a crash in OpenGL calls.
bool isGraphicsDriverModule(StringRange fileName);

}  // namespace ky
