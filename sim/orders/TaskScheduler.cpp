#include "sim/orders/TaskScheduler.h"

#include <utility>

#include "ky/CloseGaps.h"
#include "ky/Fatal.h"
#include "sim/orders/SimTask.h"
#include "vorl/threads/ParallelChunks.h"
#include "sim/world/SimWorld.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

// Background stacks a thread takes at a time in the parallel plan.
constexpr size_t kBackgroundChunk = 32;
// How far ahead the walks over every stack fetch the stack they reach next:
// each stack is a heap block of its own, as is its top task, which the walk
// reads first. The top task is fetched once its stack has arrived, from the
// stack fetched some steps before; that reads the stack, so only within the
// caller's own run of stacks (`end`): a parallel plan's other threads walk
// theirs meanwhile.
constexpr size_t kStackAhead = 8;
constexpr size_t kTopTaskAhead = 4;

[[gnu::always_inline]] inline void fetchAhead(const std::vector<TaskStack*>& stacks, size_t i, size_t end)
{
    if (i + kStackAhead < stacks.size())
        if (const TaskStack* ahead = stacks[i + kStackAhead])
            __builtin_prefetch(ahead);
    if (i + kTopTaskAhead < end)
        if (const TaskStack* ahead = stacks[i + kTopTaskAhead])
            if (const SimTask* top = ahead->top())
                __builtin_prefetch(top);
}

// The plan walk of the order stacks asks each top task to fetch what its
// plan reads, a level of pointers a stage, the deepest level one stack
// ahead. Stacks are read at that point of the walk, before the plans
// between run: only what is live then is read. With fewer due stacks than
// kPlanFetchMin what the plans read is still in the caches from the last
// tick, and the fetches would only add their own work (a tenth more
// instructions in the phase at 1,000 units).
constexpr size_t kPlanFetchMin = 4096;

[[gnu::always_inline]] inline void fetchPlanAhead(const std::vector<TaskStack*>& stacks, size_t i)
{
    for (int stage = 0; stage < SimTask::kPlanFetchStages; ++stage) {
        const size_t at = i + size_t(SimTask::kPlanFetchStages - stage);
        if (at >= stacks.size())
            continue;
        if (const TaskStack* ahead = stacks[at]; ahead && !ahead->runAllTasks)
            if (const SimTask* top = ahead->top())
                top->prefetchPlan(stage);
    }
}

}  // namespace

TaskScheduler::TaskScheduler(SimWorld* world, vorl::AsyncParallelForDriver* parallelDriver)
    : world(world), parallelDriver(parallelDriver)
{
}

TaskScheduler::~TaskScheduler()
{
    for (TaskStack* stack : stacks)
        delete stack;
}

std::vector<TaskStack*> TaskScheduler::allStacks() const
{
    std::vector<TaskStack*> all;
    all.reserve(stacks.size() - gaps);
    for (TaskStack* stack : stacks)
        if (stack)
            all.push_back(stack);
    return all;
}

void TaskScheduler::closeGaps()
{
    if (!gaps)
        return;
    ky::closeGaps(stacks, [](TaskStack& stack, size_t slot) { stack.schedulerSlot = slot; });
    gaps = 0;
}

TaskStack* TaskScheduler::addStack(TaskStack::OnEmpty onEmpty)
{
    return adoptStack(new TaskStack(std::move(onEmpty), true, true));
}

TaskStack* TaskScheduler::adoptStack(TaskStack* stack)
{
    stack->schedulerSlot = stacks.size();
    stacks.push_back(stack);
    return stack;
}

namespace {

// Whether `list` holds `stack` at `slot`: a slot outlives the prepare that set it.
bool holds(const std::vector<TaskStack*>& list, size_t slot, const TaskStack* stack)
{
    return slot < list.size() && list[slot] == stack;
}

}  // namespace

void TaskScheduler::removeStack(TaskStack* stack)
{
    if (!stack || !holds(stacks, stack->schedulerSlot, stack))
        return;
    if (stack->walking())
        ky::fatal("TaskScheduler::removeStack: a stack cannot be removed by one of its own tasks");
    stacks[stack->schedulerSlot] = nullptr;
    ++gaps;
    // A stack removed between prepare and execute (its unit went in the
    // plan) is not walked again; the entry stays null until the next prepare.
    if (holds(dueStacks, stack->dueSlot, stack))
        dueStacks[stack->dueSlot] = nullptr;
    if (holds(backgroundStacks, stack->backgroundSlot, stack))
        backgroundStacks[stack->backgroundSlot] = nullptr;
    stack->cancelAll();
    delete stack;
}

void TaskScheduler::prepare(int32_t to)
{
    closeGaps();
    dueStacks.clear();
    backgroundStacks.clear();
    for (size_t i = 0; i < stacks.size(); ++i) {
        fetchAhead(stacks, i, stacks.size());
        TaskStack* stack = stacks[i];
        if (!stack->enabled || stack->empty())
            continue;
        if (!stack->runAllTasks && stack->top()->nextPlanTime >= to)
            continue;
        if (stack->runAllTasks) {
            stack->backgroundSlot = backgroundStacks.size();
            backgroundStacks.push_back(stack);
        }
        stack->dueSlot = dueStacks.size();
        dueStacks.push_back(stack);
    }
}

void TaskScheduler::plan(int32_t from, int32_t to)
{
    // Two passes, with or without a driver, so that the thread count changes
    // no result: first every due stack in registration order, the order
    // stacks planned and the background stacks only cleared of their failed
    // and retired tasks; then the background stacks' plans. A background
    // plan thus always sees every order stack of the tick planned, its own
    // unit's included, whichever thread runs it. By index: a task's plan may
    // remove other stacks, which nulls their entries.
    const bool fetchPlans = dueStacks.size() >= kPlanFetchMin;
    for (size_t i = 0; i < dueStacks.size(); ++i) {
        fetchAhead(dueStacks, i, dueStacks.size());
        if (fetchPlans)
            fetchPlanAhead(dueStacks, i);
        if (TaskStack* stack = dueStacks[i])
            stack->run(from, to, TaskStack::Mode::Plan, stack->runAllTasks);
    }
    if (backgroundStacks.empty())
        return;
    // Background plans touch only their own unit; in particular every random
    // choice is the sim thread's, so the generator must come out as it went in.
    // Entity creation and tick requests are refused meanwhile, as in any
    // parallel section, and on the sim thread alike: a plan that breaks the
    // rule shows at every thread count.
    const uint32_t randomBefore = world ? world->random.state : 0;
    if (world)
        world->inParallelSection.store(true, std::memory_order_relaxed);
    std::vector<TaskStack*>& jobs = backgroundStacks;
    forEachChunk(parallelDriver, jobs.size(), kBackgroundChunk, [&jobs, from, to](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            fetchAhead(jobs, i, end);
            if (jobs[i])
                jobs[i]->runParallelPlan(from, to);
        }
    });
    if (world)
        world->inParallelSection.store(false, std::memory_order_relaxed);
    if (world && world->random.state != randomBefore)
        ky::fatal("TaskScheduler::plan: a background task drew from the world's random generator in its plan");
}

void TaskScheduler::execute(int32_t from, int32_t to)
{
    for (size_t i = 0; i < dueStacks.size(); ++i) {
        fetchAhead(dueStacks, i, dueStacks.size());
        if (TaskStack* stack = dueStacks[i])
            stack->run(from, to, TaskStack::Mode::Execute, false);
    }
}
