#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ky/SingleThreadedWorklist.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace {

// Both plain queues through their common interface: order, tasks added by
// running tasks, and pending tasks dropped unrun at destruction.
template <class Queue>
class PlainQueueTest : public ::testing::Test {};
using PlainQueues = ::testing::Types<ky::ThreadSafeTaskQueue, ky::SingleThreadedWorklist>;
TYPED_TEST_SUITE(PlainQueueTest, PlainQueues);

TYPED_TEST(PlainQueueTest, RunsInEnqueueOrderIncludingTasksAddedWhileRunning) {
    TypeParam queue;
    ky::TaskQueue& asQueue = queue;
    std::string trace;
    asQueue.enqueue([&] {
        trace += 'A';
        // Added by a running task: must still run before run() returns,
        // and after everything that was already queued.
        asQueue.enqueue([&] {
            trace += 'D';
            asQueue.enqueue([&] { trace += 'E'; });
        });
    });
    asQueue.enqueue([&] { trace += 'B'; });
    asQueue.enqueue([&] { trace += 'C'; });
    EXPECT_EQ(trace, "");  // enqueue never runs anything itself
    queue.run();
    EXPECT_EQ(trace, "ABCDE");
    queue.run();  // nothing left: returns at once and runs nothing again
    EXPECT_EQ(trace, "ABCDE");
}

TYPED_TEST(PlainQueueTest, DestructionDropsPendingTasksUnrun) {
    auto token = std::make_shared<int>(0);
    bool ran = false;
    {
        TypeParam queue;
        for (int i = 0; i < 3; ++i)
            queue.enqueue([token, &ran] { ran = true; });
        EXPECT_EQ(token.use_count(), 4);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1);  // the queue freed its copies
}

TYPED_TEST(PlainQueueTest, EmptyTaskThrowsBadFunctionCall) {
    TypeParam queue;
    queue.enqueue(ky::Task());
    EXPECT_THROW(queue.run(), std::bad_function_call);
}

TEST(ThreadSafeTaskQueueTest, ThrowingTaskDropsRestOfBatchAndKeepsLaterTasks) {
    ky::ThreadSafeTaskQueue queue;
    std::string trace;
    auto sameBatch = std::make_shared<int>(0);
    queue.enqueue([&] {
        trace += 'A';
        // Enqueued after the batch was taken: belongs to the next run.
        queue.enqueue([&] { trace += 'L'; });
    });
    queue.enqueue([&] { throw std::runtime_error("task failed"); });
    queue.enqueue([&trace, sameBatch] { trace += 'C'; });
    EXPECT_THROW(queue.run(), std::runtime_error);
    EXPECT_EQ(trace, "A");
    EXPECT_EQ(sameBatch.use_count(), 1);  // C was destroyed, not kept
    queue.run();
    EXPECT_EQ(trace, "AL");
}

TEST(SingleThreadedWorklistTest, ThrowingTaskLeavesLaterTasksQueued) {
    ky::SingleThreadedWorklist list;
    std::string trace;
    list.enqueue([&] { trace += 'A'; });
    list.enqueue([&] { throw std::runtime_error("task failed"); });
    list.enqueue([&] { trace += 'C'; });
    EXPECT_THROW(list.run(), std::runtime_error);
    EXPECT_EQ(trace, "A");
    EXPECT_FALSE(list.empty());
    list.run();
    EXPECT_EQ(trace, "AC");
    EXPECT_TRUE(list.empty());
}

// Producers on real threads race each other and the owner's run(): every
// task runs exactly once, on the owner's thread, and each producer's tasks
// run in the order that producer enqueued them.
TEST(ThreadSafeTaskQueueTest, ConcurrentProducersWhileOwnerRuns) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 5000;
    ky::ThreadSafeTaskQueue queue;
    std::vector<int> lastSeen(kProducers, -1);
    std::vector<int> outOfOrder(kProducers, 0);
    int executed = 0;
    std::atomic<int> wrongThread{0};
    const auto owner = std::this_thread::get_id();
    std::atomic<int> producersDone{0};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                queue.enqueue([&, p, i] {
                    if (std::this_thread::get_id() != owner)
                        ++wrongThread;
                    if (i != lastSeen[p] + 1)
                        ++outOfOrder[p];
                    lastSeen[p] = i;
                    ++executed;
                });
            }
            ++producersDone;
        });
    }
    while (producersDone.load() < kProducers)
        queue.run();
    for (auto& t : producers)
        t.join();
    queue.run();

    EXPECT_EQ(executed, kProducers * kPerProducer);
    EXPECT_EQ(wrongThread.load(), 0);
    for (int p = 0; p < kProducers; ++p) {
        EXPECT_EQ(outOfOrder[p], 0) << "producer " << p;
        EXPECT_EQ(lastSeen[p], kPerProducer - 1) << "producer " << p;
    }
}

// The mutex is never held while a task runs: a task that blocks until
// another thread has enqueued must not deadlock that thread.
TEST(ThreadSafeTaskQueueTest, EnqueueFromOtherThreadWhileTaskRuns) {
    ky::ThreadSafeTaskQueue queue;
    std::string trace;
    queue.enqueue([&] {
        trace += 'A';
        std::thread producer([&] { queue.enqueue([&] { trace += 'B'; }); });
        producer.join();
    });
    queue.run();
    EXPECT_EQ(trace, "AB");
}

}  // namespace
