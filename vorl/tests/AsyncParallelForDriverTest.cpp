/*
 * Checks the parallel-for driver through its blocking call, parallel_for, and its non-blocking
 * one, enqueue. Bodies receive a start, a count and a worker index, and record what they saw in
 * logs, counters or per-worker slots that the test thread inspects once the loop has finished.
 * With enqueue the test must wait, on a gate or through the driver's destructor, before it reads
 * results or lets captured locals go. The last tests cover failure: a throwing body, bad thread
 * counts and destruction from a driver thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vorl/threads/AsyncParallelForDriver.h"
#include "ky/ThreadName.h"
#include "vorl/tests/ThreadTestUtil.h"

namespace {

using vorl::test::Gate;
using Chunk = std::pair<uint64_t, uint64_t>;  // (start, count)

// Records every chunk a body is called with.
struct ChunkLog {
    // Bodies run on several threads at once, so appends to the vector need the lock.
    std::mutex mutex;
    std::vector<Chunk> chunks;

    // The returned body captures this, so the log must outlive the run that uses it.
    vorl::AsyncParallelForDriver::Body body() {
        return [this](uint64_t start, uint64_t count, uint64_t) {
            std::lock_guard<std::mutex> lock(mutex);
            chunks.emplace_back(start, count);
        };
    }
    // Chunks arrive in whatever order threads finish them. Pairs compare by start first, so
    // sorting restores index order, and a missing or repeated chunk still shows in a comparison.
    std::vector<Chunk> sorted() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Chunk> out = chunks;
        std::sort(out.begin(), out.end());
        return out;
    }
};

// About two chunks per driver thread, at least one item each, the last one
// taking what is left.
TEST(AsyncParallelForDriverTest, CutsRangeIntoEqualChunksInIndexOrder) {
    struct Case {
        int threads;
        uint64_t count;
        uint64_t chunk;  // every chunk but the last
    };
    const Case kCases[] = {
        {4, 100, 12},  // 8 chunks of 12, then 4
        {4, 3, 1},     // fewer items than chunks: one item each
        {1, 10, 5},
        {3, 2, 1},
        {2, 1000, 250},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.count) + " items");
        vorl::AsyncParallelForDriver driver(c.threads);
        for (bool async : {false, true}) {
            ChunkLog log;
            Gate done;
            // Both paths must be finished before the log is read and goes out of scope:
            // parallel_for blocks by itself, enqueue needs the gate that its completion opens.
            if (async) {
                driver.enqueue(c.count, 0, log.body(), [&] { done.open(); });
                done.wait();
            } else {
                driver.parallel_for(c.count, 0, log.body());
            }
            std::vector<Chunk> expected;
            // For 4 threads and 100 items the starts run 0, 12, ... 96, and the last chunk is
            // min(12, 100 - 96) = 4.
            for (uint64_t start = 0; start < c.count; start += c.chunk)
                expected.emplace_back(start, std::min(c.chunk, c.count - start));
            EXPECT_EQ(log.sorted(), expected) << (async ? "enqueue" : "parallel_for");
        }
    }
}

TEST(AsyncParallelForDriverTest, RangesOfZeroOrOneItemRunOnceOnTheCaller) {
    vorl::AsyncParallelForDriver driver(3);
    const auto caller = std::this_thread::get_id();
    // Zero items still give one body call, with count 0. The trace needs no lock because body and
    // completion are expected on this thread.
    for (uint64_t count : {0u, 1u}) {
        std::vector<std::string> trace;
        driver.parallel_for(
            count, 0,
            [&](uint64_t start, uint64_t n, uint64_t worker) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                trace.push_back("body " + std::to_string(start) + " " + std::to_string(n) + " " +
                                std::to_string(worker));
            },
            [&] { trace.push_back("done"); });
        // The worker index is 3, the thread count, which marks the caller. The single vector also
        // fixes the order: body first, then completion.
        EXPECT_EQ(trace, (std::vector<std::string>{"body 0 " + std::to_string(count) + " 3", "done"}));
    }
}

// Driver threads pass their own index and carry the matching name; the
// caller passes the thread count. Per-worker slots are thus never shared.
TEST(AsyncParallelForDriverTest, WorkerIndexMatchesThreadAndSlotsAreNotShared) {
    constexpr int kThreads = 3;
    vorl::AsyncParallelForDriver driver(kThreads);
    const auto caller = std::this_thread::get_id();
    std::vector<uint64_t> perWorker(kThreads + 1, 0);
    std::atomic<int> badIndex{0};
    std::atomic<int> badName{0};
    std::atomic<int> badCaller{0};
    // Number of bodies currently inside each slot. It is sized once, with one extra slot for the
    // caller, since atomics can't be moved by a growing vector.
    std::vector<std::atomic<int>> inSlot(kThreads + 1);
    std::atomic<int> sharedSlot{0};
    for (int round = 0; round < 20; ++round) {
        driver.parallel_for(6000, 0, [&](uint64_t start, uint64_t count, uint64_t worker) {
            // Checked before any indexing: a larger index would write past the end of both
            // vectors.
            if (worker > kThreads) {
                ++badIndex;
                return;
            }
            // fetch_add returns the old value, so anything but 0 means another body is using the
            // slot right now.
            if (inSlot[worker].fetch_add(1) != 0)
                ++sharedSlot;
            if (worker == kThreads) {
                if (std::this_thread::get_id() != caller)
                    ++badCaller;
            } else if (ky::currentThreadName() != "ParallelFor " + std::to_string(worker)) {
                ++badName;
            }
            // A plain, unlocked add, correct only while no two bodies hold the same slot at once.
            for (uint64_t i = start; i < start + count; ++i)
                perWorker[worker] += i;
            inSlot[worker].fetch_sub(1);
        });
    }
    EXPECT_EQ(badIndex.load(), 0);
    EXPECT_EQ(badName.load(), 0);
    EXPECT_EQ(badCaller.load(), 0);
    EXPECT_EQ(sharedSlot.load(), 0);
    uint64_t sum = 0;
    for (uint64_t s : perWorker)
        sum += s;
    // The indices 0 to 5999 add up to 17,997,000, and 20 rounds make 359,940,000. A lost or
    // doubled chunk changes the total.
    EXPECT_EQ(sum, 20ull * (6000ull * 5999ull / 2));
}

TEST(AsyncParallelForDriverTest, EnqueueReturnsAtOnceAndCompletesOnADriverThread) {
    vorl::AsyncParallelForDriver driver(2);

    bool zeroDone = false;
    // Unlike parallel_for, which calls the body once with count 0, enqueue of an empty range must
    // skip the body and run only the completion.
    driver.enqueue(0, 0, [](uint64_t, uint64_t, uint64_t) { ADD_FAILURE() << "no items"; },
                   [&] { zeroDone = true; });
    EXPECT_TRUE(zeroDone);  // called at once, here

    Gate bodiesMayRun;
    Gate completed;
    std::atomic<int> items{0};
    // Plain variables suffice here: the completion writes them before it opens the gate, and the
    // test reads them after waiting on it. The -1 can't be mistaken for an item count.
    int itemsAtCompletion = -1;
    std::thread::id completionThread;
    driver.enqueue(
        10, 0,
        [&](uint64_t, uint64_t count, uint64_t) {
            // If enqueue waited for its bodies, the test would hang here rather than fail, as the
            // gate opens only after enqueue returns.
            bodiesMayRun.wait();
            items += static_cast<int>(count);
        },
        [&] {
            itemsAtCompletion = items.load();
            completionThread = std::this_thread::get_id();
            completed.open();
        });
    // Reaching here with every body still blocked shows enqueue did not wait.
    bodiesMayRun.open();
    completed.wait();
    EXPECT_EQ(itemsAtCompletion, 10);
    EXPECT_NE(completionThread, std::this_thread::get_id());
}

TEST(AsyncParallelForDriverTest, DestructionRightAfterEnqueueFinishesTheJobs) {
    std::atomic<uint64_t> items{0};
    std::atomic<int> completions{0};
    {
        // The inner scope destroys the driver with no wait after the last enqueue. The counters
        // live outside it, so jobs finishing during destruction still have valid references.
        vorl::AsyncParallelForDriver driver(4);
        for (int j = 0; j < 5; ++j) {
            driver.enqueue(
                1000, 0, [&](uint64_t, uint64_t count, uint64_t) { items += count; },
                [&] { ++completions; });
        }
    }
    EXPECT_EQ(items.load(), 5000u);
    EXPECT_EQ(completions.load(), 5);
}

// Several callers at once, and bodies that themselves run parallel loops
// (of many items and of one): every item of every job is done exactly once.
TEST(AsyncParallelForDriverTest, ConcurrentAndNestedLoopsCoverEveryItemOnce) {
    vorl::AsyncParallelForDriver driver(3);
    constexpr uint64_t kOuter = 40;
    constexpr uint64_t kInner = 50;
    constexpr int kCallers = 3;
    // Atomics can't be copied or moved, so each inner vector is built at full size and then moved
    // in whole.
    std::vector<std::vector<std::atomic<int>>> hits(kCallers);
    for (auto& h : hits)
        h = std::vector<std::atomic<int>>(kOuter * kInner);
    std::atomic<int> completions{0};

    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        // c is captured by value because the loop changes it while earlier threads run; the rest
        // outlives the joins below.
        callers.emplace_back([&, c] {
            driver.parallel_for(
                kOuter, 0,
                [&](uint64_t start, uint64_t count, uint64_t) {
                    for (uint64_t o = start; o < start + count; ++o) {
                        driver.parallel_for(kInner, 0, [&](uint64_t s, uint64_t n, uint64_t) {
                            for (uint64_t i = s; i < s + n; ++i) {
                                // A one-item loop inside a body is allowed too.
                                driver.parallel_for(1, 0, [&](uint64_t, uint64_t, uint64_t) {
                                    // Outer item o and inner item i map to one counter: 39 and 49
                                    // give 39 * 50 + 49 = 1999, the last of 2000.
                                    ++hits[c][o * kInner + i];
                                });
                            }
                        });
                    }
                },
                [&] { ++completions; });
        });
    }
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(completions.load(), kCallers);
    // Comparing with 1 catches both a skipped item (0) and a repeated one (2 or more).
    int wrong = 0;
    for (auto& h : hits)
        for (auto& n : h)
            wrong += n.load() != 1;
    EXPECT_EQ(wrong, 0);
}

// A body that throws on the calling thread: the exception leaves
// parallel_for only after the chunks other threads hold are finished, the
// completion does not run, and the driver keeps working.
TEST(AsyncParallelForDriverTest, ThrowOnCallerLeavesDriverUsable) {
    constexpr int kThreads = 2;
    vorl::AsyncParallelForDriver driver(kThreads);
    std::atomic<int> completions{0};
    std::atomic<int> inBody{0};
    // The driver threads are woken before the caller claims, so they may take
    // every chunk of a run: try until the caller gets one and throws.
    bool threw = false;
    for (int attempt = 0; attempt < 1000 && !threw; ++attempt) {
        // Earlier attempts that didn't throw have each added a completion, so the check compares
        // with this count and not with 0.
        const int before = completions.load();
        try {
            driver.parallel_for(
                1000, 0,
                [&](uint64_t, uint64_t, uint64_t worker) {
                    // Only the caller carries the index kThreads, so driver threads never throw
                    // here.
                    if (worker == kThreads)
                        throw std::runtime_error("body failed");
                    ++inBody;
                    --inBody;
                },
                [&] { ++completions; });
        } catch (const std::runtime_error&) {
            threw = true;
            EXPECT_EQ(completions.load(), before) << "a run that threw has no completion";
        }
    }
    ASSERT_TRUE(threw) << "the caller never ran a chunk in 1000 runs";
    EXPECT_EQ(inBody.load(), 0);
    // Drops completions from the attempts above, so that the 1 expected below belongs to the next
    // run alone.
    completions = 0;

    ChunkLog log;
    driver.parallel_for(10, 0, log.body(), [&] { ++completions; });
    EXPECT_EQ(completions.load(), 1);
    uint64_t items = 0;
    for (const Chunk& c : log.sorted())
        items += c.second;
    EXPECT_EQ(items, 10u);
}

// A negative count raises an exception the caller can catch, while zero, tested next, ends the
// process.
TEST(AsyncParallelForDriverTest, NegativeThreadCountThrowsLengthError) {
    EXPECT_THROW(vorl::AsyncParallelForDriver(-2), std::length_error);
}

TEST(AsyncParallelForDriverDeathTest, ZeroThreadsIsFatal) {
    // The threadsafe style runs the death test in a freshly started process instead of continuing
    // from a bare fork, which matters once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(vorl::AsyncParallelForDriver(0),
                 "Can't create an Async Parallel For Driver without at least one thread\\.");
}

TEST(AsyncParallelForDriverDeathTest, DestructionFromADriverThreadIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The one-item job runs on a driver thread, which then deletes its own driver. The gate is
    // never opened: it holds the child's main thread, so the statement can't finish before the
    // fatal error ends the process.
    EXPECT_DEATH(
        {
            auto* driver = new vorl::AsyncParallelForDriver(2);
            driver->enqueue(1, 0, [driver](uint64_t, uint64_t, uint64_t) { delete driver; });
            Gate never;
            never.wait();
        },
        "Can't destroy the async parallel-for driver from one of its own threads");
}

}  // namespace
