/*
 * Looks at the unit's formation sub-group afresh on every plan call: -1 ends the wait, 1 keeps it
 * going.
 */
#include "sim/orders/WaitForGroupTask.h"

#include "nav/Agent.h"
#include "nav/Formation.h"
#include "sim/orders/SimOrder.h"
#include "sim/units/SimUnit.h"

WaitForGroupTask::WaitForGroupTask(SimWorld* world, SimUnit* unit, SimOrder* order)
    : UnitTask(world, unit), order(order)
{
}

WaitForGroupTask::~WaitForGroupTask() = default;

int32_t WaitForGroupTask::plan(int32_t, int32_t)
{
    const nav::Agent* agent = unit->navAgent();
    const nav::SubGroup* cluster = agent ? agent->mSubGroup : nullptr;
    // A unit that leaves its sub-group in the middle of the wait is released at the next call.
    if (!cluster)
        return -1;
    // Arrived: every member stands in its slot and the sub-group has stopped travelling.
    if ((cluster->flags & nav::SubGroup::kAllInSlot) != 0 && cluster->state >= nav::SubGroup::Arrived)
        return -1;
    return 1;
}
