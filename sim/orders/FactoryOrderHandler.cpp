/*
 * Runs a factory's builds one at a time. Build orders edit queue_; startNextBuild takes one item
 * off its front and pushes a build task on the order stack, and when that stack runs empty
 * onStackEmpty calls it again, so one build leads to the next. The inherited orders list is
 * separate from queue_, but a launcher's Attack runs on the same order stack as the builds. Edits
 * made by build orders are written whole into the unit's history, from which relinkAfterLoad
 * restores the queue and the build under way.
 */
#include "sim/orders/FactoryOrderHandler.h"

#include <algorithm>
#include <typeinfo>

#include "history/HistoryWorld.h"
#include "history/OrderHistory.h"
#include "history/UnitHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/FactoryBuildTask.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/SimTask.h"
#include "sim/orders/TaskStack.h"
#include "sim/components/Targetable.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/SimResumeState.h"

FactoryOrderHandler::FactoryOrderHandler(SimWorld* world, SimUnit* unit) : OrderHandler(world, unit)
{
    orderStack = makeOrderStack([this](bool cancelled) { onStackEmpty(cancelled); });
}

// Clears queue_ without recording it, unlike stopAll, so the history gets no empty build queue
// from here.
void FactoryOrderHandler::shutdown()
{
    OrderHandler::shutdown();
    queue_.clear();
}

void FactoryOrderHandler::setStacksEnabled(bool enabled)
{
    OrderHandler::setStacksEnabled(enabled);
    // Entries queued before the unit was fully built were left waiting by issueFactoryBuildOrder;
    // the first of them starts here.
    if (enabled && !queue_.empty())
        startNextBuild();
}

void FactoryOrderHandler::issueBlockingTask(std::unique_ptr<SimTask>)
{
    // Dropped: the unique_ptr deletes the task here.
}

void FactoryOrderHandler::issueOrder(const ky::Ref<SimOrder>& order, bool queue)
{
    if (!maskAllows(*unit->spec(), order->kind())) {
        logInvalidOrder("FactoryOrderHandler::issueOrder", *order);
        return;
    }
    if (unit->isDead())
        return;
    // A launcher (its primary weapon index names a weapon) fires an Attack
    // at once, and only one it can fire now; it ignores every other order.
    if (const SimWeapon* weapon = unitWeaponAt(unit, unit->spec()->primaryWeaponIndex)) {
        // The running Attack stays in orders until onStackEmpty removes it, so a second one given
        // meanwhile is dropped, not queued.
        if (order->kind() != OrderKind::Attack || !weapon->hasAmmo() || !orders.empty())
            return;
        clearQueue();
        cancelTasks();
        orders.push_back(order);
        order->addUnit(unit);
        recordQueue();
        // The order is already queued and knows the unit when it is invoked; if it yields no task,
        // it is taken out again so that it does not block the next Attack.
        std::unique_ptr<SimTask> task = order->invoke(unit);
        if (!task) {
            removeOrderAt(0);
            return;
        }
        if (orderStack) {
            unit->status &= ~SimUnit::kIdle;
            orderStack->push(task.release());
        }
        return;
    }
    // Replaces only the waiting orders. The build under way goes on, since cancelTasks is not
    // called here as it is for a launcher.
    if (!queue)
        clearQueue();
    orders.push_back(order);
    order->addUnit(unit);
    recordQueue();
}

void FactoryOrderHandler::issueOrderAtIndex(const ky::Ref<SimOrder>& order, size_t index)
{
    if (unit->isDead())
        return;
    // An index equal to the size is valid and appends; a larger one is fatal.
    if (index > orders.size())
        ky::fatal("Invalid index passed into FactoryOrderHandler::issueOrderAtIndex");
    orders.insert(orders.begin() + std::ptrdiff_t(index), order);
    order->addUnit(unit);
    recordQueue();
}

void FactoryOrderHandler::stopAll()
{
    clearQueue();
    cancelTasks();
    queue_.clear();
    recordBuildQueue();
}

