#include "ky/TaskQueue.h"

#include "ky/SingleThreadedWorklist.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace ky {

TaskQueue::~TaskQueue() = default;

ThreadSafeTaskQueue::~ThreadSafeTaskQueue() = default;

void ThreadSafeTaskQueue::enqueue(Task task) {
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(std::move(task));
}

void ThreadSafeTaskQueue::run() {
    for (;;) {
        // Take the whole batch with one lock and one exchange, so producers
        // wait only for an append, never for a task.
        std::list<Task> batch;
        {
            std::lock_guard<std::mutex> lock(mutex);
            batch.swap(pending);
        }
        if (batch.empty())
            break;
        // If a task throws, the batch's destructor drops the tasks after it.
        for (Task& task : batch)
            task();
    }
}

SingleThreadedWorklist::~SingleThreadedWorklist() = default;

void SingleThreadedWorklist::enqueue(Task task) {
    pending.push_back(std::move(task));
}

void SingleThreadedWorklist::run() {
    while (!pending.empty()) {
        // Take the task out first: it may add to the list while it runs.
        Task task = std::move(pending.front());
        pending.pop_front();
        task();
    }
}

}  // namespace ky
