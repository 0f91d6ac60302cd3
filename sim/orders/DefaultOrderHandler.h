// DefaultOrderHandler: the order queue of every unit that is neither a
// factory nor inert. The front order's task runs on the order stack; when the
// stack runs empty the queue advances, patrol points going round to the back,
// and a unit with nothing left to do stops and becomes idle.
//
// Protected orders are never pruned: those issued Blocking (factory roll-off
// moves), and the front order while its own task is blocking.
//
// Threads: the sim thread only.
#pragma once

#include "sim/orders/OrderHandler.h"

class DefaultOrderHandler final : public OrderHandler {
public:
    DefaultOrderHandler(SimWorld* world, SimUnit* unit);

    void relinkAfterLoad(int32_t time) override;
    void issueBlockingTask(std::unique_ptr<SimTask> task) override;
    void issueOrder(const ky::Ref<SimOrder>& order, bool queue) override;
    void issueOrderAtIndex(const ky::Ref<SimOrder>& order, size_t index) override;
    void issueFactoryBuildOrder(const std::string& specPath, bool urgent, int32_t count) override;
    void adjustFactoryBuildOrderAtIndex(int32_t delta, size_t index) override;
    const std::vector<BuildOrderMessage>* buildQueue() const override { return nullptr; }
    void clearQueue() override;
    void cancelTasks() override;

    // The top task of the order stack and the one beneath it; null when absent.
    SimTask* currentTask() const;
    SimTask* taskBelowCurrent() const;

    // True while a blocking task that does not end the front order runs on
    // top: the next stack-empty event keeps the front order.
    bool blockingActive = false;

private:
    void onStackEmpty(bool cancelled);
    // Whether the unit's agent moves in a sub-group of the order's formation
    // that has not arrived yet.
    bool waitsForGroup(const SimOrder& order) const;
    void startNext();
    void updateRunThrough();
    bool isProtected(size_t index) const;
    bool topIsBlocking() const;
    // Removes the unprotected Patrol and Assist orders among the first
    // `count`, cancelling the front task first when the front one goes.
    void prune(size_t count);
};
