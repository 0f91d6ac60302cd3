// A task that throws on a service thread is logged with the thread's name and
// dropped; the thread goes on. Before, a decode that ran out of memory on
// "NetworkThread" ended the whole server.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

#include "vorl/tests/LogCapture.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/threads/WorkerThread.h"

namespace {

size_t countLines(const vorl::test::LogCapture& log, const std::string& text)
{
    size_t n = 0;
    for (const std::string& line : log.lines)
        n += line.find(text) != std::string::npos;
    return n;
}

TEST(TaskExceptionTest, WorkerThreadLogsAThrowingTaskAndRunsTheNext) {
    vorl::test::LogCapture log;
    std::string trace;
    {
        vorl::WorkerThread worker("NetworkThread");
        worker.enqueue([&] { trace += 'a'; });
        worker.enqueue([] { throw std::bad_alloc(); });
        worker.enqueue([&] { trace += 'b'; });
        worker.enqueue([] { throw std::runtime_error("hostile message"); });
        worker.enqueue([] { throw 42; });  // not a std::exception either
        worker.enqueue(ky::Task());        // empty: std::bad_function_call
        worker.enqueue([&] { trace += 'c'; });
        worker.waitUntilIdle();
        EXPECT_EQ(trace, "abc");
        // The worker is still alive and takes more.
        worker.enqueue([&] { trace += 'd'; });
    }
    EXPECT_EQ(trace, "abcd");
    EXPECT_EQ(countLines(log, "\"NetworkThread\" threw"), 4u);
    EXPECT_TRUE(log.contains("bad_alloc"));
    EXPECT_TRUE(log.contains("hostile message"));
    EXPECT_TRUE(log.contains("non-standard exception"));
}

TEST(TaskExceptionTest, WorkerThreadIdleFunctionThatThrowsIsLoggedAndKept) {
    vorl::test::LogCapture log;
    std::atomic<int> idleRuns{0};
    std::atomic<int> tasks{0};
    {
        vorl::WorkerThread worker("UpdateThread");
        worker.setIdleFunc([&] {
            ++idleRuns;
            throw std::runtime_error("idle failed");
        });
        for (int i = 0; i < 3; ++i) {
            worker.enqueue([&] { ++tasks; });
            worker.waitUntilIdle();
        }
    }
    EXPECT_EQ(tasks.load(), 3);
    EXPECT_GE(idleRuns.load(), 3);
    EXPECT_EQ(countLines(log, "\"UpdateThread\" threw"), size_t(idleRuns.load()));
}

TEST(TaskExceptionTest, ThreadPoolThreadsSurviveThrowingTasks) {
    vorl::test::LogCapture log;
    constexpr int kTasks = 200;
    std::atomic<int> ran{0};
    {
        vorl::ThreadPool pool(3, "BGTaskQueue");
        for (int i = 0; i < kTasks; ++i) {
            if (i % 2)
                pool.enqueue([] { throw std::bad_alloc(); });
            else
                pool.enqueue([&] { ++ran; });
        }
    }  // destruction waits for every task enqueued before it
    EXPECT_EQ(ran.load(), kTasks / 2);
    EXPECT_EQ(countLines(log, "\"BGTaskQueue"), size_t(kTasks / 2));
    EXPECT_EQ(countLines(log, "bad_alloc"), size_t(kTasks / 2));
}

}  // namespace
