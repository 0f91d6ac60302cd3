// What the server's scripts may cost: time and memory. ServerScriptEnv owns
// one of each and tells them when script code is entered and left.
//
// ScriptWatchdog stops a script call (the outermost entry into script code:
// "main" at set-up, a timer, a callback of the game server's) that runs past
// its limit. Its thread looks at the running call a few times a second; past
// the limit it asks V8 for an interrupt, which runs on the script thread
// inside the runaway code, notes where it was and terminates the call. The
// termination unwinds to the entry, whose caller cancels it, and the next
// call runs normally. Native work a script waits for (reading or writing a
// replay) is paused out of the clock.
//
// ScriptMemory counts the array buffers (every typed array's backing store)
// against the same limit as V8's heap: an allocation that would take the
// buffers and the heap's size at its last collection past the limit is
// refused, which the script sees as a RangeError.
//
// Threads: enter, leave, pause and resume on the script thread (the main
// thread); the watchdog's own thread only asks for interrupts. The
// allocator is called by V8 on any thread.
#pragma once

#include <v8.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class ScriptWatchdog {
public:
    // limitSeconds 0 (or less) starts no thread and stops nothing.
    ScriptWatchdog(v8::Isolate* isolate, double limitSeconds);
    // Ends the thread. An interrupt asked for and not yet run may still name
    // this object: the isolate must be disposed of before it is deleted.
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

    // The outermost entry into script code, and its end: true when the
    // watchdog stopped this call (the caller then cancels the termination).
    void enter();
    bool leave();
    // Native work the call waits for is not its own time. Nests.
    void pause();
    void resume();

    double limitSeconds() const { return double(limit.count()) / 1e9; }
    // Where the last stopped call was: "main:3:12 in spin", or what is known.
    std::string stoppedAt();

private:
    using Clock = std::chrono::steady_clock;

    void run();
    static void interrupt(v8::Isolate* isolate, void* data);

    v8::Isolate* const isolate;
    const std::chrono::nanoseconds limit;
    const std::chrono::nanoseconds poll;  // how often the thread looks
    std::mutex mutex;
    std::condition_variable wake;  // only for the thread's end
    // Under mutex:
    bool ending = false;
    bool inside = false;
    uint64_t call = 0;           // counts calls; the running one while inside
    Clock::time_point started;   // the running call's start, moved on by its pauses
    int pauses = 0;
    Clock::time_point pausedAt;
    uint64_t interruptFor = 0;   // the call an interrupt was asked for
    uint64_t stoppedCall = 0;    // the call an interrupt stopped
    std::string where;
    std::thread thread;
};

// The scripts' memory: V8's heap limit and the array buffers' count.
struct ScriptMemory {
    explicit ScriptMemory(uint64_t limitBytes) : limitBytes(limitBytes) {}

    const uint64_t limitBytes;
    std::atomic<uint64_t> bufferBytes{0};  // live array buffers
    std::atomic<uint64_t> heapBytes{0};    // V8's used heap after its last collection
};

// An array-buffer allocator over V8's default one that counts every block
// and refuses one past `memory`'s limit. Deleted through its base by the
// caller, after the isolate that uses it.
v8::ArrayBuffer::Allocator* newCountingAllocator(ScriptMemory& memory);
