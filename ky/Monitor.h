// ky::Monitor: a readers-writer lock over one mutex, two condition variables
// and one 32-bit state word: the top bit says that a writer holds the lock or
// waits for it, the low 31 bits count the readers.
//
// A writer first claims the top bit (one writer at a time), then waits for
// the readers already in to leave. Readers that arrive while a writer only
// waits are still let in: the history server holds the lock shared during a
// pass while its connection workers take it shared too, so a waiting writer
// that held new readers back would wait for a reader that waits for it. New
// readers stop once the writer holds the lock. A writer can therefore wait as
// long as readers overlap; the game server's readers are bounded passes.
//
// Any thread. Not recursive for writers; shared holds may nest across
// threads. Satisfies the standard Lockable and SharedLockable requirements
// (std::unique_lock, std::shared_lock).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ky {

class Monitor {
public:
    static constexpr uint32_t kWriterBit = 0x80000000u;
    static constexpr uint32_t kMaxReaders = 0x7FFFFFFFu;

    Monitor() = default;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void lockExclusive();
    void unlockExclusive();
    void lockShared();
    void unlockShared();

    void lock() { lockExclusive(); }
    void unlock() { unlockExclusive(); }
    void lock_shared() { lockShared(); }
    void unlock_shared() { unlockShared(); }

    // For tests: the state word and whether a writer holds the lock.
    uint32_t stateForTest();
    bool writerHoldsForTest();

private:
    std::mutex mutex;
    std::condition_variable gate1;  // writers waiting to claim; readers waiting for a holding writer
    std::condition_variable gate2;  // the claiming writer waiting for readers to leave
    uint32_t state = 0;
    bool writerHolds = false;  // the claim's writer is past gate 2
};

}  // namespace ky
