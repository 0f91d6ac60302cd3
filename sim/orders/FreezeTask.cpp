#include "sim/orders/FreezeTask.h"

#include <cmath>

#include "ky/Fatal.h"
#include "sim/tools/SimTool.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"

namespace {

constexpr float kMaxHoldTicks = 1.0e7f;

void silenceAllWeapons(SimUnit* unit)
{
    for (const std::unique_ptr<SimTool>& tool : unit->tools())
        if (SimWeapon* w = tool->asWeapon())
            w->setCanFire(false);
}

}  // namespace

void FreezeTask::stop()
{
    unit->enableAllWeapons();
    // A stopped hold must not leave the bit behind: nothing else clears it.
    unit->status &= ~SimUnit::kArrivalFreeze;
}

int32_t FreezeTask::plan(int32_t, int32_t)
{
    switch (state) {
    case Start: {
        state = Frozen;
        silenceAllWeapons(unit);
        // A NaN or negative spec value holds for no time; a huge one is
        // capped at about 11 days, which keeps the scheduler's millisecond
        // arithmetic inside int32.
        const float ticks = std::trunc(duration * 10.0f);
        if (!(ticks > 0))
            return 0;
        return ticks < kMaxHoldTicks ? int32_t(ticks) : int32_t(kMaxHoldTicks);
    }
    case Frozen:
        unit->enableAllWeapons();
        unit->status &= ~SimUnit::kArrivalFreeze;
        return -1;
    default: ky::fatal("Unknown state reached in Wait Task - plan()");
    }
}
