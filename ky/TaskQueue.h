// ky::TaskQueue: the one way work crosses threads.
#pragma once

#include <functional>

namespace ky {

// A unit of work: no arguments, no result. A task may be empty; running an
// empty one throws std::bad_function_call. Services that notify (alarms, wait
// handles, exits) enqueue a copy of the registered callback, so tasks must be
// copyable.
using Task = std::function<void()>;

// Anything that accepts tasks: plain queues, named worker threads, pools.
// Where and when a task runs is up to the implementation; enqueue never runs
// it on the caller's stack. An enqueue must never call back into the service
// that is posting (those post under their own mutex).
class TaskQueue {
public:
    // Takes the task over; the caller's copy is consumed.
    virtual void enqueue(Task task) = 0;
    virtual ~TaskQueue();
};

// Runs one task for a long-lived service thread (workers, pools): an
// exception it throws is logged at ERROR with the calling thread's name and
// the task is dropped, so one task that fails (a decode out of memory, a
// hostile message nobody caught) ends neither the thread nor the process.
// False when the task threw. An empty task throws std::bad_function_call and
// is logged like any other.
bool runTaskLogged(Task& task);

}  // namespace ky
