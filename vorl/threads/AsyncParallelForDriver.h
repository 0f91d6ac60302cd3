// vorl::AsyncParallelForDriver: spread an index range over a fixed set of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ky/TaskQueue.h"

namespace vorl {

// n threads named "ParallelFor 0" ... "ParallelFor n-1". A range of items is
// cut into about 2n equal chunks that are handed out in increasing order to
// whichever thread asks first; parallel_for's caller works on its own job too.
//
// The body gets (start index, item count, worker index). Driver threads pass
// their index 0 .. n-1; the calling thread of parallel_for passes n, so a body
// picks per-worker scratch space from n + 1 slots.
//
// Traps:
// - Bodies must not throw: on a driver thread that ends the process.
// - Completion callbacks run while the driver mutex is held, so they must not
//   call into the driver.
// - Destroy the driver from its owner, never from one of its threads.
class AsyncParallelForDriver {
public:
    using Body = std::function<void(uint64_t start, uint64_t count, uint64_t worker)>;

    // n < 0 throws std::length_error; n == 0 is fatal.
    explicit AsyncParallelForDriver(int n);
    AsyncParallelForDriver(const AsyncParallelForDriver&) = delete;
    AsyncParallelForDriver& operator=(const AsyncParallelForDriver&) = delete;
    // Waits until no job is waiting for threads, then lets the threads finish
    // the chunks they hold and joins them. Every enqueued job completes.
    ~AsyncParallelForDriver();

    // Runs body over items 0 .. count-1 and returns when all are done and the
    // completion callback (when set) has run. count 0 or 1 runs body(0, count,
    // n) once on the calling thread. reserved has no effect; pass 0. Fatal
    // after shut-down. Several threads may call it at once.
    void parallel_for(uint64_t count, int reserved, const Body& body,
                      const ky::Task& completion = ky::Task());

    // Hands the range to the driver's threads and returns at once; the
    // completion callback (when set) runs on the driver thread that finishes
    // the last item. count 0 calls the completion at once on this thread.
    // Fatal after shut-down.
    void enqueue(uint64_t count, int reserved, const Body& body,
                 const ky::Task& completion = ky::Task());

    int threadCount() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace vorl