void FactoryOrderHandler::onStackEmpty(bool)
{
    if (!orders.empty() && orders[0]->kind() == OrderKind::Attack)
        removeOrderAt(0);
    startNextBuild();
    if (queue_.empty()) {
        unit->status |= SimUnit::kIdle;
        if (SimArmy* army = unit->army())
            army->addIdleUnit(unit);
    }
}

std::unique_ptr<SimTask> FactoryOrderHandler::makeBuildTask(const std::string& specPath)
{
    return std::make_unique<FactoryBuildTask>(world, unit, specPath);
}

// Takes the item off the queue when its build starts, not when it ends, so the counts in queue_
// leave out the build under way. The pushed task makes the stack non-empty, which ends the loop.
void FactoryOrderHandler::startNextBuild()
{
    while (orderStack && orderStack->empty() && !queue_.empty()) {
        std::unique_ptr<SimTask> task = makeBuildTask(queue_[0].mSpecId);
        if (!task)
            return;  // nothing can build the entry yet; it waits
        unit->status &= ~SimUnit::kIdle;
        orderStack->push(task.release());
        // A continuous factory puts one item back at the end before it takes one from the front.
        // [A x2, B x1] becomes [A x2, B x1, A x1] and then [A x1, B x1, A x1]. With a lone [A x1]
        // the count goes to 2 and back to 1, so the entry is never erased. Urgent entries are
        // built once and not repeated.
        if (unit->buildStance == BuildStance::Continuous && !isUrgent(0)) {
            if (queue_.back().mSpecId == queue_[0].mSpecId && !isUrgent(queue_.size() - 1))
                ++queue_.back().mNum;
            else
                insertEntry(queue_.size(), queue_[0].mSpecId, 1, false);
        }
        adjustFactoryBuildOrderAtIndex(-1, 0);
    }
}

void FactoryOrderHandler::insertEntry(size_t index, const std::string& specPath, int32_t count, bool urgent)
{
    // The new entry is made from specPath before the vector shifts its elements; startNextBuild
    // passes the path of queue_[0] itself.
    queue_.insert(queue_.begin() + std::ptrdiff_t(index), BuildOrderMessage{specPath, count, urgent});
    recordBuildQueue();
}

void FactoryOrderHandler::eraseEntry(size_t index)
{
    queue_.erase(queue_.begin() + std::ptrdiff_t(index));
    recordBuildQueue();
}

void FactoryOrderHandler::recordBuildQueue()
{
    EntityHistory* h = unit->history();
    if (!h || unit->isRetired())
        return;
    unit->unitHistory().buildQueue.appendStep(h, SimUnit::kBuildQueueMask, world->now(), queue_);
}

void FactoryOrderHandler::issueFactoryBuildOrder(const std::string& specPath, bool urgent, int32_t count)
{
    if (unit->isDead() || count == 0)
        return;
    // With an empty queue there is nothing to remove, so a negative count does nothing.
    if (queue_.empty()) {
        if (count > 0) {
            insertEntry(0, specPath, count, urgent);
            if (unit->isFullyBuilt())
                startNextBuild();
        }
        return;
    }
    if (count > 0) {
        if (urgent) {
            // Only an urgent front entry of the same path is added to; otherwise the new entry
            // goes ahead of everything, so the latest urgent order is built first.
            if (queue_[0].mSpecId == specPath && isUrgent(0))
                queue_[0].mNum += count;
            else
                insertEntry(0, specPath, count, true);
        } else {
            // Merges with the last entry only, which keeps the order of requests: A added to [A
            // x2, B x1] gives [A x2, B x1, A x1].
            const size_t last = queue_.size() - 1;
            if (queue_[last].mSpecId == specPath && !isUrgent(last))
                queue_[last].mNum += count;
            else
                insertEntry(queue_.size(), specPath, count, false);
        }
        // Needed for the merges, which change a count in place; insertEntry has recorded its own
        // change.
        recordBuildQueue();
        return;
    }
    // Remove up to -count entries of the path; both are negative from here.
    int32_t remainder = count;
    if (urgent) {
        size_t i = 0;
        while (i < queue_.size() && remainder != 0) {
            if (queue_[i].mSpecId != specPath) {
                ++i;
                continue;
            }
            // Of two negative numbers the larger removes less, so neither the entry nor the
            // request is overdrawn. Removing 4 of A from [A x2, B x1, A x3] takes 2 and then 2,
            // leaving [B x1, A x1].
            const int32_t amount = std::max(-queue_[i].mNum, remainder);
            const size_t before = queue_.size();
            adjustFactoryBuildOrderAtIndex(amount, i);
            remainder -= amount;
            // If the entry was erased, the next one has moved into place i and must be looked at
            // before i advances.
            if (queue_.size() == before)
                ++i;
        }
    } else {
        size_t i = queue_.size();
        // Going backwards, an erased entry shifts only those already visited, so no size check is
        // needed. Removing 4 of A from [A x2, B x1, A x3] takes 3 and then 1, leaving [A x1, B
        // x1].
        while (i > 0 && remainder != 0) {
            --i;
            if (queue_[i].mSpecId != specPath)
                continue;
            const int32_t amount = std::max(-queue_[i].mNum, remainder);
            adjustFactoryBuildOrderAtIndex(amount, i);
            remainder -= amount;
        }
    }
}

