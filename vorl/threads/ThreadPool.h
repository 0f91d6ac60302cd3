// vorl::ThreadPool: a fixed set of threads sharing one task list.
#pragma once

#include <memory>

#include "ky/TaskQueue.h"

namespace vorl {

// The background pool "BGTaskQueue" and the loader pool. Threads are named
// with the prefix and an index from 0 ("BGTaskQueue0", "BGTaskQueue1", ...)
// in the order they start. Tasks start in enqueue order; with more than one
// thread they run concurrently and finish in any order. A task that throws is
// logged at ERROR with its thread's name and dropped; the thread goes on.
//
// Any thread may enqueue. Destruction must not happen on a pool thread.
class ThreadPool : public ky::TaskQueue {
public:
    // count < 0 throws std::length_error; count == 0 is fatal. namePrefix must
    // outlive the pool. A thread that cannot be started throws
    // std::system_error.
    ThreadPool(int count, const char* namePrefix);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Waits until every task enqueued before it has run, then joins.
    ~ThreadPool() override;

    // Fatal once the pool has stopped.
    void enqueue(ky::Task task) override;

    int threadCount() const;
    // Whether the calling thread is one of the pool's (a task of the pool
    // that waits for the pool's own tasks would wait for itself).
    bool isPoolThread() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace vorl
