/*
 * Drives a worker thread from the test thread and checks task order, waiting for idle, the idle
 * function and shutdown. Tasks capture the test's locals by reference and fill them on the worker.
 * The test reads the plain strings and vectors only after waitUntilIdle or the worker's destructor
 * has returned, so they need no lock; counters touched by possibly overlapping runs are atomic.
 * Where a test must hold one thread until the other reaches a point, it uses a Gate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vorl/threads/WorkerThread.h"
#include "ky/ThreadName.h"
#include "vorl/tests/ThreadTestUtil.h"

namespace {

using vorl::test::Gate;

TEST(WorkerThreadTest, RunsTasksOneAtATimeInOrderOnItsNamedThread) {
    vorl::WorkerThread worker("SimThread");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::string name;
    std::thread::id workerId;
    worker.enqueue([&] {
        name = ky::currentThreadName();
        workerId = std::this_thread::get_id();
    });
    for (int i = 0; i < 500; ++i) {
        worker.enqueue([&, i] {
            // fetch_add returns the count before this task entered, so anything but 0 means
            // another task was still between here and the fetch_sub.
            if (running.fetch_add(1) != 0)
                ++overlaps;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    worker.waitUntilIdle();
    EXPECT_EQ(name, "SimThread");
    EXPECT_NE(workerId, std::this_thread::get_id());
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(order[i], i);
}

TEST(WorkerThreadTest, WaitUntilIdleWaitsForQueuedTasksAndTheirFollowUps) {
    vorl::WorkerThread worker("NetworkThread");
    std::string trace;
    // B is enqueued while A is still running, so the wait may not end merely because the tasks
    // queued by the test thread are done.
    worker.enqueue([&] {
        trace += 'A';
        worker.enqueue([&] { trace += 'B'; });
    });
    worker.waitUntilIdle();
    EXPECT_EQ(trace, "AB");
}

// A finished task is destroyed before the worker takes its mutex again: what
// the task held may enqueue from its destructor (the last reference to a pipe
// or an event whose own lock is held while enqueueing) without deadlocking.
TEST(WorkerThreadTest, FinishedTaskIsDestroyedOutsideTheWorkerMutex) {
    vorl::WorkerThread worker("UpdateThread");
    // Enqueues B from its destructor, so B appears in the trace only once the task holding the
    // last reference has been destroyed.
    struct EnqueuesWhenDestroyed {
        vorl::WorkerThread& worker;
        std::string& trace;
        ~EnqueuesWhenDestroyed() {
            // Captures the string itself by reference, not this: the object is gone by the time
            // the task runs.
            worker.enqueue([&t = trace] { t += 'B'; });
        }
    };
    std::string trace;
    std::shared_ptr<EnqueuesWhenDestroyed> held(new EnqueuesWhenDestroyed{worker, trace});
    // Moving the pointer leaves the local one empty, so the task owns the last reference and its
    // destruction triggers the enqueue.
    worker.enqueue([held = std::move(held), &trace] { trace += 'A'; });
    worker.waitUntilIdle();
    EXPECT_EQ(trace, "AB");
}

// Idle function on a worker that has run nothing yet: one run, whether the
// thread has already gone idle or not.
TEST(WorkerThreadTest, IdleFunctionSetOnNewWorkerRunsOnce) {
    for (bool waitForIdleFirst : {false, true}) {
        SCOPED_TRACE(waitForIdleFirst ? "set while idle" : "set right after start");
        // Declared outside the worker's block, as is the gate, so both outlive the thread that
        // uses them.
        std::atomic<int> runs{0};
        Gate firstRun;
        {
            vorl::WorkerThread worker("UpdateThread");
            if (waitForIdleFirst)
                worker.waitUntilIdle();
            worker.setIdleFunc([&] {
                ++runs;
                firstRun.open();
            });
            // Proves at least one run; the count after the join then proves there was no second.
            firstRun.wait();
        }  // joined: no run can still be on its way
        EXPECT_EQ(runs.load(), 1);
    }
}

TEST(WorkerThreadTest, IdleFunctionRunsAfterEachBurstNeverDuringATask) {
    vorl::WorkerThread worker("SimThread");
    std::string trace;  // written on the worker only
    std::atomic<bool> inTask{false};
    std::atomic<int> idleDuringTask{0};
    Gate firstIdle;
    worker.setIdleFunc([&] {
        if (inTask)
            ++idleDuringTask;
        trace += 'I';
        firstIdle.open();
    });
    // No task is queued until the first idle run has begun, which is why the trace must start with
    // 'I'.
    firstIdle.wait();
    // The gate opens inside the idle function, so this lets that run finish before the bursts
    // start.
    worker.waitUntilIdle();
    for (int burst = 0; burst < 3; ++burst) {
        for (int i = 0; i < 4; ++i) {
            worker.enqueue([&] {
                inTask = true;
                trace += 'T';
                inTask = false;
            });
        }
        // waitUntilIdle after an enqueue also waits for the idle run that
        // ends the burst.
        worker.waitUntilIdle();
        EXPECT_EQ(trace.back(), 'I');
    }
    EXPECT_EQ(idleDuringTask.load(), 0);
    // Three bursts of four tasks make 12. The number of 'I's isn't checked, since the worker may
    // catch up and go idle in the middle of a burst.
    size_t tasks = 0;
    for (char c : trace)
        tasks += c == 'T';
    EXPECT_EQ(tasks, 12u);
    EXPECT_EQ(trace.front(), 'I');
}

TEST(WorkerThreadTest, DestructionRunsEveryQueuedTaskFirst) {
    Gate gate;
    std::string trace;
    {
        vorl::WorkerThread worker("NoNameWorker");
        // Holds the worker so that x, y and z are all still queued when the gate opens, just
        // before the destructor runs.
        worker.enqueue([&] { gate.wait(); });
        for (char c : std::string("xyz"))
            worker.enqueue([&, c] { trace += c; });
        gate.open();
    }
    EXPECT_EQ(trace, "xyz");
}

TEST(WorkerThreadTest, ShutdownTwiceAndWaitUntilIdleAfterShutdownReturn) {
    vorl::WorkerThread worker("SubprocessReaper");
    std::atomic<int> ran{0};
    worker.enqueue([&] { ++ran; });
    worker.shutdown();
    // No waitUntilIdle is needed before this: shutdown itself must run the queued task before it
    // returns.
    EXPECT_EQ(ran.load(), 1);
    worker.shutdown();
    worker.waitUntilIdle();  // the ended thread counts as idle
}

TEST(WorkerThreadDeathTest, EnqueueAfterShutdownIsFatal) {
    // This style starts the child process afresh instead of continuing from a bare fork, which
    // suits a statement that creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            vorl::WorkerThread worker("SimThread");
            worker.shutdown();
            worker.enqueue([] {});
        },
        "Can't enqueue anything to a thread pool after it has been shutdown");
}

TEST(WorkerThreadDeathTest, ShutdownFromItsOwnThreadIsFatal) {
    // Inside the statement, the gate that never opens keeps the child's main thread from finishing
    // before the worker reaches the delete.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* worker = new vorl::WorkerThread("SimThread");
            worker->enqueue([worker] { delete worker; });
            Gate never;
            never.wait();
        },
        "Can't shut down a worker thread from its own thread");
}

}  // namespace
