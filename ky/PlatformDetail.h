// Internal to ky: the few operating-system services the portable ky sources
// need, implemented under ky/posix/. Not part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ky::detail {

// Milliseconds of the monotonic clock, wrapping at 2^32.
uint32_t tickCountMs();
// strftime of the local time now; false when it cannot be formatted.
bool formatLocalTime(char* buffer, size_t size, const char* strftimeFormat);
// Whether a debugger (a tracer process) is attached to us.
bool debuggerAttached();
// A breakpoint trap: stops in an attached debugger, else ends the process.
void debugBreak();
// The calling thread's full name, zero-terminated; read by crash dumps.
extern thread_local char threadName[64];

}  // namespace ky::detail
