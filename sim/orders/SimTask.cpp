/*
 * Counts a task's running plan, execute and stop calls so that its destructor can refuse to run
 * under them, and copies its schedule and results to and from a resume record.
 */
#include "sim/orders/SimTask.h"

#include <typeinfo>

#include "ky/Fatal.h"
#include "trelproto/records/SimResumeState.h"

namespace {

// Counts one call of a task for as long as it runs, on every exit path.
class CallCount {
public:
    // Calls nest: a runStop made inside runPlan takes the depth from 1 to 2 and back to 1.
    explicit CallCount(int32_t& depth) : depth(depth) { ++depth; }
    ~CallCount() { --depth; }
    CallCount(const CallCount&) = delete;
    CallCount& operator=(const CallCount&) = delete;

private:
    int32_t& depth;
};

}  // namespace

SimTask::SimTask() : endsOrder(false), result(&resultValue) {}

SimTask::SimTask(SimTask* parent) : endsOrder(true), result(&parent->childResult)
{
    // Otherwise a 2 left by an earlier child would read as this one's success.
    parent->childResult = 0;
}

SimTask::~SimTask()
{
    // The running call's CallCount still has to decrement callDepth in this object.
    if (callDepth > 0)
        ky::fatal("Catastrophic failure. SimTask destructed while still on call stack");
    unlink();
}

std::string SimTask::resumeKind() const { return typeid(*this).name(); }

void SimTask::writeResume(TaskResume& r) const
{
    r.kind = resumeKind();
    r.last_run_time = lastRunTime;
    r.next_plan_time = nextPlanTime;
    // For a child this stays apart from what setResult writes, which is saved as the parent's
    // child_result.
    r.result = resultValue;
    r.child_result = childResult;
}

bool SimTask::takeResume(const TaskResume& r)
{
    lastRunTime = r.last_run_time;
    nextPlanTime = r.next_plan_time;
    resultValue = r.result;
    childResult = r.child_result;
    return true;
}

int32_t SimTask::runPlan(int32_t from, int32_t to)
{
    CallCount count(callDepth);
    return plan(from, to);
}

int32_t SimTask::runExecute(int32_t from, int32_t to)
{
    CallCount count(callDepth);
    return execute(from, to);
}

void SimTask::runStop()
{
    CallCount count(callDepth);
    stop();
}

void SimTask::onNavResult(bool) {}

TargetMessage SimTask::currentTarget() const { return TargetMessage{}; }

void SimTask::suspend(int32_t) {}

void SimTask::prefetchPlan(int) const {}
