// vorl::WorkerThread: one named thread draining its own task list.
#pragma once

#include <memory>

#include "ky/TaskQueue.h"

namespace vorl {

// A long-lived service thread ("SimThread", "NetworkThread", ...). Tasks run
// one at a time in enqueue order on the worker's own thread. An optional idle
// function runs on that thread once after each burst of tasks, never while a
// task runs. A task (or idle function run) that throws is logged at ERROR with
// the thread's name and dropped; the thread goes on with the next task.
//
// Any thread may enqueue. shutdown and destruction must not be called from
// the worker's own thread (the join would wait for itself).
class WorkerThread : public ky::TaskQueue {
public:
    // name must outlive the worker (the creator keeps it alive). Starts the
    // thread; a thread that cannot be started throws std::system_error.
    explicit WorkerThread(const char* name);
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // shutdown(): every task enqueued before it still runs.
    ~WorkerThread() override;

    // Fatal after shutdown.
    void enqueue(ky::Task task) override;

    // Replaces the idle function (an empty task removes it). When the worker
    // is idle it runs the new function once, without leaving the idle state,
    // so a waitUntilIdle that follows does not wait for that run.
    void setIdleFunc(ky::Task func);

    // Blocks until the worker has run out of work and gone idle (or has ended).
    void waitUntilIdle();

    // Finishes the queued tasks and a pending idle-function run, then joins
    // the thread. A second call does nothing.
    void shutdown();

    const char* name() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace vorl
