// AttackTask: an Attack or FireSecondaryWeapon order on one target (an
// entity, or a spot on the ground), and the attack children of patrols. It
// hands the target to the unit's weapons, chases it with the nav agent until
// the chosen weapon reaches it, and ends when the target is killed (result
// 2), lost or unreachable (result 1), or a single-shot weapon has fired.
// Each futile arrival shrinks the chase radius by the agent's radius, so an
// unreachable target fails after finitely many approaches. A unit that
// cannot move (a structure, a launcher) engages only a target its weapon
// reaches at once; it gives the weapon one tick to aim at it and fails when
// there is still no firing solution.
//
// Threads: order stacks only, planned on the sim thread.
#pragma once

#include <memory>

#include "ky/Ref.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/TargetMessage.h"

class SimEntity;
class SimOrder;
class SimWeapon;
class TaskNavHelper;

class AttackTask final : public UnitTask {
public:
    enum State : int32_t { Approach = 0, Chase = 1, Engage = 2, Finish = 3 };

    ~AttackTask() override;

    void onNavResult(bool arrived) override;
    void prefetchPlan(int stage) const override;
    void writeResume(TaskResume& record) const override;
    bool takeResume(const TaskResume& record) override;

    ky::Ref<SimOrder> order;  // null for a child
    int32_t state = Approach;
    TargetMessage target;
    ky::Ref<SimEntity> targetEntity;  // null for ground attacks
    bool watchDead = true;  // false: the target was a wreck already; it counts as killed when destroyed
    bool explicitWeapon = false;
    int32_t weaponIndex = -1;
    bool fireOnce = false;
    bool manualFire = false;
    float chaseRange = 0;
    bool aimAwaited = false;  // a unit that cannot move has waited one tick for its weapon's aim
    TaskNavHelper* navHelper = nullptr;

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    friend std::unique_ptr<UnitTask> createAttackTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                      const TargetMessage& target, int32_t weaponIndex,
                                                      bool fireOnce);
    friend std::unique_ptr<UnitTask> createAttackSubTask(UnitTask* parent, const TargetMessage& target);
    AttackTask(SimWorld* world, SimUnit* unit) : UnitTask(world, unit) {}
    explicit AttackTask(UnitTask* parent) : UnitTask(parent) {}

    void initializeTask();
    SimWeapon* weapon() const;
    void stopAgent();
    void clearTargetsOnEnd();
    int32_t chaseOrEngage(int32_t now, SimWeapon* w, bool reachable);
};

// Spot and Entity targets make an AttackTask; weaponIndex -1 means the
// spec's primary weapon. Sphere and Rect areas make an AreaAttackTask (which
// uses neither weaponIndex nor fireOnce); other kinds are logged and make no
// task.
std::unique_ptr<UnitTask> createAttackTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                           const TargetMessage& target, int32_t weaponIndex, bool fireOnce);
// A child attack with the primary weapon (an AreaAttackTask for an area).
std::unique_ptr<UnitTask> createAttackSubTask(UnitTask* parent, const TargetMessage& target);

// The unit's tool at `index` as a weapon, or null.
SimWeapon* unitWeaponAt(const SimUnit* unit, int32_t index);
