#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "ky/Cores.h"

namespace {

// A thread whose mask is narrowed, as taskset narrows a process's, counts the
// cores it may use, not the machine's.
TEST(UsableCores, FollowTheAffinityMask)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(ky::usableCoreCount(), CPU_COUNT(&all));
    EXPECT_LE(ky::usableCoreCount(), int(std::thread::hardware_concurrency()));

    int first = -1, second = -1;
    for (int c = 0; c < CPU_SETSIZE && second < 0; ++c)
        if (CPU_ISSET(c, &all))
            (first < 0 ? first : second) = c;

    std::thread narrowed([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(ky::usableCoreCount(), 1);
        if (second >= 0) {
            CPU_SET(second, &one);
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
            EXPECT_EQ(ky::usableCoreCount(), 2);
        }
    });
    narrowed.join();
    EXPECT_EQ(ky::usableCoreCount(), CPU_COUNT(&all));
}

}  // namespace
