// vorl::MainThreadQueue as the main loop uses it: the loop drains the queue
// only while hasTasks() says something waits, so a task that is in the queue
// while hasTasks() says no is never run (until some later task comes).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "vorl/threads/MainThreadQueue.h"

namespace vorl {
namespace {

// A task posted from another thread while the owner runs the loop's
// pattern, "if (hasTasks()) runAll();": once the post has returned and
// hasTasks() says nothing waits, the task has run. A queue that counted a
// task before it was in the list could be drained between the two: the run
// took the count but not the task, and the task then waited unseen (a server
// whose last posted task was that one stalled for good). Each round gives
// the post one chance to land in that gap; a later post would have rescued
// the task, so only a round's own check sees the loss.
TEST(MainThreadQueue, NoTaskWaitsWhileHasTasksSaysNone)
{
    constexpr int kRounds = 200000;
    MainThreadQueue queue;
    std::atomic<int> ran{0};
    std::atomic<int> go{0}, posted{0};
    std::thread producer([&] {
        for (int round = 1; round <= kRounds; ++round) {
            while (go.load(std::memory_order_acquire) < round)
                std::this_thread::yield();
            queue.enqueue([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
            posted.store(round, std::memory_order_release);
        }
    });
    int lost = 0;
    for (int round = 1; round <= kRounds; ++round) {
        go.store(round, std::memory_order_release);
        for (;;) {
            const bool done = posted.load(std::memory_order_acquire) == round;
            if (queue.hasTasks())
                queue.runAll();
            else if (done)
                break;
            else
                std::this_thread::yield();
        }
        if (ran.load(std::memory_order_relaxed) != round) {
            ++lost;
            queue.runAll();  // the lost task, so the next round starts even
        }
    }
    producer.join();
    EXPECT_EQ(lost, 0) << "rounds whose task waited while hasTasks() said none";
    EXPECT_EQ(ran.load(), kRounds);
}

}  // namespace
}  // namespace vorl
