/*
 * Feeds a unit's orders to its task stack one at a time. issueOrder puts an order in the queue,
 * startNext has the front order make its task and pushes that on orderStack, and the stack calls
 * onStackEmpty when it has run out. That callback retires the front order, puts a cycling one at
 * the back and calls startNext again, so the queue drives itself. blockingActive tells these steps
 * that the running task is not the front order's own.
 */
#include "sim/orders/DefaultOrderHandler.h"

#include "history/UnitHistory.h"
#include "history/OrderHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/Formation.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/SimTask.h"
#include "sim/orders/TaskStack.h"
#include "sim/orders/WaitForGroupTask.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"

namespace {

// The kinds that give way: prune drops them when an order of another kind joins the queue behind
// them.
bool isPatrolOrAssist(const SimOrder& o) { return o.kind() == OrderKind::Patrol || o.kind() == OrderKind::Assist; }

}  // namespace

DefaultOrderHandler::DefaultOrderHandler(SimWorld* world, SimUnit* unit) : OrderHandler(world, unit)
{
    orderStack = makeOrderStack([this](bool cancelled) { onStackEmpty(cancelled); });
}

SimTask* DefaultOrderHandler::currentTask() const { return orderStack ? orderStack->top() : nullptr; }

SimTask* DefaultOrderHandler::taskBelowCurrent() const { return orderStack ? orderStack->belowTop() : nullptr; }

bool DefaultOrderHandler::topIsBlocking() const
{
    return orderStack && !orderStack->empty() && orderStack->top()->blocking;
}

bool DefaultOrderHandler::isProtected(size_t index) const
{
    if (orders[index]->flags() & OrderFlags::Blocking)
        return true;
    // With blockingActive set, the blocking task was laid over the queue and says nothing about
    // the front order, so it does not protect it.
    return index == 0 && !blockingActive && topIsBlocking();
}

void DefaultOrderHandler::prune(size_t count)
{
    // count shrinks with each removal, so it keeps bounding the same orders. With count 3 and an
    // unprotected queue of Patrol, Move, Assist, Patrol, the first and third go, and the last is
    // never looked at.
    size_t i = 0;
    while (i < count && i < orders.size()) {
        if (!isPatrolOrAssist(*orders[i]) || isProtected(i)) {
            ++i;
            continue;
        }
        if (i == 0 && orderStack && !blockingActive && !topIsBlocking())
            orderStack->cancelAllButBlocking();
        removeOrderAt(i);
        --count;
    }
}

void DefaultOrderHandler::updateRunThrough()
{
    nav::Agent* agent = unit->navAgent();
    if (!agent)
        return;
    // The agent runs through its goal only when another order follows: Move, Move sets the flag, a
    // lone Move clears it, and so does a Blocking order in front.
    bool on = false;
    if (orders.size() >= 2) {
        const SimOrder& front = *orders[0];
        on = (front.kind() == OrderKind::Move || front.kind() == OrderKind::Patrol) &&
             (front.flags() & OrderFlags::Blocking) == 0;
    }
    if (on)
        agent->mMoveFlags |= nav::Agent::kMoveThrough;
    else
        agent->mMoveFlags &= uint8_t(~nav::Agent::kMoveThrough);
}

void DefaultOrderHandler::issueOrder(const ky::Ref<SimOrder>& order, bool queue)
{
    if (!maskAllows(*unit->spec(), order->kind())) {
        logInvalidOrder("DefaultOrderHandler::issueOrder", *order);
        return;
    }
    if (unit->isDead())
        return;
    bool startAfter;
    if (queue) {
        startAfter = orders.empty();
        if (!orders.empty() && !isPatrolOrAssist(*order)) {
            prune(orders.size());
            // Pruning may have taken the running front order with it; the new order starts now
            // only if no task is left on the stack.
            startAfter = !orderStack || orderStack->empty();
        }
    } else {
        // Orders go before tasks: onStackEmpty starts whatever is next in the queue, so cancelling
        // first could start an order that is about to be dropped.
        clearQueue();
        cancelTasks();
        // A blocking task without any order in the queue is still running. Marking it keeps
        // onStackEmpty from retiring the new order as if that task had been its own.
        if (orders.empty() && topIsBlocking())
            blockingActive = true;
        startAfter = true;
    }
    orders.push_back(order);
    order->addUnit(unit);
    recordQueue();
    if (startAfter)
        startNext();
    updateRunThrough();
}

