// SimTask: the base of everything a unit or the AI does over time. A task
// sits on one TaskStack, which owns it; the TaskScheduler calls its plan and
// execute once per 100 ms tick until plan returns -1 or its result becomes 1.
//
// plan returns -1 (finished: the stack deletes it), 0 (walk the stack again
// at once from its top: the task changed state or pushed a child) or n > 0
// (plan again n ticks later; 1 means the next tick). A task must change state
// before returning 0; the stack caps how often one pass re-walks.
//
// Results: 0 running, 1 failed or cancelled (the walk deletes the task
// without calling it), 2 succeeded. A child task writes through `result`
// into its parent's childResult slot.
//
// Threads: the sim thread, except that tasks of background stacks are
// planned on the parallel-for driver's threads in the multithreaded tick;
// such a plan touches only its own unit and draws nothing from the world's
// random generator.
#pragma once

#include <cstdint>
#include <string>

#include "ky/DListItem.h"
#include "trelproto/records/TargetMessage.h"

struct TaskResume;

class SimTask : public ky::DListItem<SimTask> {
public:
    // Fatal while one of its own calls is still running: the stacks retire
    // such a task instead of deleting it.
    virtual ~SimTask();
    SimTask(const SimTask&) = delete;
    SimTask& operator=(const SimTask&) = delete;

    // The entry points: each counts the call in callDepth around the virtual
    // one, so that a cancel made from inside it retires the task instead of
    // deleting it under its own feet. Times are sim milliseconds, to = from + 100.
    int32_t runPlan(int32_t from, int32_t to);
    int32_t runExecute(int32_t from, int32_t to);
    void runStop();

    virtual void setResult(int32_t value) { *result = value; }
    // The unit's navigation agent ended the move this task gave it.
    virtual void onNavResult(bool arrived);
    // What the task works on; the empty target unless a task says otherwise.
    virtual TargetMessage currentTarget() const;
    // The unit was attached to a carrier at `time` and the task should
    // release its work.
    virtual void suspend(int32_t time);

    bool isRunningCall() const { return callDepth > 0; }

    // Fetches what plan reads first, one level of pointers a stage (0, 1,
    // 2), while the walk is still some stacks before this one: stage 0 may
    // read only the task, each later stage what the earlier ones fetched.
    // Reads only; the default fetches nothing.
    static constexpr int kPlanFetchStages = 3;
    virtual void prefetchPlan(int stage) const;

    // A save between two ticks: the task's kind (its class as the C++
    // runtime names it, so a renamed class starts afresh in older saves),
    // then the schedule and results, and whatever a kind keeps beyond them
    // (each kind reads back what it wrote, in its own order). takeResume
    // returns false when the record does not fit this task; the task then
    // keeps its fresh state.
    std::string resumeKind() const;
    virtual void writeResume(TaskResume& record) const;
    virtual bool takeResume(const TaskResume& record);

    int32_t lastRunTime = -1;   // ms: the start of the tick of the last plan or execute call
    int32_t nextPlanTime = -1;  // ms: the earliest tick start at which plan is due again
    bool blocking = false;      // cancelAllButBlocking passes it over
    // False for tasks of orders, handlers, the issuing API and the AI; true
    // for child tasks. When the order stack runs empty after a blocking task
    // with endsOrder true, the front order ends; with false it is made again.
    const bool endsOrder;
    int32_t resultValue = 0;
    int32_t* result;           // &resultValue, or the parent's childResult for a child
    int32_t childResult = 0;   // the result of this task's current child: 0 running, 1 failed, 2 succeeded
    int32_t callDepth = 0;     // calls of this task's plan, execute or stop still running

protected:
    // A task of its own: result points at resultValue, endsOrder false.
    SimTask();
    // A child of `parent`: result points at the parent's childResult, which
    // is reset to 0; endsOrder true. The child is pushed above its parent.
    explicit SimTask(SimTask* parent);

    virtual void stop() = 0;
    virtual int32_t plan(int32_t from, int32_t to) = 0;
    virtual int32_t execute(int32_t from, int32_t to) = 0;

private:
    friend class TaskStack;
    bool retired_ = false;  // set while the task waits in a stack's retired list
};
