#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "vorl/threads/EachItem.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

TEST(EachItem, RunsEveryItemOnce)
{
    for (int threads : {0, 1, 3}) {
        std::unique_ptr<vorl::AsyncParallelForDriver> driver;
        if (threads > 0)
            driver = std::make_unique<vorl::AsyncParallelForDriver>(threads);
        for (size_t count : {0u, 1u, 2u, 7u, 1000u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " items");
            std::vector<std::atomic<int>> runs(count);
            forEachItem(driver.get(), count, [&](size_t k) { runs[k].fetch_add(1); });
            for (size_t k = 0; k < count; ++k)
                EXPECT_EQ(runs[k].load(), 1) << "item " << k;
        }
    }
}

// The thread that takes the first item is held there until every other item
// is done: the others must be taken by the other threads, whatever share of
// the range the driver handed the held one.
TEST(EachItem, AHeldThreadLeavesTheRestToTheOthers)
{
    vorl::AsyncParallelForDriver driver(2);
    const size_t count = 40;
    std::atomic<size_t> others{0};
    size_t seen = 0;
    forEachItem(&driver, count, [&](size_t k) {
        if (k != 0) {
            others.fetch_add(1);
            return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (others.load() < count - 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        seen = others.load();
    });
    EXPECT_EQ(seen, count - 1);
}

}  // namespace