void DefaultOrderHandler::issueOrderAtIndex(const ky::Ref<SimOrder>& order, size_t index)
{
    if (unit->isDead())
        return;
    if (index > orders.size())
        ky::fatal("Invalid index passed into DefaultOrderHandler::issueOrderAtIndex");
    orders.insert(orders.begin() + std::ptrdiff_t(index), order);
    order->addUnit(unit);
    recordQueue();
    // Only the orders ahead of the new one are pruned; those behind it stay.
    if (!isPatrolOrAssist(*order))
        prune(index);
    updateRunThrough();
}

void DefaultOrderHandler::issueFactoryBuildOrder(const std::string&, bool, int32_t)
{
    ky::fatal("DefaultOrderHandler::issueFactoryBuildOrder called but this isn't a factory");
}

void DefaultOrderHandler::adjustFactoryBuildOrderAtIndex(int32_t, size_t)
{
    ky::fatal("DefaultOrderHandler::adjustFactoryBuildOrderAtIndex called but this isn't a factory");
}

void DefaultOrderHandler::clearQueue()
{
    if (orders.empty())
        return;
    size_t i = 0;
    while (i < orders.size()) {
        if (isProtected(i))
            ++i;
        else
            removeOrderAt(i);
    }
    updateRunThrough();
}

void DefaultOrderHandler::cancelTasks()
{
    if (orderStack && !blockingActive && !topIsBlocking())
        orderStack->cancelAllButBlocking();
}

void DefaultOrderHandler::startNext()
{
    // An order that yields no task is dropped and the next one tried, until a task is on the stack
    // or the queue is empty. The stack owns the pushed task.
    while (orderStack && orderStack->empty() && !orders.empty()) {
        ky::Ref<SimOrder> front = orders[0];
        std::unique_ptr<SimTask> task = front->invoke(unit);
        if (task) {
            unit->status &= ~SimUnit::kIdle;
            orderStack->push(task.release());
        } else {
            removeOrderAt(0);
        }
    }
}

void DefaultOrderHandler::issueBlockingTask(std::unique_ptr<SimTask> task)
{
    if (!orderStack)
        ky::fatal("issueBlockingTask: no task stack.");
    if (topIsBlocking())
        ky::fatal("issueBlockingTask : only supports one blocking task at a time");
    task->blocking = true;
    // A task with endsOrder set counts as the front order's own, so its end retires that order;
    // otherwise the order stays and is invoked again afterwards.
    blockingActive = !task->endsOrder;
    unit->status &= ~SimUnit::kIdle;
    orderStack->push(task.release());
}

bool DefaultOrderHandler::waitsForGroup(const SimOrder& order) const
{
    const nav::Group* group = order.navGroup();
    const nav::Agent* agent = unit->navAgent();
    // An agent that has since joined another formation does not wait for this order's group.
    if (!group || !agent || !agent->mSubGroup || agent->mSubGroup->group.get() != group)
        return false;
    const nav::SubGroup& cluster = *agent->mSubGroup;
    const bool arrived = (cluster.flags & nav::SubGroup::kAllInSlot) != 0 && cluster.state >= nav::SubGroup::Arrived;
    return !arrived;
}

void DefaultOrderHandler::onStackEmpty(bool cancelled)
{
    if (blockingActive) {
        blockingActive = false;
    } else if (!orders.empty()) {
        ky::Ref<SimOrder> front = orders[0];
        // The unit got there before its formation: the order stays at the
        // front while the unit waits for the rest of its sub-group.
        if (!cancelled && waitsForGroup(*front)) {
            orderStack->push(new WaitForGroupTask(world, unit, front.get()));
            return;
        }
        // The order leaves the queue before it is issued again, so a lone patrol point finds the
        // queue empty and starts at once, while the first of two goes behind the second. A
        // cancelled order does not come round.
        front->removeUnit(unit);
        orders.erase(orders.begin());
        recordQueue();
        if (!cancelled && front->cycles())
            issueOrder(front, true);
    }
    startNext();
    if (!orders.empty()) {
        updateRunThrough();
        return;
    }
    if (nav::Agent* agent = unit->navAgent()) {
        agent->mMoveFlags &= uint8_t(~nav::Agent::kMoveThrough);
        agent->stop(false);
    }
    unit->status |= SimUnit::kIdle;
    if (SimArmy* army = unit->army())
        army->addIdleUnit(unit);
}

void DefaultOrderHandler::relinkAfterLoad(int32_t time)
{
    if (!relinkQueue(time)) {
        KY_LOG(Error) << "DefaultOrderHandler::relinkAfterLoad - [" << unit->getDebugName()
                      << "] has no order_queue keys; its queue stays empty";
        return;
    }
    // Does nothing if the stack already holds a task, so a restored task is not started twice.
    startNext();
    updateRunThrough();
}
