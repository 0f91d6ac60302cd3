#include "ky/TaskQueue.h"

#include <exception>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/SingleThreadedWorklist.h"
#include "ky/ThreadName.h"
#include "ky/ThreadSafeTaskQueue.h"

namespace ky {

TaskQueue::~TaskQueue() = default;

bool runTaskLogged(Task& task) {
    try {
        task();
        return true;
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Task on thread \"" << currentThreadName() << "\" threw, dropped: " << e.what();
    } catch (...) {
        KY_LOG(Error) << "Task on thread \"" << currentThreadName() << "\" threw a non-standard exception, dropped";
    }
    return false;
}

ThreadSafeTaskQueue::~ThreadSafeTaskQueue() = default;

void ThreadSafeTaskQueue::enqueue(Task task) {
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(std::move(task));
}

namespace {

struct RunZones {
    uint32_t run = probe::registerZoneName("ky::ThreadSafeTaskQueue::run");
    uint32_t passCounter = probe::registerZoneName("queueIterationCounter");
    uint32_t task = probe::registerZoneName("ky::ThreadSafeTaskQueue::run Task");
};

}  // namespace

void ThreadSafeTaskQueue::run() {
    static const RunZones zones;
    probe::ScopedZone runZone(zones.run);
    // Written when run ends, also by an exception; counts the final empty
    // pass, so an empty queue reports 1.
    probe::ScopedCounter passes(runZone, zones.passCounter);
    for (;;) {
        passes.add(1);
        // Take the whole batch with one lock and one exchange, so producers
        // wait only for an append, never for a task.
        std::vector<Task> batch;
        {
            std::lock_guard<std::mutex> lock(mutex);
            batch.swap(pending);
        }
        if (batch.empty())
            break;
        // If a task throws, the batch's destructor drops the tasks after it.
        for (Task& task : batch) {
            probe::ScopedZone taskZone(zones.task);
            task();
        }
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
