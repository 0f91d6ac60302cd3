// vorl::TaskBatch: hand a group of tasks to a queue and wait for all of them.
#pragma once

#include <memory>

#include "ky/TaskQueue.h"

namespace vorl {

// add collects tasks, submit hands them all to a queue, waitAll blocks until
// every submitted task has finished. A task's own state (its captures) is
// released before it counts as finished, so nothing of it outlives waitAll.
//
// Any thread may add, submit and wait, several at once. The owner must call
// waitAll before destroying a batch that has submitted tasks: each posted
// task refers to the batch.
class TaskBatch {
public:
    TaskBatch();
    TaskBatch(const TaskBatch&) = delete;
    TaskBatch& operator=(const TaskBatch&) = delete;
    // Tasks added but not submitted are destroyed unrun.
    ~TaskBatch();

    // Nothing runs yet.
    void add(ky::Task task);

    // Enqueues every pending task on queue, in the order added.
    void submit(ky::TaskQueue& queue);

    // Returns when no submitted task is outstanding; tasks added but not
    // submitted are not waited for. Must not be called from a task of this
    // batch running on a queue it needs to finish.
    void waitAll();

    struct State;  // defined in TaskBatch.cpp

private:
    std::unique_ptr<State> state;
};

}  // namespace vorl
