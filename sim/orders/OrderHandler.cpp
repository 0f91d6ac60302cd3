/*
 * Chooses the kind of order handler a unit gets and keeps the state the kinds share: the order
 * queue and the two task stacks. Each change of the queue made here through clearQueue,
 * removeOrderAt or relinkQueue ends in recordQueue, which writes the order ids into the unit's
 * history, and relinkQueue reads them back after a load. Tasks are saved apart from the orders:
 * writeTaskResume numbers them by stack and position, and takeTaskResume matches those numbers
 * against the stacks the load has made. So after a load the tasks must be on their stacks before
 * their records are handed back.
 */
#include "sim/orders/OrderHandler.h"

#include <sstream>

#include "history/OrderHistory.h"
#include "history/UnitHistory.h"
#include "ky/Log.h"
#include "sim/orders/DefaultOrderHandler.h"
#include "sim/orders/FactoryOrderHandler.h"
#include "sim/orders/InertOrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/SimTask.h"
#include "sim/orders/TaskScheduler.h"
#include "sim/orders/TaskStack.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/OrdersSpec.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/SimResumeState.h"

ky::Ref<OrderHandler> OrderHandler::create(SimWorld* world, SimUnit* unit)
{
    const UnitSpec& spec = *unit->spec();
    OrderHandlerType type = OrderHandlerType::Default;
    // An orders section decides alone, even against the unit type: a Factory unit whose section
    // names the inert handler gets an InertOrderHandler.
    if (spec.orders)
        type = spec.orders->handler_type;
    else if (spec.unit_types.contains(UnitType::Factory))
        type = OrderHandlerType::Factory;
    // Factory builds reach only handlers with a build queue; such a spec gets
    // its builds refused (SimWorld::issueFactoryBuild) instead of a fatal.
    if (type != OrderHandlerType::Factory && maskAllows(spec, OrderKind::FactoryBuild))
        KY_LOG(Error) << "OrderHandler::create - unit spec [" << spec.id
                      << "] allows FactoryBuild orders without a factory handler; its factory builds are refused";
    switch (type) {
    case OrderHandlerType::Factory: return ky::Ref<OrderHandler>(new FactoryOrderHandler(world, unit));
    case OrderHandlerType::Inert: return ky::Ref<OrderHandler>(new InertOrderHandler(world, unit));
    case OrderHandlerType::Default: break;
    }
    return ky::Ref<OrderHandler>(new DefaultOrderHandler(world, unit));
}

bool OrderHandler::maskAllows(const UnitSpec& spec, OrderKind kind)
{
    const auto k = int32_t(kind);
    // 0x24 is bits 2 and 5, and either one suffices. The other kinds test the bit of their own
    // number, so kind 3 tests 0x08.
    if (kind == OrderKind::AttackMove)
        return (spec.command_caps & 0x24u) != 0;
    // The range test comes first because shifting a 32-bit value by a negative count or by 32 and
    // more is undefined; such kinds are simply not allowed.
    return k >= 0 && k < 32 && (spec.command_caps & (1u << k)) != 0;
}

OrderHandler::OrderHandler(SimWorld* world, SimUnit* unit) : world(world), unit(unit)
{
    backgroundStack = world->taskScheduler->addStack({});
}

// The derived part is already destroyed here, so only the base shutdown can act. After an ordinary
// shutdown both pointers are null and nothing is done twice.
OrderHandler::~OrderHandler()
{
    // A handler let go without shutdown (its unit never joined the game)
    // still takes its stacks out of the scheduler.
    if (orderStack || backgroundStack)
        OrderHandler::shutdown();
}

TaskStack* OrderHandler::makeOrderStack(TaskStack::OnEmpty onEmpty)
{
    return world->taskScheduler->adoptStack(new TaskStack(std::move(onEmpty), false, unit->isFullyBuilt()));
}

// Each stack pointer is cleared before its tasks are cancelled, so code run by the cancellation
// that looks at the handler finds no stack to push onto. A second call finds null stacks and an
// empty queue and does nothing.
void OrderHandler::shutdown()
{
    if (orderStack) {
        TaskStack* s = orderStack;
        orderStack = nullptr;
        s->cancelAll();
        world->taskScheduler->removeStack(s);
    }
    if (backgroundStack) {
        TaskStack* s = backgroundStack;
        backgroundStack = nullptr;
        s->cancelAll();
        world->taskScheduler->removeStack(s);
    }
    // The references move to a local first: the orders stay alive while removeUnit runs, and the
    // member queue is already empty should that call lead back to this handler.
    std::vector<ky::Ref<SimOrder>> held = std::move(orders);
    orders.clear();
    for (auto& o : held)
        o->removeUnit(unit);
}

void OrderHandler::setStacksEnabled(bool enabled)
{
    if (orderStack)
        orderStack->enabled = enabled;
    if (backgroundStack)
        backgroundStack->enabled = enabled;
}

// The queue goes first, so if the cancellation empties the order stack, no old order is left to
// become the next task. The background stack is not touched.
void OrderHandler::stopAll()
{
    clearQueue();
    cancelTasks();
}

