/*
 * Keeps a unit's order queue without ever starting a task from it: accepted orders are stored,
 * linked to the unit and recorded, and a load reads them back. Calls that only make sense for
 * units that move or build are fatal.
 */
#include "sim/orders/InertOrderHandler.h"

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/SimTask.h"
#include "sim/units/SimUnit.h"

void InertOrderHandler::relinkAfterLoad(int32_t time)
{
    if (!relinkQueue(time))
        KY_LOG(Error) << "InertOrderHandler::relinkAfterLoad - [" << unit->getDebugName()
                      << "] has no order_queue keys; its queue stays empty";
}

void InertOrderHandler::issueBlockingTask(std::unique_ptr<SimTask>)
{
    ky::fatal("InertOrderHandler does not support issueBlockingTask");
}

void InertOrderHandler::issueOrder(const ky::Ref<SimOrder>& order, bool queue)
{
    if (!maskAllows(*unit->spec(), order->kind())) {
        logInvalidOrder("InertOrderHandler::issueOrder", *order);
        return;
    }
    if (unit->isDead())
        return;
    // Without queue the new order replaces all earlier ones, so the old ones must go before it is
    // added.
    if (!queue)
        stopAll();
    orders.push_back(order);
    order->addUnit(unit);
    recordQueue();
}

void InertOrderHandler::issueOrderAtIndex(const ky::Ref<SimOrder>& order, size_t index)
{
    if (!maskAllows(*unit->spec(), order->kind())) {
        logInvalidOrder("InertOrderHandler::issueOrderAtIndex", *order);
        return;
    }
    if (unit->isDead())
        return;
    // The index is checked only after the mask and the dead test, so a refused order returns
    // quietly even with a bad index. An index equal to the size appends.
    if (index > orders.size())
        ky::fatal("Invalid index passed into InertOrderHandler::issueOrderAtIndex");
    orders.insert(orders.begin() + std::ptrdiff_t(index), order);
    order->addUnit(unit);
    recordQueue();
}

void InertOrderHandler::issueFactoryBuildOrder(const std::string&, bool, int32_t)
{
    ky::fatal("InertOrderHandler does not support issueFactoryBuildOrder");
}

void InertOrderHandler::adjustFactoryBuildOrderAtIndex(int32_t, size_t)
{
    ky::fatal("InertOrderHandler does not support adjustFactoryBuildOrderAtIndex");
}
