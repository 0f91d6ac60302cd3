// ky::Monitor: one writer at a time, waiting for the readers already in;
// readers pass a writer that only waits, and stop once it holds the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "ky/Monitor.h"

namespace {

// Spins (yielding) until the condition holds; no clock involved.
template <class F> void waitFor(F&& condition)
{
    while (!condition())
        std::this_thread::yield();
}

}  // namespace

TEST(Monitor, AWaitingWriterLetsReadersInAndTakesTheLockWhenTheyLeave)
{
    ky::Monitor m;
    m.lockShared();
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        m.lockExclusive();
        writerIn = true;
        m.unlockExclusive();
    });
    waitFor([&] { return (m.stateForTest() & ky::Monitor::kWriterBit) != 0; });
    EXPECT_FALSE(writerIn);
    // A second reader while the writer waits: let in (the history server's
    // pass holds the lock while its workers take it too).
    m.lockShared();
    EXPECT_EQ(m.stateForTest(), ky::Monitor::kWriterBit | 2u);
    m.unlockShared();
    EXPECT_FALSE(writerIn);
    m.unlockShared();
    writer.join();
    EXPECT_TRUE(writerIn);
    EXPECT_EQ(m.stateForTest(), 0u);
}

TEST(Monitor, ReadersWaitWhileAWriterHoldsAndWritersExcludeEachOther)
{
    ky::Monitor m;
    m.lockExclusive();
    EXPECT_TRUE(m.writerHoldsForTest());
    std::atomic<int> readersIn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            std::shared_lock<ky::Monitor> read(m);
            ++readersIn;
        });
    std::atomic<bool> secondWriter{false};
    std::thread writer([&] {
        std::unique_lock<ky::Monitor> write(m);
        secondWriter = true;
    });
    // Nothing gets in while the lock is held (checked after the release:
    // whoever got in first saw the writer gone).
    EXPECT_EQ(readersIn.load(), 0);
    EXPECT_FALSE(secondWriter);
    m.unlockExclusive();
    for (std::thread& t : readers)
        t.join();
    writer.join();
    EXPECT_EQ(readersIn.load(), 3);
    EXPECT_TRUE(secondWriter);
    EXPECT_EQ(m.stateForTest(), 0u);
    EXPECT_FALSE(m.writerHoldsForTest());
}

TEST(Monitor, CountsStayExactUnderMixedLoad)
{
    ky::Monitor m;
    int64_t value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 3 == 0) {
                    std::unique_lock<ky::Monitor> write(m);
                    ++value;
                } else {
                    std::shared_lock<ky::Monitor> read(m);
                    EXPECT_GE(value, 0);
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    int64_t expected = 0;
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 2000; ++i)
            expected += (i + t) % 3 == 0;
    EXPECT_EQ(value, expected);
    EXPECT_EQ(m.stateForTest(), 0u);
}
