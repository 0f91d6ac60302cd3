/*
 * Turns what a task's plan or execute returns into the next step over an intrusive list whose
 * first element is the top: -1 removes the task, 0 starts again at the top, a positive count lets
 * it rest. A 1 in the slot a task's result points to marks it failed; the walk removes such a
 * task, and a parent can read the value from its childResult. Cancelling and deleteAll ask
 * isRunningCall first, so a task still inside its own call is moved to the retired list and freed
 * by a later sweep.
 */
#include "sim/orders/TaskStack.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "sim/orders/SimTask.h"

TaskStack::TaskStack(OnEmpty onEmpty, bool runAllTasks, bool enabled)
    : onEmpty(std::move(onEmpty)), runAllTasks(runAllTasks), enabled(enabled)
{
}

TaskStack::~TaskStack()
{
    deleteAll();
    deleteRetired();
    if (!retired.empty())
        ky::fatal("Catastrophic failure. SimTask destructed while still on call stack");
}

void TaskStack::push(SimTask* task)
{
    // Unlinking first lets a task that is already on a list be moved, and clearing retired_ keeps
    // the walk from taking it for a cancelled one.
    task->unlink();
    task->retired_ = false;
    task->insertBefore(tasks.nextItem());
}

SimTask* TaskStack::top() const
{
    return tasks.empty() ? nullptr : tasks.nextItem()->item();
}

std::vector<SimTask*> TaskStack::bottomUp() const
{
    std::vector<SimTask*> out;
    for (ky::DListItem<SimTask>* node = tasks.nextItem(); node != &tasks; node = node->nextItem())
        out.push_back(node->item());
    std::reverse(out.begin(), out.end());
    return out;
}

SimTask* TaskStack::belowTop() const
{
    if (tasks.empty())
        return nullptr;
    ky::DListItem<SimTask>* second = tasks.nextItem()->nextItem();
    return second == &tasks ? nullptr : second->item();
}

void TaskStack::retire(SimTask* task)
{
    task->unlink();
    task->insertBefore(&retired);
    // The walk tests this flag as soon as the call returns and then drops its node, since the
    // task's next link now leads into the retired list.
    task->retired_ = true;
}

void TaskStack::cancel(bool keepBlocking)
{
    ky::DListItem<SimTask>* node = tasks.nextItem();
    while (node != &tasks) {
        SimTask* task = node->item();
        if (keepBlocking && task->blocking) {
            node = node->nextItem();
            continue;
        }
        task->runStop();
        // Read after runStop, to follow the list as stop left it, and before the task is retired
        // or deleted, which takes its links out of this list.
        node = node->nextItem();
        // A blocking child that stays writes its own result from now on, not
        // into the slot of the parent that goes.
        for (ky::DListItem<SimTask>* n = tasks.nextItem(); n != &tasks; n = n->nextItem())
            if (n->item()->result == &task->childResult)
                n->item()->result = &n->item()->resultValue;
        if (task->isRunningCall())
            retire(task);
        else
            delete task;
    }
}

void TaskStack::cancelAllButBlocking() { cancel(true); }

void TaskStack::cancelAll() { cancel(false); }

void TaskStack::deleteAll()
{
    while (!tasks.empty()) {
        SimTask* task = tasks.nextItem()->item();
        // A task whose own call is still running cannot go yet.
        if (task->isRunningCall())
            retire(task);
        else
            delete task;
    }
}

void TaskStack::deleteRetired()
{
    ky::DListItem<SimTask>* node = retired.nextItem();
    while (node != &retired) {
        SimTask* task = node->item();
        // Steps on before the delete frees the node. A task still inside its call stays for a
        // later sweep; in the destructor such a leftover is fatal.
        node = node->nextItem();
        if (!task->isRunningCall())
            delete task;
    }
}

bool TaskStack::remove(SimTask* task)
{
    // Read before the delete, because result may point at the task's own resultValue.
    const bool cancelled = *task->result == 1;
    delete task;
    if (!tasks.empty() || !onEmpty)
        return false;
    onEmpty(cancelled);
    return true;
}

void TaskStack::run(int32_t from, int32_t to, Mode mode, bool parallelPlanned)
{
    ++walkDepth;
    walk(from, to, mode, parallelPlanned);
    --walkDepth;
}

void TaskStack::walk(int32_t from, int32_t to, Mode mode, bool parallelPlanned)
{
    int32_t rewalks = 0;
    // The walk starts again at the top; false once the cap is reached.
    auto rewalk = [&]() {
        if (++rewalks <= kMaxRewalksPerPass)
            return true;
        KY_LOG(Error) << "TaskStack::run: a stack started its walk again " << kMaxRewalksPerPass
                      << " times in one pass; the rest of the walk waits for the next tick";
        return false;
    };

    ky::DListItem<SimTask>* node = tasks.nextItem();
    while (node != &tasks && enabled) {
        SimTask* task = node->item();
        // Tested before the due check and in both modes, so a failed background task goes even in
        // the serial pass that plans nothing.
        if (*task->result == 1) {
            node = node->nextItem();
            if (remove(task)) {
                if (!rewalk())
                    break;
                node = tasks.nextItem();
            }
            continue;
        }

        if (runAllTasks) {
            // A plan stamps lastRunTime with from, so in the execute phase of the same tick the
            // test holds for just the background tasks that were planned.
            const bool due = mode == Mode::Plan ? !parallelPlanned && task->nextPlanTime < to
                                                : task->lastRunTime >= from;
            if (!due) {
                node = node->nextItem();
                continue;
            }
        }

        task->lastRunTime = from;
        const int32_t r = mode == Mode::Plan ? task->runPlan(from, to) : task->runExecute(from, to);
        // Cancelled from inside its own call: what the walk held may be gone.
        if (task->retired_)
            break;

        if (r == -1) {
            node = node->nextItem();
            if (remove(task)) {
                if (!rewalk())
                    break;
                node = tasks.nextItem();
            }
        } else if (r == 0) {
            // A task that has pushed a child returns 0, and the restart reaches that child in the
            // same pass.
            if (!rewalk())
                break;
            node = tasks.nextItem();
        } else if (r > 0) {
            // A count is in tenths of a second: r = 5 at from = 2000 gives 2000 + 500 = 2500. The
            // tick 2400 to 2500 fails the test 2500 < 2500, so a background task plans again in
            // the tick 2500 to 2600.
            if (mode == Mode::Plan)
                task->nextPlanTime = from - int32_t(std::trunc(float(r) * -0.1f * 1000.0f));
            if (!runAllTasks)
                return;
            node = node->nextItem();
        } else {
            ky::fatalf("TaskStack::run: a task returned %d, which is not -1, 0 or a tick count", int(r));
        }
    }
    deleteRetired();
}

void TaskStack::runParallelPlan(int32_t from, int32_t to) { run(from, to, Mode::Plan, false); }
