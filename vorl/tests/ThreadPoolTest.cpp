#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/threads/TaskBatch.h"
#include "vorl/threads/ThreadPool.h"
#include "ky/ThreadName.h"
#include "vorl/tests/ThreadTestUtil.h"

namespace {

using vorl::test::Gate;

// Four tasks that each wait for the other three can only finish when four
// pool threads run them at once; each reports the name of its thread.
TEST(ThreadPoolTest, ThreadsRunConcurrentlyAndAreNamedWithPrefixAndIndex) {
    std::mutex mutex;
    std::set<std::string> names;
    std::barrier meet(4);
    {
        vorl::ThreadPool pool(4, "BGTaskQueue");
        EXPECT_EQ(pool.threadCount(), 4);
        for (int i = 0; i < 4; ++i) {
            pool.enqueue([&] {
                meet.arrive_and_wait();
                std::lock_guard<std::mutex> lock(mutex);
                names.insert(ky::currentThreadName());
            });
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"BGTaskQueue0", "BGTaskQueue1", "BGTaskQueue2",
                                            "BGTaskQueue3"}));
}

// Destruction drains: tasks from several producers, and tasks those tasks
// enqueue while the pool drains, all run before the threads are joined.
TEST(ThreadPoolTest, DestructionRunsEverythingEnqueuedBeforeAndDuringIt) {
    std::atomic<int> ran{0};
    Gate gate;
    {
        vorl::ThreadPool pool(3, "QVLoaderPool");
        pool.enqueue([&] { gate.wait(); });
        std::vector<std::thread> producers;
        for (int p = 0; p < 3; ++p) {
            producers.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) {
                    pool.enqueue([&, i] {
                        ++ran;
                        if (i % 100 == 0)
                            pool.enqueue([&] { ++ran; });
                    });
                }
            });
        }
        for (auto& t : producers)
            t.join();
        gate.open();
    }
    EXPECT_EQ(ran.load(), 3 * (1000 + 10));
}

TEST(ThreadPoolTest, SingleThreadPoolRunsInEnqueueOrder) {
    std::vector<int> order;
    {
        vorl::ThreadPool pool(1, "QVLoaderPool");
        for (int i = 0; i < 200; ++i)
            pool.enqueue([&, i] { order.push_back(i); });
    }
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(order[i], i);
}

// What a finished task held may enqueue onto the pool from its destructor:
// the task is destroyed outside the pool's mutex.
TEST(ThreadPoolTest, FinishedTaskIsDestroyedOutsideThePoolMutex) {
    std::atomic<int> followUps{0};
    {
        vorl::ThreadPool pool(2, "QVLoaderPool");
        struct EnqueuesWhenDestroyed {
            vorl::ThreadPool& pool;
            std::atomic<int>& followUps;
            ~EnqueuesWhenDestroyed() {
                pool.enqueue([&f = followUps] { ++f; });
            }
        };
        for (int i = 0; i < 8; ++i) {
            std::shared_ptr<EnqueuesWhenDestroyed> held(new EnqueuesWhenDestroyed{pool, followUps});
            pool.enqueue([held = std::move(held)] {});
        }
    }
    EXPECT_EQ(followUps.load(), 8);
}

TEST(ThreadPoolTest, NegativeCountThrowsLengthError) {
    EXPECT_THROW(vorl::ThreadPool(-1, "BGTaskQueue"), std::length_error);
}

TEST(ThreadPoolDeathTest, ZeroThreadsIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(vorl::ThreadPool(0, "BGTaskQueue"),
                 "Can't create a thread pool without at least one thread\\.");
}

TEST(ThreadPoolDeathTest, DestructionFromAPoolThreadIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* pool = new vorl::ThreadPool(2, "BGTaskQueue");
            pool->enqueue([pool] { delete pool; });
            Gate never;
            never.wait();
        },
        "Can't destroy a thread pool from one of its own threads");
}

TEST(TaskBatchTest, WaitAllReturnsAfterEverySubmittedTaskFinished) {
    vorl::ThreadPool pool(4, "BGTaskQueue");
    vorl::TaskBatch batch;
    batch.waitAll();  // nothing submitted: returns at once

    std::atomic<int> finished{0};
    auto captured = std::make_shared<int>(0);
    Gate gate;
    for (int i = 0; i < 5; ++i) {
        batch.add([&, captured] {
            gate.wait();
            ++finished;
        });
    }
    EXPECT_EQ(finished.load(), 0);  // add runs nothing
    batch.submit(pool);
    gate.open();
    batch.waitAll();
    EXPECT_EQ(finished.load(), 5);
    // The tasks' captures are gone by the time waitAll returns.
    EXPECT_EQ(captured.use_count(), 1);

    // Added but not submitted: not waited for, and destroyed unrun with the batch.
    auto unsubmitted = std::make_shared<int>(0);
    bool ran = false;
    {
        vorl::TaskBatch other;
        other.add([&ran, unsubmitted] { ran = true; });
        other.waitAll();
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(unsubmitted.use_count(), 1);
}

// Several waiters at once, while the batch is refilled and submitted again
// by tasks of the same batch.
TEST(TaskBatchTest, ManyWaitersAllWakeAndResubmissionIsWaitedFor) {
    vorl::ThreadPool pool(2, "BGTaskQueue");
    vorl::TaskBatch batch;
    std::atomic<int> finished{0};
    Gate gate;
    for (int i = 0; i < 20; ++i) {
        batch.add([&] {
            gate.wait();
            ++finished;
        });
    }
    batch.add([&] {
        // Counted before this task finishes, so no waiter can slip through.
        batch.add([&] { ++finished; });
        batch.submit(pool);
    });
    batch.submit(pool);

    std::vector<std::thread> waiters;
    std::atomic<int> sawAll{0};
    for (int w = 0; w < 4; ++w) {
        waiters.emplace_back([&] {
            batch.waitAll();
            if (finished.load() == 21)
                ++sawAll;
        });
    }
    gate.open();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(sawAll.load(), 4);
}

// On a queue that hands exceptions to its runner and drops the rest of the
// failed pass, the batch still learns that those tasks are gone.
TEST(TaskBatchTest, ThrowingAndDroppedTasksStillCountAsFinished) {
    vorl::TaskBatch batch;
    std::string trace;
    {
        ky::ThreadSafeTaskQueue queue;
        batch.add([&] { trace += 'A'; });
        batch.add([] { throw std::runtime_error("task failed"); });
        batch.add([&] { trace += 'C'; });
        batch.submit(queue);
        EXPECT_THROW(queue.run(), std::runtime_error);
        batch.waitAll();
        batch.add([&] { trace += 'D'; });
        batch.submit(queue);
    }  // the queue drops D unrun
    batch.waitAll();
    EXPECT_EQ(trace, "A");
}

}  // namespace
