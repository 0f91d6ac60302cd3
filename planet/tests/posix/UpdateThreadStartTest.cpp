// A planet builder's terrain update whose thread cannot start, for real: a
// forked child is refused every new task.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "PlacementContent.h"
#include "planet/PlanetBuilder.h"
#include "vorl/tests/LogCapture.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace {

struct UpdateThreadStart : ::testing::Test {
    std::unique_ptr<PlanetBuilder> build()
    {
        PlanetBuilder::Services services;
        services.specLibrary = content.lib.get();
        services.taskQueue = &threads;
        services.parallelForDriver = &driver;
        auto builder = PlanetBuilder::create(content.config(DETAIL_Final), services);
        EXPECT_TRUE(builder);
        if (builder)
            builder->doneEvent().wait();
        return builder;
    }
    int lines(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : log.lines)
            n += l.find(text) != std::string::npos;
        return n;
    }

    placement_test::Content content;
    vorl::ThreadPool threads{2, "BGTaskQueue"};
    vorl::AsyncParallelForDriver driver{2};
    vorl::test::LogCapture log;
};

// In a child process allowed no further task (a non-root user with a
// process limit of 0; root first becomes "nobody"), the update's thread
// really cannot start: the builder says so, logs it and stays idle, so a
// client planet waiting on its done event makes its terrain from what it
// has.
TEST_F(UpdateThreadStart, AnUpdateWhoseThreadCannotStartIsLoggedAndLeavesTheBuilderIdle)
{
    auto planet = build();
    ASSERT_TRUE(planet && planet->succeeded());
    log.lines.clear();
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer ends a forked child of a threaded process that starts a thread";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer ends a forked child of a threaded process that starts a thread";
#endif
#endif
    constexpr int kNoSetUp = 77, kAnswered = 40;  // the child's answer: kAnswered + its fault bits
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            std::_Exit(kNoSetUp);
        rlimit none{0, 0};
        if (getrlimit(RLIMIT_NPROC, &none) != 0)
            std::_Exit(kNoSetUp);
        none.rlim_cur = 0;
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            std::_Exit(kNoSetUp);
        const bool started = planet->startDynamicBrushUpdate(10);
        const bool idle = planet->isIdle();
        const bool logged = lines("cannot start a thread") == 1;
        std::_Exit(kAnswered + ((started ? 1 : 0) | (idle ? 0 : 2) | (logged ? 0 : 4)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoSetUp)
        GTEST_SKIP() << "no way to refuse the child new threads here";
    const int faults = WEXITSTATUS(status) - kAnswered;
    ASSERT_TRUE(faults >= 0 && faults < 8) << "the child ended with " << WEXITSTATUS(status);
    EXPECT_EQ(faults & 1, 0) << "the update said it started";
    EXPECT_EQ(faults & 2, 0) << "the builder was left busy";
    EXPECT_EQ(faults & 4, 0) << "the failed start was not logged once";
    // The parent's builder is untouched: an update runs here as usual.
    ASSERT_TRUE(planet->startDynamicBrushUpdate(10));
    planet->doneEvent().wait();
}

}  // namespace
