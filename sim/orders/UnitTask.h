// UnitTask: the base of every task a unit runs, on its order stack or its
// background stack: a SimTask that knows its world and its unit. Concrete
// tasks add their own state after these (order tasks next hold their order
// and a copy of its target).
#pragma once

#include "sim/orders/SimTask.h"

class SimUnit;
class SimWorld;

class UnitTask : public SimTask {
public:
    SimWorld* const world;
    SimUnit* const unit;  // not counted: the unit's stacks go before the unit

protected:
    // A task of its own (made by an order, a handler, the issuing API or the AI).
    UnitTask(SimWorld* world, SimUnit* unit) : world(world), unit(unit) {}
    // A child task of `parent`, for the parent's unit; pushed above the parent.
    explicit UnitTask(UnitTask* parent) : SimTask(parent), world(parent->world), unit(parent->unit) {}
};
