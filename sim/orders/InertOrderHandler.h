// InertOrderHandler: the handler of units that keep the orders they allow in
// their queue and never carry them out. It has a background stack (so that
// a self-destruct works) and no order stack.
//
// Threads: the sim thread only.
#pragma once

#include "sim/orders/OrderHandler.h"

class InertOrderHandler final : public OrderHandler {
public:
    InertOrderHandler(SimWorld* world, SimUnit* unit) : OrderHandler(world, unit) {}

    // The queue comes back as recorded (a gate's rally orders); nothing is
    // started.
    void relinkAfterLoad(int32_t time) override;
    void issueBlockingTask(std::unique_ptr<SimTask> task) override;
    void issueOrder(const ky::Ref<SimOrder>& order, bool queue) override;
    void issueOrderAtIndex(const ky::Ref<SimOrder>& order, size_t index) override;
    void issueFactoryBuildOrder(const std::string& specPath, bool urgent, int32_t count) override;
    void adjustFactoryBuildOrderAtIndex(int32_t delta, size_t index) override;
    const std::vector<BuildOrderMessage>* buildQueue() const override { return nullptr; }
};
