#include "sim/orders/SimTask.h"

#include "ky/Fatal.h"

namespace {

// Counts one call of a task for as long as it runs, on every exit path.
class CallCount {
public:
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
    parent->childResult = 0;
}

SimTask::~SimTask()
{
    if (callDepth > 0)
        ky::fatal("Catastrophic failure. SimTask destructed while still on call stack");
    unlink();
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
