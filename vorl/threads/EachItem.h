// forEachItem: a range of independent items spread over a parallel-for
// driver's threads one item at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vorl/threads/AsyncParallelForDriver.h"

// Calls item(k) once for each k in 0 .. count-1. With a driver, every thread
// that joins (its threads and the caller) takes the lowest item no thread has
// taken yet, and the next once that one is done, until none is left: the
// driver's ranges only say which threads join, not how many items each
// does, so a thread held by a long item takes no more while the others take
// the rest. Without a driver, in order on this thread. An item must write
// only its own slots: which thread runs it is not fixed.
template <class Item>
void forEachItem(vorl::AsyncParallelForDriver* driver, size_t count, Item&& item)
{
    if (!driver) {
        for (size_t k = 0; k < count; ++k)
            item(k);
        return;
    }
    std::atomic<size_t> next{0};
    driver->parallel_for(count, 0, [&](uint64_t, uint64_t, uint64_t) {
        for (size_t k = next.fetch_add(1, std::memory_order_relaxed); k < count;
             k = next.fetch_add(1, std::memory_order_relaxed))
            item(k);
    });
}
