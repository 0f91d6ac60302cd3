// The task queue stall on real threads: a pool of four with long tasks in
// flight, a queue of one thread, and a stall made on the pool's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/online/TaskQueueStall.h"
#include "ky/Event.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/threads/WorkerThread.h"

namespace {

// A gate the test opens once.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    void wait()
    {
        std::unique_lock<std::mutex> hold(lock);
        opened.wait(hold, [&] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        opened.notify_all();
    }
};

TEST(TaskQueueStall, FourBusyWorkersFinishFirstAndNothingRunsWhileHeld)
{
    vorl::ThreadPool pool(4, "StallTest");
    Gate longTasks;
    std::atomic<int> started{0}, finished{0};
    for (int i = 0; i < 4; ++i)
        pool.enqueue([&] {
            ++started;
            longTasks.wait();
            ++finished;
        });
    std::atomic<bool> held{false};
    std::atomic<int> ranWhileHeld{0}, ranAfter{0};
    Gate stallMade, stallGo;
    std::thread owner([&] {
        client::TaskQueueStall stall(pool);
        EXPECT_EQ(stall.workerCount(), 4);
        // Every long task ended before the stall held the workers.
        EXPECT_EQ(finished, 4);
        held = true;
        stallMade.release();
        stallGo.wait();
        held = false;
    });
    while (started < 4)
        std::this_thread::yield();
    // The workers are busy: the stall cannot have been made.
    EXPECT_FALSE(held);
    longTasks.release();
    stallMade.wait();
    pool.enqueue([&] {
        if (held)
            ++ranWhileHeld;
        ++ranAfter;
    });
    stallGo.release();
    owner.join();
    ky::Event drained(false);
    pool.enqueue([&] { drained.set(true); });
    drained.wait();
    EXPECT_EQ(ranWhileHeld, 0);
    EXPECT_EQ(ranAfter, 1);
}

TEST(TaskQueueStall, AQueueOfOneThreadIsHeldByOneTask)
{
    vorl::WorkerThread worker("StallOne");
    std::atomic<int> ran{0};
    {
        client::TaskQueueStall stall(worker);
        EXPECT_EQ(stall.workerCount(), 1);
        worker.enqueue([&] { ++ran; });
        EXPECT_EQ(ran, 0);
    }
    ky::Event drained(false);
    worker.enqueue([&] { drained.set(true); });
    drained.wait();
    EXPECT_EQ(ran, 1);
}

TEST(TaskQueueStallDeathTest, AStallOnItsOwnPoolIsFatalNotAHang)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            vorl::ThreadPool pool(2, "StallSelf");
            ky::Event never(false);
            pool.enqueue([&] { client::TaskQueueStall stall(pool); });
            never.wait();
        },
        "would wait for itself");
}

}  // namespace
