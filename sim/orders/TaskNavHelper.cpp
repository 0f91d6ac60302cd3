#include "sim/orders/TaskNavHelper.h"

#include "sim/orders/SimTask.h"

void TaskNavHelper::onMoveFinished(bool arrived)
{
    if (orphaned) {
        delete this;
        return;
    }
    owner->onNavResult(arrived);
}

void TaskNavHelper::orphan(TaskNavHelper*& helper)
{
    if (helper)
        helper->orphaned = true;
    helper = nullptr;
}

TaskNavHelper* reportToTask(nav::Agent* agent, SimTask* owner)
{
    if (!agent || agent->mCallbacks)
        return nullptr;
    auto* helper = new TaskNavHelper(owner);
    agent->mCallbacks = helper;
    return helper;
}

int32_t navReport(const nav::Agent* agent, const TaskNavHelper* helper)
{
    if (!helper)
        return 0;
    if (agentReportsTo(agent, helper))
        return 1;
    // Its finish is on the queue: an agent that still reports to no one
    // stopped, arrived when it says so; one that reports to another move,
    // or is gone, did not arrive.
    const bool arrived = agent && !agent->mCallbacks && (agent->mStatusFlags & nav::Agent::kArrived) != 0;
    return arrived ? 3 : 2;
}

TaskNavHelper* takeNavReport(nav::Agent* agent, SimTask* owner, int32_t report, ky::TaskQueue& queue)
{
    if (report == 1)
        return reportToTask(agent, owner);
    if (report != 2 && report != 3)
        return nullptr;
    auto* helper = new TaskNavHelper(owner);
    queue.enqueue([helper, arrived = report == 3] { helper->onMoveFinished(arrived); });
    return helper;
}
