// AutoWeaponTask: the automatic task of a weapon whose tool spec's
// auto_task_type is "default", on its unit's background stack. Each plan
// keeps the weapon's current target: the unit's ordered target while the
// weapon may engage it, else the best enemy of the unit's nearby-target
// list. Plans come every 2 ticks while idle and every 3 while engaged; the
// task never finishes on its own.
//
// Threads: planned on the parallel-for driver's threads in the
// multithreaded tick. A plan reads the world, recon and its unit's lists and
// writes only its own weapon's targets and its own fields.
#pragma once

#include <vector>

#include "ky/Ref.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/Stances.h"
#include "trelproto/records/TargetMessage.h"

class SimUnit;
class SimWeapon;

class AutoWeaponTask final : public UnitTask {
public:
    AutoWeaponTask(SimWorld* world, SimUnit* unit, SimWeapon* weapon);

    // The unit of `nearby` to shoot at, or null: the current target while it
    // is still the best, else the highest-priority, reachable, least
    // over-killed and nearest enemy the unit's army sees or has on radar.
    SimUnit* searchForWeaponTarget(const std::vector<ky::Ref<SimUnit>>& nearby, int32_t now);

    SimWeapon* const weapon;  // not owned: the unit's tool
    WeaponStance lastStance;
    TargetMessage lastOrdered;
    bool lastOrderedDead = false;

protected:
    bool weaponStillMounted() const;
    // The unit's nearby-target list.
    const std::vector<ky::Ref<SimUnit>>& nearbyTargets() const;
    void stop() override {}
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }
};
