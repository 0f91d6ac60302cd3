// OrderHandler: the order queue of one unit and its two task stacks. The
// queue holds references to the SimOrders the unit carries, front first;
// the front order is turned into a task on the order stack, which runs only
// its top task. The background stack runs tasks beside the orders (automatic
// weapons, self-destruct) on their own rhythms. Both stacks belong to the
// world's TaskScheduler; shutdown removes them.
//
// Three kinds: DefaultOrderHandler (every unit that is neither a factory nor
// inert), FactoryOrderHandler (a build queue besides the orders) and
// InertOrderHandler (orders are queued and never carried out; no order stack).
//
// That the units given to an order belong to its sender is the server's
// check, made before an order reaches the world; the handler takes every
// order its unit's spec allows.
//
// Threads: the sim thread only. Orders are issued between ticks; the stack
// empty events run inside the task phases (order stacks are never planned on
// driver threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "sim/orders/TaskStack.h"
#include "trelproto/records/OrderKind.h"

class SimOrder;
class SimTask;
struct TaskResume;
class SimUnit;
class SimWorld;
class UnitSpec;
struct BuildOrderMessage;

class OrderHandler : public ky::Counted {
public:
    // The handler the unit spec names in its orders section ("default",
    // "factory", "inert"); without that section a FactoryOrderHandler for
    // units of type Factory, else a DefaultOrderHandler.
    static ky::Ref<OrderHandler> create(SimWorld* world, SimUnit* unit);
    // Whether the spec's command_caps allow `kind`; AttackMove needs Patrol or Attack.
    static bool maskAllows(const UnitSpec& spec, OrderKind kind);

    ~OrderHandler() override;
    OrderHandler(const OrderHandler&) = delete;
    OrderHandler& operator=(const OrderHandler&) = delete;

    // Cancels and removes both stacks, then lets go of every queued order
    // (the unit leaves each). Later blocking-task calls are fatal.
    virtual void shutdown();
    // Enables or disables both stacks (the unit became usable or not).
    virtual void setStacksEnabled(bool enabled);
    // After a load: rebuilds the queue from the unit history at `time`.
    virtual void relinkAfterLoad(int32_t time) = 0;
    // Pushes a task above the current one; the tasks beneath resume when it
    // ends. A handler that ignores it deletes the task.
    virtual void issueBlockingTask(std::unique_ptr<SimTask> task) = 0;
    // Queues an order (queue true appends, false replaces the queue).
    virtual void issueOrder(const ky::Ref<SimOrder>& order, bool queue) = 0;
    // Inserts an order at `index` (the length appends); a larger index is fatal.
    virtual void issueOrderAtIndex(const ky::Ref<SimOrder>& order, size_t index) = 0;
    // Factories only: adds `count` (negative removes) of `specPath` to the build queue.
    virtual void issueFactoryBuildOrder(const std::string& specPath, bool urgent, int32_t count) = 0;
    virtual void adjustFactoryBuildOrderAtIndex(int32_t delta, size_t index) = 0;
    // clearQueue, then cancelTasks.
    virtual void stopAll();
    // The build queue of a factory, null for other handlers.
    virtual const std::vector<BuildOrderMessage>* buildQueue() const = 0;
    // Removes the unit from every queued order and releases them.
    virtual void clearQueue();
    // Cancels the order stack's tasks other than blocking ones.
    virtual void cancelTasks();

    // A save between two ticks: every task of both stacks, bottom first,
    // appended to `out`.
    void writeTaskResume(std::vector<TaskResume>& out) const;
    // After a load, with this unit's records in stack and index order: a
    // stack takes them back only when it holds tasks of the recorded kinds
    // in the recorded order, else its tasks keep their fresh state. Returns
    // how many stacks that had records were left fresh.
    int takeTaskResume(const TaskResume* records, size_t count);

    SimWorld* const world;
    SimUnit* const unit;  // not counted: the unit holds the handler
    std::vector<ky::Ref<SimOrder>> orders;  // index 0 is the front order, being carried out
    TaskStack* orderStack = nullptr;        // the scheduler's; null for inert handlers and after shutdown
    TaskStack* backgroundStack = nullptr;   // the scheduler's; null after shutdown

protected:
    // Makes the background stack; the kinds make their order stacks.
    OrderHandler(SimWorld* world, SimUnit* unit);
    // A new order stack (runAllTasks false, enabled while the unit is fully
    // built) handed to the scheduler.
    TaskStack* makeOrderStack(TaskStack::OnEmpty onEmpty);
    // Removes `order` at `index` from the queue and the unit from the order.
    void removeOrderAt(size_t index);
    // "<where> for [<spec id>] attempted to issue invalid order [<kind>]", level 1.
    void logInvalidOrder(const char* where, const SimOrder& order) const;
    // Writes the queue's order ids into the unit history's order_queue at the
    // world's time, after every change of the queue: a loaded game rebuilds
    // the queue from it. Nothing once the unit has retired, and nothing at
    // shutdown (the unit is dead or leaving the world).
    void recordQueue();
    // After a load: appends the orders the unit history's order_queue names
    // at `time`, skipping ids that name no order. False, with nothing done,
    // when the curve has no keys.
    bool relinkQueue(int32_t time);

public:
    // The kind's name, or its number for a value outside the enumeration.
    static std::string printedKind(OrderKind kind);
};
