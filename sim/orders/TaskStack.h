// TaskStack: one stack of tasks and how one pass of the tick walks it. An
// order stack (runAllTasks false) runs only its top task; a background stack
// (runAllTasks true) runs every task on that task's own plan rhythm. The
// stack owns its tasks: pushing hands a task over, removal deletes it, and a
// task removed while one of its own calls runs waits in the retired list
// until the walk ends.
//
// Threads: the sim thread; the parallel plan walk of a background stack runs
// on one parallel-for worker at a time. A stack takes no lock.
#pragma once

#include <cstdint>
#include <functional>

#include "ky/DListItem.h"

class SimTask;

class TaskStack {
public:
    // Called with `cancelled` (whether the last task ended with result 1)
    // when the stack runs empty; it may push new tasks.
    using OnEmpty = std::function<void(bool cancelled)>;

    // How often one walk of a stack may start again from its top (a task
    // returning 0, or onEmpty refilling the stack) before the rest of the
    // walk waits for the next tick. A plan that returns 0 without changing
    // state would otherwise hold the tick forever.
    static constexpr int32_t kMaxRewalksPerPass = 1024;

    enum class Mode { Plan, Execute };

    TaskStack(OnEmpty onEmpty, bool runAllTasks, bool enabled);
    // Deletes the retired tasks and every task still on the stack, without
    // stopping them.
    ~TaskStack();
    TaskStack(const TaskStack&) = delete;
    TaskStack& operator=(const TaskStack&) = delete;

    // Unlinks the task from wherever it is and makes it the top; the stack owns it.
    void push(SimTask* task);
    SimTask* top() const;
    // The task directly beneath the top, or null.
    SimTask* belowTop() const;
    bool empty() const { return tasks.empty(); }
    // The tasks from the bottom of the stack to its top.
    std::vector<SimTask*> bottomUp() const;
    // Whether one of the stack's walks is under way (its tasks are being called).
    bool walking() const { return walkDepth > 0; }

    // From the top down: stop each task; delete it, or retire it while one
    // of its own calls runs. cancelAllButBlocking passes blocking tasks over.
    void cancelAllButBlocking();
    void cancelAll();
    // Deletes every task without stopping it (the unit itself goes away).
    void deleteAll();

    // One pass over the stack (the scheduler's serial walk). `parallelPlanned`
    // marks a background stack whose plans run in the second, background
    // walk: the serial plan pass then only removes failed tasks and deletes
    // the retired.
    void run(int32_t from, int32_t to, Mode mode, bool parallelPlanned);
    // The background plan walk of a background stack, on a driver thread or
    // on the sim thread.
    void runParallelPlan(int32_t from, int32_t to);

    const OnEmpty onEmpty;
    const bool runAllTasks;
    bool enabled;

private:
    void walk(int32_t from, int32_t to, Mode mode, bool parallelPlanned);
    void cancel(bool keepBlocking);
    // Removes and deletes `task` (not retired), calling onEmpty when the
    // list runs empty. Returns whether onEmpty was called.
    bool remove(SimTask* task);
    void retire(SimTask* task);
    void deleteRetired();

    ky::DListItem<SimTask> tasks;    // head: the first element is the top
    ky::DListItem<SimTask> retired;  // removed while one of their calls ran
    int32_t walkDepth = 0;

    // Where the scheduler holds the stack, so that removing one finds it at
    // once; each is checked against the list it names before it is used.
    friend class TaskScheduler;
    static constexpr size_t kNoSlot = SIZE_MAX;
    size_t schedulerSlot = kNoSlot;
    size_t dueSlot = kNoSlot;
    size_t backgroundSlot = kNoSlot;
};
