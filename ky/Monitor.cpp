/*
 * Threads sleep at two gates until the state word, read and changed only under the mutex, admits
 * them. A writer passes both gates, a reader only gate1. Unlocking updates the word and notifies
 * after releasing the mutex.
 */
#include "ky/Monitor.h"

namespace ky {

void Monitor::lockExclusive()
{
    std::unique_lock<std::mutex> guard(mutex);
    gate1.wait(guard, [this] { return (state & kWriterBit) == 0; });
    state |= kWriterBit;
    gate2.wait(guard, [this] { return (state & kMaxReaders) == 0; });
    writerHolds = true;
}

void Monitor::unlockExclusive()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The readers had left before the writer got in and none entered since, so zero clears
        // just the writer bit.
        state = 0;
        writerHolds = false;
    }
    gate1.notify_all();
}

void Monitor::lockShared()
{
    std::unique_lock<std::mutex> guard(mutex);
    gate1.wait(guard, [this] { return !writerHolds && (state & kMaxReaders) != kMaxReaders; });
    ++state;
}

void Monitor::unlockShared()
{
    bool wakeWriter = false;
    bool wakeReader = false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        const uint32_t readersBefore = state & kMaxReaders;
        --state;
        if ((state & kWriterBit) != 0 && (state & kMaxReaders) == 0)
            wakeWriter = true;
        else if (readersBefore == kMaxReaders)
            wakeReader = true;
    }
    // Only the one claiming writer waits at gate2, while gate1 mixes readers and writers and needs
    // notify_all.
    if (wakeWriter)
        gate2.notify_one();
    else if (wakeReader)
        gate1.notify_all();
}

uint32_t Monitor::stateForTest()
{
    std::lock_guard<std::mutex> guard(mutex);
    return state;
}

bool Monitor::writerHoldsForTest()
{
    std::lock_guard<std::mutex> guard(mutex);
    return writerHolds;
}

}  // namespace ky
