// forEachChunk: the fixed cut of a range into chunks, whatever the driver's
// thread count, and results gathered per chunk that join into the serial
// order; threads that wait take chunks of other calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vorl/threads/ParallelChunks.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

TEST(ParallelChunks, EveryItemOnceInTheSameChunksAtEveryThreadCount)
{
    struct Case {
        size_t count;
        size_t chunkSize;
    };
    const Case cases[] = {
        {0, 64},     // nothing to do: no call
        {1, 64},     // one short chunk
        {64, 64},    // exactly one chunk
        {65, 64},    // a full chunk and a chunk of one
        {1000, 7},   // many chunks, the last one short
        {300, 1},    // a chunk per item
        {5, 0},      // a size of 0 counts as 1
    };
    for (const Case& c : cases) {
        const size_t size = c.chunkSize == 0 ? 1 : c.chunkSize;
        const size_t chunks = c.chunkSize == 0 ? c.count : chunkCount(c.count, size);
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(testing::Message() << c.count << " items in chunks of " << c.chunkSize << ", " << threads
                                            << " threads");
            std::unique_ptr<vorl::AsyncParallelForDriver> driver =
                threads > 1 ? std::make_unique<vorl::AsyncParallelForDriver>(threads - 1) : nullptr;
            std::vector<std::atomic<int>> visits(c.count);
            std::vector<std::vector<size_t>> byChunk(chunks);
            std::mutex mutex;
            std::vector<std::pair<size_t, size_t>> bounds(chunks, {SIZE_MAX, SIZE_MAX});
            forEachChunk(driver.get(), c.count, c.chunkSize, [&](size_t chunk, size_t begin, size_t end) {
                ASSERT_LT(chunk, chunks);
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    bounds[chunk] = {begin, end};
                }
                for (size_t i = begin; i < end; ++i) {
                    ++visits[i];
                    byChunk[chunk].push_back(i);
                }
            });
            for (size_t ch = 0; ch < chunks; ++ch) {
                EXPECT_EQ(bounds[ch].first, ch * size);
                EXPECT_EQ(bounds[ch].second, std::min(c.count, (ch + 1) * size));
            }
            std::vector<size_t> joined;
            for (const std::vector<size_t>& list : byChunk)
                joined.insert(joined.end(), list.begin(), list.end());
            ASSERT_EQ(joined.size(), c.count);
            for (size_t i = 0; i < c.count; ++i) {
                EXPECT_EQ(visits[i].load(), 1) << "item " << i;
                EXPECT_EQ(joined[i], i);
            }
        }
    }
}

// A thread of the driver that is held up (here: busy with a chunk that
// waits for every other chunk) holds back no more than its own chunk: the
// caller and the other threads take the rest.
TEST(ParallelChunks, ALateThreadHoldsBackOnlyItsOwnChunk)
{
    vorl::AsyncParallelForDriver driver(3);
    constexpr size_t kChunks = 40;
    std::atomic<size_t> done{0};
    std::atomic<bool> heldSawTheRest{false};
    forEachChunk(&driver, kChunks * 10, 10, [&](size_t chunk, size_t, size_t) {
        if (chunk == 0) {
            // Waits (ten seconds at most) until every other chunk is done,
            // which is only possible when the other threads took them.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (done.load() < kChunks - 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            heldSawTheRest = done.load() == kChunks - 1;
        }
        ++done;
    });
    EXPECT_EQ(done.load(), kChunks);
    EXPECT_TRUE(heldSawTheRest.load());
}

// Waits (ten seconds at most) until flag is set; true when it was.
bool waitFor(const std::atomic<bool>& flag)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return flag.load();
}

// A thread in lendUntil runs chunks of a call another thread made while the
// driver's only thread is busy elsewhere: the call's caller, held in its
// first chunk until a chunk ran on the lender, goes on only thanks to it.
TEST(ParallelChunks, AThreadInLendUntilTakesChunksOfAnotherCall)
{
    // Outlives the driver, whose destructor waits for the job that reads it.
    std::atomic<bool> release{false};
    vorl::AsyncParallelForDriver driver(1);
    driver.enqueue(1, 0, [&release](uint64_t, uint64_t, uint64_t) { waitFor(release); });

    const std::thread::id lender = std::this_thread::get_id();
    constexpr size_t kChunks = 8;
    std::vector<std::atomic<int>> visits(kChunks);
    std::atomic<bool> callerHolds{false}, lent{false}, callerWentOn{false}, callDone{false};
    std::thread caller([&] {
        forEachChunk(&driver, kChunks, 1, [&](size_t chunk, size_t, size_t) {
            ++visits[chunk];
            if (std::this_thread::get_id() == lender)
                lent = true;
            else if (!callerHolds.exchange(true))
                callerWentOn = waitFor(lent);
        });
        callDone = true;
        wakeLenders();
    });
    // Once the caller holds a chunk: the lender would otherwise take them all.
    ASSERT_TRUE(waitFor(callerHolds));
    lendUntil(&driver, [&callDone] { return callDone.load(); });
    caller.join();
    release = true;

    EXPECT_TRUE(lent.load());
    EXPECT_TRUE(callerWentOn.load());
    for (size_t c = 0; c < kChunks; ++c)
        EXPECT_EQ(visits[c].load(), 1) << "chunk " << c;
}

