// ky::ThreadSafeTaskQueue: any thread fills it, one owning thread drains it.
#pragma once

#include <mutex>
#include <vector>

#include "ky/TaskQueue.h"

namespace ky {

// The main-thread queue and the queues of several subsystems. enqueue may be
// called from any thread, also from inside a task of this queue; run is
// called by the owning thread only, never on two threads at once.
class ThreadSafeTaskQueue : public TaskQueue {
public:
    ThreadSafeTaskQueue() = default;
    ThreadSafeTaskQueue(const ThreadSafeTaskQueue&) = delete;
    ThreadSafeTaskQueue& operator=(const ThreadSafeTaskQueue&) = delete;
    // Pending tasks are destroyed unrun; owners stop posting first.
    ~ThreadSafeTaskQueue() override;

    // Appends at the tail under the mutex; never runs the task.
    void enqueue(Task task) override;

    // Runs batches until a look at the queue finds it empty, so tasks that the
    // running tasks enqueue also run before it returns (a task that keeps
    // re-enqueuing itself keeps it from returning). A task that throws ends
    // run: the rest of its batch is destroyed unrun, and whatever was enqueued
    // meanwhile stays for the next run.
    void run();

private:
    std::mutex mutex;
    // Enqueue order; guarded by mutex. A vector rather than a list: a
    // producer then allocates only when it grows, not once per task.
    std::vector<Task> pending;
};

}  // namespace ky
