// TaskScheduler: every task stack of one SimWorld and the three task phases
// of the tick. prepare picks the due stacks; plan walks them in two passes,
// first the order stacks, then the background stacks (over the parallel-for
// driver when the world runs multithreaded, on the sim thread otherwise);
// execute walks the same stacks again, serially. Within a pass stacks run
// in the order they were added, and the passes are the same with and
// without a driver, so a tick's results do not depend on the thread count.
//
// Threads: the sim thread; during the parallel part of plan each background
// stack is walked by one driver thread, and plan returns when all are done.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/orders/TaskStack.h"

class SimWorld;
namespace vorl { class AsyncParallelForDriver; }

class TaskScheduler {
public:
    // `parallelDriver` null runs everything on the sim thread. `world` may be
    // null (tests of bare stacks); with it, the parallel plans are checked to
    // leave the world's random generator alone.
    TaskScheduler(SimWorld* world, vorl::AsyncParallelForDriver* parallelDriver);
    // Deletes every stack and the tasks on them, without stopping them.
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // A background stack (runAllTasks, enabled); the scheduler owns it.
    TaskStack* addStack(TaskStack::OnEmpty onEmpty);
    // Takes ownership of a stack made by its handler (an order stack).
    TaskStack* adoptStack(TaskStack* stack);
    // Cancels every task of the stack and frees it; nothing for a stack that
    // is not the scheduler's. Not from a call of one of the stack's tasks.
    void removeStack(TaskStack* stack);

    // The tick's phases, in this order, with to = from + 100.
    void prepare(int32_t to);
    void plan(int32_t from, int32_t to);
    void execute(int32_t from, int32_t to);

    // Every stack, in registration order.
    std::vector<TaskStack*> allStacks() const;
    const std::vector<TaskStack*>& due() const { return dueStacks; }

private:
    SimWorld* world;
    vorl::AsyncParallelForDriver* parallelDriver;
    // Registration order; owned. A removed stack leaves a null entry until
    // the next prepare closes the gaps, so that removing many stacks in one
    // tick (a battle's dead) costs each removal nothing but its own.
    void closeGaps();
    std::vector<TaskStack*> stacks;
    size_t gaps = 0;
    std::vector<TaskStack*> dueStacks;
    std::vector<TaskStack*> backgroundStacks;  // the due ones, planned in plan's second pass
};
