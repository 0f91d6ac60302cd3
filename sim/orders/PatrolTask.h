// PatrolTask: a Patrol or AttackMove order toward one point (Spot or Entity
// target), and the patrol children of area tasks. The unit walks to the
// point and, on its way and while it waits there, looks around: hostile
// units in its weapons' reach become an attack child, and the walk resumes
// when the child completes. An AttackMove and a child patrol end on arrival;
// a Patrol order waits at its point until another order follows it.
//
// The engagement anchor: where the engagement closest to the patrol point
// began. Moves and attacks of the patrolling unit may not chase beyond the
// unit's max weapon range + guard_radius of it.
//
// Threads: order stacks only, planned on the sim thread.
#pragma once

#include <limits>
#include <memory>

#include "ky/Ref.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/TargetMessage.h"

class SimEntity;
class SimOrder;
class SimUnit;
class TaskNavHelper;

class PatrolTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, Moving = 1, Engaged = 2, Waiting = 3, Done = 4 };

    // A child patrol of `parent` toward `target`: ends on arrival.
    PatrolTask(UnitTask* parent, const TargetMessage& target);
    ~PatrolTask() override;

    void onNavResult(bool arrived) override;
    void writeResume(TaskResume& record) const override;
    bool takeResume(const TaskResume& record) override;

    ky::Ref<SimOrder> order;  // null for a child
    int32_t state = Start;
    TargetMessage target;
    float anchorDistanceSq = std::numeric_limits<float>::infinity();
    bool canAttack = false;
    bool canRepair = false;
    bool canReclaim = false;
    bool armAutoRepair = false;
    bool endAtArrival = true;
    TaskNavHelper* navHelper = nullptr;

    // The hostile unit nearest the search centre within the weapon capsule
    // that the unit's army sees or has on radar; null when none.
    SimUnit* findAttackTarget();
    // Within the build arm's reach (+ guard_radius) of the search centre:
    // the nearest damaged or unfinished own unit (or the product of an own
    // factory at work, or an own unfinished projectile); null when none.
    SimEntity* findRepairTarget(int32_t now);
    // The nearest wreck or reclaimable feature in reach; nothing while the
    // metal store is full, unless the arm repairs on its own (then wrecks only).
    SimEntity* findReclaimTarget(int32_t now);

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    void prefetchPlan(int stage) const override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    friend std::unique_ptr<UnitTask> createPatrolTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                      const TargetMessage& target, bool endAtArrival);
    PatrolTask(SimWorld* world, SimUnit* unit) : UnitTask(world, unit) {}

    void initializeTask();
    bool engageNearby(int32_t now);
    void noteAnchor();
    void clearAnchor();
    bool nextOrderQueued() const;
    ky::Vec3<float> searchCentre();
    // The arm's max_range, + guard_radius when that is above 0; 0 without an arm.
    float armReach() const;
    void stopAgent();
};

// Spot and Entity targets make a PatrolTask; area targets (Sphere, Rect) an
// AreaPatrolTask; anything else is logged and makes no task.
std::unique_ptr<UnitTask> createPatrolTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                           const TargetMessage& target, bool endAtArrival);
