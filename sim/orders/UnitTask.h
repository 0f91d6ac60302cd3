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

    // Whether the unit may load or drop cargo now: it has no body, or its
    // body hovers on the Air layer at most 45 above the ground or within the
    // planet radius + 45 of the centre.
    bool isSettledForTransport() const;

protected:
    // A task of its own (made by an order, a handler, the issuing API or the AI).
    UnitTask(SimWorld* world, SimUnit* unit) : world(world), unit(unit) {}
    // A child task of `parent`, for the parent's unit; pushed above the parent.
    explicit UnitTask(UnitTask* parent) : SimTask(parent), world(parent->world), unit(parent->unit) {}
};
