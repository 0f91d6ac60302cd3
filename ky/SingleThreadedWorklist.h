// ky::SingleThreadedWorklist: an unlocked task list for one thread's own work.
#pragma once

#include <list>

#include "ky/TaskQueue.h"

namespace ky {

// For work that never leaves its owner's thread: enqueue and run are both
// called on that thread only. There is no lock.
class SingleThreadedWorklist : public TaskQueue {
public:
    SingleThreadedWorklist() = default;
    SingleThreadedWorklist(const SingleThreadedWorklist&) = delete;
    SingleThreadedWorklist& operator=(const SingleThreadedWorklist&) = delete;
    // Pending tasks are destroyed unrun.
    ~SingleThreadedWorklist() override;

    void enqueue(Task task) override;

    bool empty() const { return pending.empty(); }

    // Runs the tasks in list order until the list is empty, including those
    // that the running tasks add. A task that throws leaves the tasks after it
    // in the list.
    void run();

private:
    std::list<Task> pending;  // enqueue order
};

}  // namespace ky
