// forEachChunk: the fixed cut of a range into chunks, whatever the driver's
// thread count, and results gathered per chunk that join into the serial
// order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vorl/threads/ParallelChunks.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

TEST(ParallelChunks, EveryItemOnceInTheSameChunksAtEveryThreadCount)
{
    struct Case {
        size_t count;
        size_t chunkSize;
    };
    const Case cases[] = {
        {0, 64},     // nothing to do: no call
        {1, 64},     // one short chunk
        {64, 64},    // exactly one chunk
        {65, 64},    // a full chunk and a chunk of one
        {1000, 7},   // many chunks, the last one short
        {300, 1},    // a chunk per item
        {5, 0},      // a size of 0 counts as 1
    };
    for (const Case& c : cases) {
        const size_t size = c.chunkSize == 0 ? 1 : c.chunkSize;
        const size_t chunks = c.chunkSize == 0 ? c.count : chunkCount(c.count, size);
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(testing::Message() << c.count << " items in chunks of " << c.chunkSize << ", " << threads
                                            << " threads");
            std::unique_ptr<vorl::AsyncParallelForDriver> driver =
                threads > 1 ? std::make_unique<vorl::AsyncParallelForDriver>(threads - 1) : nullptr;
            std::vector<std::atomic<int>> visits(c.count);
            std::vector<std::vector<size_t>> byChunk(chunks);
            std::mutex mutex;
            std::vector<std::pair<size_t, size_t>> bounds(chunks, {SIZE_MAX, SIZE_MAX});
            forEachChunk(driver.get(), c.count, c.chunkSize, [&](size_t chunk, size_t begin, size_t end) {
                ASSERT_LT(chunk, chunks);
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    bounds[chunk] = {begin, end};
                }
                for (size_t i = begin; i < end; ++i) {
                    ++visits[i];
                    byChunk[chunk].push_back(i);
                }
            });
            for (size_t ch = 0; ch < chunks; ++ch) {
                EXPECT_EQ(bounds[ch].first, ch * size);
                EXPECT_EQ(bounds[ch].second, std::min(c.count, (ch + 1) * size));
            }
            std::vector<size_t> joined;
            for (const std::vector<size_t>& list : byChunk)
                joined.insert(joined.end(), list.begin(), list.end());
            ASSERT_EQ(joined.size(), c.count);
            for (size_t i = 0; i < c.count; ++i) {
                EXPECT_EQ(visits[i].load(), 1) << "item " << i;
                EXPECT_EQ(joined[i], i);
            }
        }
    }
}

// A thread of the driver that is held up (here: busy with a chunk that
// waits for every other chunk) holds back no more than its own chunk: the
// caller and the other threads take the rest.
TEST(ParallelChunks, ALateThreadHoldsBackOnlyItsOwnChunk)
{
    vorl::AsyncParallelForDriver driver(3);
    constexpr size_t kChunks = 40;
    std::atomic<size_t> done{0};
    std::atomic<bool> heldSawTheRest{false};
    forEachChunk(&driver, kChunks * 10, 10, [&](size_t chunk, size_t, size_t) {
        if (chunk == 0) {
            // Waits (ten seconds at most) until every other chunk is done,
            // which is only possible when the other threads took them.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (done.load() < kChunks - 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            heldSawTheRest = done.load() == kChunks - 1;
        }
        ++done;
    });
    EXPECT_EQ(done.load(), kChunks);
    EXPECT_TRUE(heldSawTheRest.load());
}

}  // namespace