void FactoryOrderHandler::adjustFactoryBuildOrderAtIndex(int32_t delta, size_t index)
{
    if (unit->isDead())
        return;
    if (index >= queue_.size())
        ky::fatal("Invalid index passed into SimUnit::issueOrder");
    queue_[index].mNum = std::max(0, queue_[index].mNum + delta);
    if (queue_[index].mNum == 0)
        eraseEntry(index);
    else
        recordBuildQueue();
}

bool FactoryOrderHandler::savedBuildTask() const
{
    const SimResumeState& s = world->historyWorld->loadedResumeState;
    if (!s.recorded)
        return false;
    // The kind is the class's typeid name, so renaming the class would stop earlier records from
    // matching, and the load would fall back to the recorded build target.
    const std::string kind = typeid(FactoryBuildTask).name();
    for (const TaskResume& t : s.tasks)
        if (t.unit == unit->id() && t.stack == 0 && t.index == 0)
            return t.kind == kind;
    return false;
}

void FactoryOrderHandler::relinkAfterLoad(int32_t time)
{
    UnitHistory& h = unit->unitHistory();
    if (h.orderQueue.empty() || h.buildQueue.empty()) {
        KY_LOG(Error) << "FactoryOrderHandler::relinkAfterLoad - [" << unit->getDebugName()
                      << "] has no order_queue or build_queue keys; its queues stay empty";
        return;
    }
    // The queues must be back before anything is pushed or started, since startNextBuild reads
    // queue_.
    relinkQueue(time);
    // Urgency comes back with the entries: the record carries it.
    queue_ = h.buildQueue.sample(time);
    if (savedBuildTask()) {
        // The build as it stood at the save, cooldown and all, whatever the
        // factory aims at: the task takes its state from the record once
        // every entity is back.
        if (orderStack)
            orderStack->push(new FactoryBuildTask(world, unit, std::string()));
        return;
    }
    const uint32_t target = h.buildTarget.empty() ? SimUnit::kNoEntity : h.buildTarget.sample(time);
    if (target == SimUnit::kNoEntity) {
        startNextBuild();
        return;
    }
    // The build under way goes on: paused until its first plan finds the
    // factory powered, or done when the object is gone.
    SimEntity* object = world->getEntity(target);
    Targetable* targetable = object ? object->targetable() : nullptr;
    if (targetable)
        unit->setBuildArmTarget(targetable->getTarget());
    // With a Done task the stack empties again, and onStackEmpty then starts the next entry.
    auto task = std::make_unique<FactoryBuildTask>(world, unit, object,
                                                   targetable ? FactoryBuildTask::Paused : FactoryBuildTask::Done);
    if (orderStack)
        orderStack->push(task.release());
}
