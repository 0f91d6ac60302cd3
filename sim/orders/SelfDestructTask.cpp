/*
 * Turns a delay into a fixed sim time at the first plan, then kills the unit through its ordinary
 * health change once execute reaches that time.
 */
#include "sim/orders/SelfDestructTask.h"

#include <cmath>

#include "ky/Fatal.h"
#include "ky/Saturate.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitSpec.h"

int32_t SelfDestructTask::plan(int32_t from, int32_t)
{
    switch (state) {
    case New:
        // Planned at 10000 with a delay of 2.5 s this gives 12500; saturation keeps a huge delay
        // from wrapping into the past.
        detonateTime = ky::addMsSaturated(from, delay * 1000.0f);
        state = Armed;
        unit->status |= SimUnit::kSelfDestructing;
        return 1;
    case Armed:
    case Finished: return 1;
    default: ky::fatal("Unknown state reached in Self Destruct Task - plan()");
    }
    return 1;
}

int32_t SelfDestructTask::execute(int32_t from, int32_t)
{
    switch (state) {
    case Armed:
        if (from >= detonateTime) {
            if (!unit->isDead())
                unit->adjustHealth(world, -unit->spec()->max_health, from);
            state = Finished;
        }
        break;
    case New:
    case Finished: break;
    default: ky::fatal("Unknown state reached in Self Destruct Task - execute()");
    }
    return 1;
}