// A caller whose last chunk is in a driver thread's hands takes the chunks
// of a call made on another thread meanwhile. Here the driver thread's
// chunk waits for that other call, whose caller waits in its first chunk
// until a chunk of it ran on the first caller: a caller that only waited
// for its own chunks would leave both held until they gave up.
TEST(ParallelChunks, ACallerWaitingForItsChunksTakesThoseOfAnotherCall)
{
    vorl::AsyncParallelForDriver driver(1);
    const std::thread::id first = std::this_thread::get_id();
    std::atomic<bool> driverHolds{false}, otherDone{false}, ranOnFirst{false};
    // The first caller may take all of the other call's chunks; when the
    // other caller holds one, it waits for the first to take another.
    std::atomic<bool> driverWentOn{false}, otherWentOn{true};
    std::thread other([&] {
        if (!waitFor(driverHolds))
            return;
        const std::thread::id self = std::this_thread::get_id();
        bool firstChunk = true;
        forEachChunk(&driver, 6, 1, [&](size_t, size_t, size_t) {
            if (std::this_thread::get_id() == first)
                ranOnFirst = true;
            else if (std::this_thread::get_id() == self && firstChunk) {
                firstChunk = false;
                otherWentOn = waitFor(ranOnFirst);
            }
        });
        otherDone = true;
    });
    bool firstChunk = true;
    std::atomic<size_t> chunks{0};
    forEachChunk(&driver, 4, 1, [&](size_t, size_t, size_t) {
        ++chunks;
        if (std::this_thread::get_id() == first) {
            if (firstChunk) {
                firstChunk = false;
                waitFor(driverHolds);
            }
        } else if (!driverHolds.exchange(true)) {
            driverWentOn = waitFor(otherDone);
        }
    });
    other.join();

    EXPECT_EQ(chunks.load(), 4u);
    EXPECT_TRUE(driverHolds.load());
    EXPECT_TRUE(ranOnFirst.load());
    EXPECT_TRUE(otherWentOn.load());
    EXPECT_TRUE(driverWentOn.load());
}

// Calls made at once on several threads, each chunk making a call of its
// own, over one driver: every item of every call is visited once, whoever
// takes the chunks.
TEST(ParallelChunks, ConcurrentAndNestedCallsVisitEveryItemOnce)
{
    for (int threads : {2, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        vorl::AsyncParallelForDriver driver(threads - 1);
        constexpr size_t kCallers = 3, kRounds = 20, kOuter = 40, kInner = 50;
        std::vector<uint64_t> sums(kCallers, 0);
        std::vector<std::thread> callers;
        for (size_t t = 0; t < kCallers; ++t)
            callers.emplace_back([&, t] {
                for (size_t round = 0; round < kRounds; ++round) {
                    std::vector<uint64_t> perChunk(chunkCount(kOuter, 4), 0);
                    forEachChunk(&driver, kOuter, 4, [&](size_t chunk, size_t begin, size_t end) {
                        for (size_t i = begin; i < end; ++i) {
                            std::vector<uint64_t> inner(chunkCount(kInner, 5), 0);
                            forEachChunk(&driver, kInner, 5, [&](size_t c, size_t b, size_t e) {
                                for (size_t j = b; j < e; ++j)
                                    inner[c] += i * kInner + j;
                            });
                            for (uint64_t v : inner)
                                perChunk[chunk] += v;
                        }
                    });
                    for (uint64_t v : perChunk)
                        sums[t] += v;
                }
            });
        for (std::thread& c : callers)
            c.join();
        const uint64_t items = kOuter * kInner;
        for (size_t t = 0; t < kCallers; ++t)
            EXPECT_EQ(sums[t], kRounds * items * (items - 1) / 2) << "caller " << t;
    }
}

}  // namespace
