// vorl::MainThreadQueue: the platform's main-thread queue, which also tells
// the main loop whether tasks are waiting, so the loop yields instead of
// sleeping while there is work.
#pragma once

#include <atomic>
#include <cstdint>

#include "ky/ThreadSafeTaskQueue.h"

namespace vorl {

class MainThreadQueue : public ky::ThreadSafeTaskQueue {
public:
    void enqueue(ky::Task task) override
    {
        // Counted once it is in the list, never before: a run between the
        // count and the push would take the count without the task, and the
        // loop would then see no task waiting while one does, until some
        // other task came (a server whose last posted task it was stalled).
        ky::ThreadSafeTaskQueue::enqueue(std::move(task));
        enqueued.fetch_add(1, std::memory_order_acq_rel);
    }

    // Runs until empty (owning thread only).
    void runAll()
    {
        // Everything counted before the run was in the list before it, and
        // has run once it returns; tasks counted during it may have run too,
        // which at worst costs one yield.
        uint64_t before = enqueued.load(std::memory_order_acquire);
        run();
        ran = before;
    }

    // Tasks may be waiting (owning thread only).
    bool hasTasks() const { return enqueued.load(std::memory_order_acquire) != ran; }

private:
    std::atomic<uint64_t> enqueued{0};
    uint64_t ran = 0;
};

}  // namespace vorl