void OrderHandler::clearQueue()
{
    std::vector<ky::Ref<SimOrder>> held = std::move(orders);
    orders.clear();
    for (auto& o : held)
        o->removeUnit(unit);
    recordQueue();
}

void OrderHandler::cancelTasks()
{
    if (orderStack)
        orderStack->cancelAllButBlocking();
}

void OrderHandler::removeOrderAt(size_t index)
{
    // This reference keeps the order alive past the erase, which may drop the last other one. The
    // index must be below the queue's length.
    ky::Ref<SimOrder> order = orders[index];
    orders.erase(orders.begin() + std::ptrdiff_t(index));
    order->removeUnit(unit);
    recordQueue();
}

void OrderHandler::writeTaskResume(std::vector<TaskResume>& out) const
{
    // The position in this array is the stack number written to the record, 0 for orders and 1 for
    // background, and takeTaskResume must list the stacks in the same order.
    const TaskStack* stacks[2] = {orderStack, backgroundStack};
    for (uint32_t s = 0; s < 2; ++s) {
        if (!stacks[s])
            continue;
        const std::vector<SimTask*> tasks = stacks[s]->bottomUp();
        for (size_t i = 0; i < tasks.size(); ++i) {
            TaskResume r;
            r.unit = unit->id();
            r.stack = s;
            r.index = uint32_t(i);
            tasks[i]->writeResume(r);
            out.push_back(std::move(r));
        }
    }
}

int OrderHandler::takeTaskResume(const TaskResume* records, size_t count)
{
    TaskStack* stacks[2] = {orderStack, backgroundStack};
    int fresh = 0;
    for (uint32_t s = 0; s < 2; ++s) {
        std::vector<const TaskResume*> mine;
        for (size_t i = 0; i < count; ++i)
            if (records[i].stack == s)
                mine.push_back(&records[i]);
        if (mine.empty())
            continue;
        // Compares the tasks from `from` upward with the records at the same positions. Fewer
        // tasks than records is still a fit, since the missing ones may be children yet to be
        // pushed; more tasks than records is not.
        const auto fitsFrom = [&](const std::vector<SimTask*>& tasks, size_t from) {
            if (tasks.size() > mine.size())
                return false;
            for (size_t i = from; i < tasks.size(); ++i)
                if (mine[i]->index != i || mine[i]->kind != tasks[i]->resumeKind())
                    return false;
            return true;
        };
        // The load made the stack's lower tasks; a task taking its record
        // back may push the child it was running, which the next record is.
        std::vector<SimTask*> tasks = stacks[s] ? stacks[s]->bottomUp() : std::vector<SimTask*>{};
        if (tasks.empty() || !fitsFrom(tasks, 0)) {
            ++fresh;
            continue;
        }
        size_t i = 0;
        bool fits = true;
        // With records for a parent and its child but only the parent on the stack, the first pass
        // restores the parent. If that pushes the child, the list grows from 1 to 2, the child is
        // checked against record 1 and then restored in turn. If nothing is pushed, the loop ends
        // with 1 task for 2 records and the stack counts as fresh.
        for (; fits && i < tasks.size(); ++i) {
            if (!tasks[i]->takeResume(*mine[i]))
                KY_LOG(Error) << "OrderHandler::takeTaskResume - [" << unit->getDebugName() << "] task "
                              << tasks[i]->resumeKind() << " refused its saved state; it starts afresh";
            const size_t before = tasks.size();
            tasks = stacks[s]->bottomUp();
            fits = tasks.size() >= before && fitsFrom(tasks, before);
        }
        if (!fits || tasks.size() != mine.size())
            ++fresh;
    }
    return fresh;
}

bool OrderHandler::relinkQueue(int32_t time)
{
    UnitHistory& h = unit->unitHistory();
    if (h.orderQueue.empty())
        return false;
    // A copy: the curve is written again below.
    const std::vector<uint32_t> ids = h.orderQueue.sample(time);
    // Appending in the recorded sequence keeps the front order in front. The type test is what
    // makes the cast below valid.
    for (uint32_t id : ids) {
        SimEntity* e = world->getEntity(id);
        if (!e || e->type() != OrderHistory::kType)
            continue;
        ky::Ref<SimOrder> order(static_cast<SimOrder*>(e));
        orders.push_back(order);
        order->addUnit(unit);
    }
    recordQueue();
    return true;
}

void OrderHandler::recordQueue()
{
    EntityHistory* h = unit->history();
    if (!h || unit->isRetired())
        return;
    // Ids are written front first, the sequence relinkQueue relies on. An empty queue is written
    // too, so a later load does not bring back orders already cleared.
    std::vector<uint32_t> ids;
    ids.reserve(orders.size());
    for (const ky::Ref<SimOrder>& o : orders)
        ids.push_back(o->id());
    unit->unitHistory().orderQueue.appendStep(h, SimUnit::kOrderQueueMask, world->now(), ids);
}

void OrderHandler::logInvalidOrder(const char* where, const SimOrder& order) const
{
    KY_LOG(Error) << where << " for [" << unit->spec()->id << "] attempted to issue invalid order ["
                  << printedKind(order.kind()) << "]";
}

std::string OrderHandler::printedKind(OrderKind kind)
{
    std::ostringstream out;
    printOrderKind(out, kind);
    return out.str();
}
