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
