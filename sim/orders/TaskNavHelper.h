// TaskNavHelper: the callbacks object a task hands to its unit's navigation
// agent. The agent posts its one onMoveFinished through the world's task
// queue, possibly after the task has gone: a task that ends while a call may
// still come orphans its helper instead of deleting it, and an orphaned
// helper deletes itself when that call arrives.
//
// Threads: the sim thread (the agent's calls arrive on the sim's queue).
#pragma once

#include <cstdint>

#include "ky/TaskQueue.h"
#include "nav/Agent.h"

class SimTask;

class TaskNavHelper final : public nav::AgentCallbacks {
public:
    explicit TaskNavHelper(SimTask* owner) : owner(owner) {}

    // Passes the outcome to the owner's onNavResult, or deletes this helper
    // when orphaned.
    void onMoveFinished(bool arrived) override;
    void onEnteredRange() override {}
    void onLeftRange() override {}

    // Sets `helper`'s orphaned flag and forgets it; nothing for null.
    static void orphan(TaskNavHelper*& helper);

    SimTask* const owner;
    bool orphaned = false;
};

// A save: whether `helper` is what `agent` reports to (its move is still
// this task's).
inline bool agentReportsTo(const nav::Agent* agent, const TaskNavHelper* helper)
{
    return agent && helper && agent->mCallbacks == helper;
}
// A load: a new helper of `owner` that `agent` reports to; null without an
// agent or when the agent already reports to someone.
TaskNavHelper* reportToTask(nav::Agent* agent, SimTask* owner);

// A save: what became of the move `helper` handed to `agent`. 0: no helper;
// 1: the agent still reports to it; 2 or 3: the agent is done with it and
// has posted its finish (not arrived, arrived) to the sim's update queue,
// which the next tick runs first and a save does not hold.
int32_t navReport(const nav::Agent* agent, const TaskNavHelper* helper);
// A load: the helper of `owner` for a report navReport gave, or null: for 1
// the agent reports to it again (reportToTask); for 2 or 3 its finish is
// posted to `queue` again.
TaskNavHelper* takeNavReport(nav::Agent* agent, SimTask* owner, int32_t report, ky::TaskQueue& queue);
