/*
 * Ends the process on purpose in one of eight ways, picked by a text flavour. A table pairs each
 * name with a small function; triggerTestCrash matches the flavour against the table and calls the
 * function it settles on. delayedCrashThread puts a countdown in front of that and takes its delay
 * and flavour from the command line. If triggerTestCrash returns, nothing crashed.
 */
#include "ky/CrashTest.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <thread>

#include "ky/CommandLineOption.h"
#include "ky/CrashHandler.h"

#include "ky/Log.h"
#include "ky/PlatformDetail.h"
#include "ky/ThreadName.h"

namespace ky {

namespace {

void crashAbort() { abort(); }

// With NDEBUG defined, assert expands to nothing, so this returns and triggerTestCrash logs that
// the crash failed.
void crashAssert()
{
    [[maybe_unused]] volatile bool never = false;
    assert(never);
}

void crashBreak() { detail::debugBreak(); }

// Through a volatile pointer, so the compiler keeps the access.
volatile char* nullAddress()
{
    // The second volatile makes the pointer itself opaque: a compiler that could prove it null
    // might treat the access as undefined and drop it.
    static volatile char* volatile null = nullptr;
    return null;
}

void crashNullRead()
{
    char c = *nullAddress();
    fputc(c, stdout);
}

void crashNullWrite() { *nullAddress() = 0; }

void crashTerminate() { std::terminate(); }

void crashThrowCharPointer() { throw "message"; }

void crashThrowRuntimeError() { throw std::runtime_error("message"); }

bool equalNoCase(StringRange a, StringRange b) { return a.size() == b.size() && a.startsWithNoCase(b); }

}  // namespace

const CrashKind kCrashKinds[8] = {
    {"abort", crashAbort},
    {"assert", crashAssert},
    {"break", crashBreak},
    {"null_ptr_read", crashNullRead},
    {"null_ptr_write", crashNullWrite},
    {"terminate", crashTerminate},
    {"throw_char*", crashThrowCharPointer},
    {"throw_runtime_error", crashThrowRuntimeError},
};

void triggerTestCrash(StringRange flavor)
{
    LogPrinter(LOG_Info).stream() << "Atttempting to crash with " << flavor;
    const CrashKind* chosen = nullptr;
    const CrashKind* prefixMatch = nullptr;
    for (const CrashKind& kind : kCrashKinds) {
        if (equalNoCase(kind.name, flavor)) {
            chosen = &kind;
            break;
        }
        // The second prefix match ends the search: "null" fits null_ptr_read and then
        // null_ptr_write, so it is refused, while "ab" fits only abort. A name that is itself a
        // prefix of two others must stand before the second of them, or the search ends before
        // reaching it.
        if (StringRange(kind.name).startsWithNoCase(flavor)) {
            if (prefixMatch) {
                LogPrinter(LOG_Error).stream() << "crash flavor \"" << flavor
                                               << "\" is ambiguous.  Could be either \"" << prefixMatch->name
                                               << "\" or \"" << kind.name << "\".\n";
                return;
            }
            prefixMatch = &kind;
        }
    }
    if (!chosen)
        chosen = prefixMatch;
    if (!chosen) {
        LogPrinter(LOG_Error).stream() << "unknown crash flavor \"" << flavor << "\".";
        return;
    }
    LogPrinter(LOG_Warn).stream() << "crashing via " << chosen->name << "...\n";
    chosen->action();
    LogPrinter(LOG_Error).stream() << "hmmm... failed to actually crash.\n";
}

// A delay of 2.5 logs 2.5, 1.5 and 0.5 and sleeps 1000, 1000 and 500 ms. Zero, a negative number
// or NaN skips the loop.
void crashCountdown(float seconds, const std::function<void(uint32_t ms)>& sleepMs)
{
    float d = seconds;
    while (d > 0) {
        LogPrinter(LOG_Warn).stream() << "Crashing in " << d << " seconds";
        float step = d < 1.0f ? d : 1.0f;
        sleepMs(uint32_t(step * 1000.0f));
        d -= step;
    }
}

void triggerTestCrash()
{
    CommandLineOption* option = CommandLineOption::find("--crash", OptionKind::Text);
    triggerTestCrash(option ? option->value : StringRange());
}

void delayedCrashThread()
{
    setThreadName("EXPECTED_CRASH_THREAD");
    registerThreadForCrashDump();
    float seconds = 0;
    if (!CommandLineOption::readReal("--crash-delay", seconds))
        seconds = 0;
    crashCountdown(seconds, [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    LogPrinter(LOG_Warn).stream() << "Crashing now";
    triggerTestCrash();
    // Reached only when the flavour was refused or its action returned.
    unregisterCrashDumpThread();
}

}  // namespace ky
