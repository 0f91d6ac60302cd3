#include "sim/world/ParallelChunks.h"

#include <algorithm>
#include <atomic>

#include "vorl/threads/AsyncParallelForDriver.h"

void forEachChunk(vorl::AsyncParallelForDriver* driver, size_t count, size_t chunkSize, const ChunkBody& body)
{
    if (chunkSize == 0)
        chunkSize = 1;
    const size_t chunks = chunkCount(count, chunkSize);
    auto run = [&](size_t c) { body(c, c * chunkSize, std::min(count, (c + 1) * chunkSize)); };
    if (!driver || chunks < 2) {
        for (size_t c = 0; c < chunks; ++c)
            run(c);
        return;
    }
    // One lane per thread; each lane claims chunks until none is left. The
    // driver hands its items out in halves, so the lanes, not the driver,
    // share out the chunks.
    std::atomic<size_t> next{0};
    const size_t lanes = std::min(chunks, size_t(driver->threadCount()) + 1);
    driver->parallel_for(lanes, 0, [&](uint64_t, uint64_t n, uint64_t) {
        for (uint64_t lane = 0; lane < n; ++lane)
            for (size_t c = next.fetch_add(1, std::memory_order_relaxed); c < chunks;
                 c = next.fetch_add(1, std::memory_order_relaxed))
                run(c);
    });
}
