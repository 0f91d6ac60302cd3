// AutoWeaponTask: the automatic task of a weapon whose tool spec's
// auto_task_type is "default", on its unit's background stack. Each plan
// keeps the weapon's current target: the unit's ordered target while the
// weapon may engage it, else the best enemy of the unit's nearby-target
// list. Plans come every 2 ticks while idle and every 3 while engaged; the
// task never finishes on its own.
//
// Threads: planned on the parallel-for driver's threads in the
// multithreaded tick. A plan reads the world, recon and its unit's lists and
// writes only its own weapon's targets and its own fields. A weapon that
// holds no tick registration must request one to act on a new target, which
// only the sim thread may do: such a target waits for the task's execute of
// the same tick (before the unit's tools turn and act), whatever the thread
// count.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/Stances.h"
#include "trelproto/records/TargetMessage.h"

class SimEntity;
class SimUnit;
class SimWeapon;

// A weapon's next current target as a plan chose it: set at once when the
// weapon already ticks, else by the execute of the same tick.
struct PendingWeaponTarget {
    TargetMessage target;
    bool waiting = false;

    void assign(SimWeapon& weapon, const TargetMessage& t);
    void clear(SimWeapon& weapon);
    void apply(SimWeapon& weapon);
    // Whether the weapon has, or is about to get, a current target.
    bool targeted(const SimWeapon& weapon) const;
};

class AutoWeaponTask final : public UnitTask {
public:
    AutoWeaponTask(SimWorld* world, SimUnit* unit, SimWeapon* weapon);

    // The unit of `nearby` to shoot at, or null: the current target while it
    // is still the best, else the highest-priority, reachable, least
    // over-killed and nearest enemy the unit's army sees or has on radar.
    SimUnit* searchForWeaponTarget(const std::vector<ky::Ref<SimUnit>>& nearby, int32_t now);

    void writeResume(TaskResume& record) const override;
    bool takeResume(const TaskResume& record) override;

    SimWeapon* const weapon;  // not owned: the unit's tool
    WeaponStance lastStance;
    TargetMessage lastOrdered;
    bool lastOrderedDead = false;
    PendingWeaponTarget pending;

protected:
    bool weaponStillMounted() const;
    // The unit's nearby-target list.
    const std::vector<ky::Ref<SimUnit>>& nearbyTargets() const;
    void stop() override {}
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t from, int32_t to) override;
};

// AntiEntityWeaponTask: the automatic task of a defence weapon (tool spec
// auto_task_type "anti_entity"), on its unit's background stack. Each plan
// looks in the weapon's reach for a launched enemy projectile of one of the
// listed ammunition specs (and, with anti_entity_targets_units, a unit of
// another army of a listed spec) that the unit's army sees or has on radar;
// execute fires the weapon at it. A projectile that already has an
// interceptor of the unit's army is never engaged again, so two defence
// weapons of one army never spend shots on one projectile. Plans come every
// tick while engaged and every 2 ticks while idle; the task never finishes
// on its own.
//
// Threads: plan runs on the parallel-for driver's threads in the
// multithreaded tick and writes only its own weapon's target and its own
// fields; the projectile's interceptors are read under its lock. execute
// runs on the sim thread.
class AntiEntityWeaponTask final : public UnitTask {
public:
    AntiEntityWeaponTask(SimWorld* world, SimUnit* unit, SimWeapon* weapon);

    // The entity to engage, or null: the first accepted body of the weapon's
    // reach, in tree order.
    SimEntity* findTarget();

    SimWeapon* const weapon;  // not owned: the unit's tool
    SimEntity* current = nullptr;  // set by plan, read by the execute of the same tick
    std::set<std::string> targetSpecs;
    PendingWeaponTarget pending;

protected:
    bool weaponStillMounted() const;
    bool accept(SimEntity* owner) const;
    void stop() override {}
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t from, int32_t to) override;
};
