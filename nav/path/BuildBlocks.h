// The path graph build's work spread over the world's worker pool in blocks:
// items 0 .. count-1 go out `block` at a time through one counter, so a
// worker that finishes early takes the next block (items whose costs vary a
// lot balance themselves). Without a pool, or with a single block, the
// calling thread does it all.
//
// The body gets (first item, end, worker slot); slots run 0 .. slots-1 with
// slots = blockWorkerSlots(pool), so a body can keep scratch per slot. The
// order in which blocks run is not fixed: a body writes what it finds into
// the block's or the items' own place, and the caller takes it in order.
//
// runInBlocksBeside does the same while one of the threads first runs
// `aside` once, alone, and then takes blocks with the others: serial work
// that reads nothing the blocks write (the previous batch's results) runs
// beside them instead of between two batches.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "vorl/threads/AsyncParallelForDriver.h"

namespace nav {

inline uint64_t blockWorkerSlots(const vorl::AsyncParallelForDriver* pool)
{
    return pool ? uint64_t(pool->threadCount()) + 1 : 1;
}

template <class Body>
void runInBlocks(vorl::AsyncParallelForDriver* pool, uint64_t count, uint64_t block, const Body& body)
{
    if (count == 0)
        return;
    if (!pool || count <= block) {
        body(uint64_t(0), count, uint64_t(0));
        return;
    }
    std::atomic<uint64_t> next{0};
    const uint64_t slots = blockWorkerSlots(pool);
    pool->parallel_for(slots, 0, [&](uint64_t, uint64_t, uint64_t worker) {
        for (;;) {
            const uint64_t first = next.fetch_add(1, std::memory_order_relaxed) * block;
            if (first >= count)
                return;
            body(first, std::min(count, first + block), worker);
        }
    });
}

template <class Body, class Aside>
void runInBlocksBeside(vorl::AsyncParallelForDriver* pool, uint64_t count, uint64_t block, const Body& body,
                       const Aside& aside)
{
    if (!pool || count == 0) {
        aside();
        runInBlocks(nullptr, count, block, body);
        return;
    }
    std::atomic<uint64_t> next{0};
    std::atomic<bool> asideTaken{false};
    const uint64_t slots = blockWorkerSlots(pool);
    pool->parallel_for(slots, 0, [&](uint64_t, uint64_t, uint64_t worker) {
        if (!asideTaken.exchange(true, std::memory_order_relaxed))
            aside();
        for (;;) {
            const uint64_t first = next.fetch_add(1, std::memory_order_relaxed) * block;
            if (first >= count)
                return;
            body(first, std::min(count, first + block), worker);
        }
    });
}

}  // namespace nav
