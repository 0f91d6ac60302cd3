// ky: the core library every other folder stands on.
// One line per header this library offers; include only what you use.
#pragma once

#include "ky/AABB.h"                    // an axis-aligned box given by its minimum and maximum corners
#include "ky/AlarmClock.h"              // a time source and timer service
#include "ky/AtThreadExit.h"            // run a callable when the calling thread ends
#include "ky/BitVec.h"                  // a growable set of small non-negative integers, stored as 32-bit words
#include "ky/CloseGaps.h"               // removing the null entries of a list of pointers in order, telling each its new index
#include "ky/Color.h"                   // a linear RGBA colour of four floats, red first, and its conversion to four bytes
#include "ky/CommandLineOption.h"       // one static record per command-line option, wherever in the program it is defined
#include "ky/Comparison.h"              // the comparison names of build conditions and placement rules
#include "ky/ContentRanges.h"           // the ranges numbers read from content files are clamped to, per family of keys
#include "ky/Counted.h"                 // the base of every shared engine object
#include "ky/Cores.h"                   // how many cores the process may run on (its affinity mask)
#include "ky/CrashHandler.h"            // Crash diagnostics
#include "ky/CrashTest.h"               // Crashing on purpose, to exercise the whole crash chain (--crash and --crash-delay of ...
#include "ky/CriticalSection.h"         // a recursive lock usable from any thread, and ky::CriticalSectionLock, its scoped holder
#include "ky/DListItem.h"               // an intrusive circular doubly linked list node
#include "ky/Event.h"                   // a settable boolean that threads wait on and callbacks watch
#include "ky/FakeAlarmClock.h"          // an alarm clock whose time moves only when told
#include "ky/Fatal.h"                   // stopping the program when an internal invariant is broken (KY_CHECK, ky::fatal)
#include "ky/FibonacciSphere.h"         // points spread evenly over the unit sphere
#include "ky/Formatter.h"               // positional message formatting with "%0%"-style placeholders
#include "ky/Hash.h"                    // Hashing of composite keys for the engine's hash maps
#include "ky/Heap.h"                    // the process heap as the system sees it: handing its free pages back, huge pages for large buffers
#include "ky/Json.h"                    // the one JSON value type of both programs
#include "ky/JsonData.h"                // The shared payloads behind ky::Json strings, arrays and objects
#include "ky/JsonMath.h"                // Conversions between ky::Json and the math values that specs and settings describe: ...
#include "ky/LazySymbol.h"              // a static name record that interns its text on first use
#include "ky/LockedFlag.h"              // a boolean behind its own critical section, for flags one thread sets and others poll
#include "ky/Log.h"                     // Logging
#include "ky/LogSink.h"                 // Log sinks: the destinations of log lines
#include "ky/Mat3.h"                    // ky::Mat3 and ky::Mat3d: 3×3 matrices of float and double
#include "ky/Mat4.h"                    // a 4×4 float matrix, the engine's transform and projection type
#include "ky/Monitor.h"                 // a readers-writer lock whose writer claims first and then waits for the readers already in
#include "ky/NativeFile.h"              // Native file operations on UTF-8 paths, for files outside the virtual filesystem ...
#include "ky/NavConstants.h"            // Navigation values derived from the initial voxel size
#include "ky/Path.h"                    // Splitting and joining paths
#include "ky/PrefetchLines.h"           // cache hints for every line of an object
#include "ky/Probe.h"                   // the program-wide instrumenting profiler
#include "ky/Quat.h"                    // rotation quaternions
#include "ky/Random.h"                  // the seeded generator of the sim and planet generation
#include "ky/Ref.h"                     // an owning one-pointer handle to a ky::Counted object
#include "ky/Region.h"                  // a set of integer pixels kept band by band
#include "ky/Saturate.h"                // float-to-integer conversions defined for every double, saturating at int32's ends
#include "ky/SecureRandom.h"            // bytes from the operating system's random source, for tokens a peer must not guess
#include "ky/ScopedCallback.h"          // a callable that others may invoke through copies of wrap() until its owner cancels it
#include "ky/SecretOptions.h"           // the options whose values are secrets, and masking them in shown command lines
#include "ky/SingleThreadedWorklist.h"  // an unlocked task list for one thread's own work
#include "ky/SpanList.h"                // a set of integer columns as sorted half-open intervals
#include "ky/SpecialDir.h"              // Where the program and its per-user files live
#include "ky/StackTrace.h"              // Call stacks of the calling thread, for diagnostics outside the crash handler (which ...
#include "ky/StringRange.h"             // a non-owning [begin, end) view of bytes, UTF-8 unless said otherwise
#include "ky/StringRangeStream.h"       // an input stream that reads a ky::StringRange in place
#include "ky/StringUtil.h"              // Small text helpers: printf-style formatting into strings, backslash escaping, ...
#include "ky/Subprocess.h"              // the owner's view of one child process
#include "ky/SubprocessLauncher.h"      // starts child processes
#include "ky/Symbol.h"                  // an interned, reference-counted name
#include "ky/SymbolTable.h"             // the index of live symbols
#include "ky/TaskQueue.h"               // the one way work crosses threads
#include "ky/ThreadName.h"              // Thread names, for debuggers, tools and crash dumps
#include "ky/ThreadSafeTaskQueue.h"     // any thread fills it, one owning thread drains it
#include "ky/Ticks.h"                   // ky ticks: the high-resolution counter and its conversions
#include "ky/UInt128.h"                 // an unsigned 128-bit integer whose arithmetic wraps modulo 2^128
#include "ky/Utf.h"                     // Conversions between UTF-8 (the program's own encoding) and UTF-16
#include "ky/Vec.h"                     // small fixed-size vectors of float or double
#include "ky/WaitMinder.h"              // the real alarm clock, and the service that waits on operating-system readiness sources
#include "ky/WhenHandle.h"              // the caller's side of one asynchronous registration
