// AreaAttackTask: an Attack or FireSecondaryWeapon order on an area (a
// Sphere or a Rect target), and the area attack children of area patrols.
// The unit moves into the area, picks the targets inside one after another
// and runs an AttackTask child for each; when nothing is left to shoot it
// patrols the area's centre and ends (result 2) when that patrol finds
// nothing either. A structure never moves: with nothing in reach it fails
// (result 1). Launchers (Nuke and Factory) of one order share one list of
// aim spots laid out over the area and each takes one spot.
//
// A Rect area is approached and laid out by its circumscribing sphere and
// tested for "inside" by its rotated box, as area picking tests it.
//
// Threads: order stacks only, planned on the sim thread.
#pragma once

#include <memory>
#include <vector>

#include "ky/Ref.h"
#include "sim/orders/UnitTask.h"
#include "sim/units/SimUnitAreaTargets.h"
#include "trelproto/records/TargetMessage.h"

class SimEntity;
class SimOrder;

class AreaAttackTask final : public UnitTask {
public:
    enum State : int32_t {
        Start = 0,
        MoveToArea = 1,
        AttackNext = 2,
        PatrolArea = 3,
        AfterAttack = 4,
        AfterPatrol = 5,
        Done = 6,
    };

    ky::Ref<SimOrder> order;  // null for a child
    int32_t state = Start;
    TargetMessage area;
    TargetMessage current;  // the target chosen last
    bool isStructure = false;
    bool isLauncher = false;
    float attackRange = 0;

    // Sets current to the next target; false when the area holds none.
    bool findNextTarget();
    // Whether the candidate may be attacked from this unit.
    bool acceptTarget(SimEntity* candidate);
    // Which of the two to attack first.
    SimEntity* compareTargets(SimEntity* candidate, SimEntity* best);
    // Whether the position lies inside the area (a Sphere strictly within
    // its radius, a Rect within its rotated box).
    bool contains(const ky::Vec3<float>& position) const;

protected:
    void stop() override {}
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    friend std::unique_ptr<UnitTask> createAttackTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                      const TargetMessage& target, int32_t weaponIndex,
                                                      bool fireOnce);
    friend std::unique_ptr<UnitTask> createAttackSubTask(UnitTask* parent, const TargetMessage& target);
    AreaAttackTask(SimWorld* world, SimUnit* unit) : UnitTask(world, unit) {}
    explicit AreaAttackTask(UnitTask* parent) : UnitTask(parent) {}

    void initializeTask();
    // The launchers' aim spots over the area, each a Spot target.
    std::vector<TargetMessage> layoutLaunchSpots(uint32_t count) const;
    // After an attack or a patrol: the next target, or the end.
    int32_t nextOrEnd(bool afterPatrol);
    void push(std::unique_ptr<UnitTask> child);

    AreaShape shape;  // the area's centre, bounding radius and Rect box
    std::vector<TargetMessage> ownSpots;  // a child's launch spots; an order keeps them in its targetList
};
