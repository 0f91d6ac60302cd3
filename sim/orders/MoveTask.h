// MoveTask: carries one unit to one target on its own planet with the unit's
// navigation agent, for Move and SpecialMove orders and as the child of every
// task that must bring its unit somewhere first. A SpecialMove switches the
// unit between the Air and Orbital layers once it has arrived.
//
// Results: 2 arrived (or stopped by the engagement leash), 1 failed (a
// missing target, no agent, a refused or failed move, a dead or destroyed
// target, a met stop condition). A move whose target cannot be resolved is
// born in Done with result 1 and leaves at its first walk.
//
// Threads: order stacks only, planned on the sim thread.
#pragma once

#include <functional>
#include <memory>

#include "ky/Ref.h"
#include "nav/MoveType.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/TargetMessage.h"

class SimEntity;
class SimOrder;
class TaskNavHelper;

class MoveTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, Moving = 1, ChangeLayer = 2, Done = 3 };
    using StopCondition = std::function<bool(const ky::Ref<SimEntity>& target, int32_t time)>;

    ~MoveTask() override;

    // Order tasks. A target on another planet yields a CelestialMoveTask
    // instead, closing with no layer (Move) or with targetLayer (SpecialMove).
    friend std::unique_ptr<UnitTask> createMoveTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                    const TargetMessage& target, float arrivalRadius,
                                                    float arrivalArc, bool orderMoveFlag, bool overStructures);
    friend std::unique_ptr<UnitTask> createSpecialMoveTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                           const TargetMessage& target, int32_t targetLayer);
    // A child of `parent`, writing its result into the parent's childResult;
    // a CelestialMoveTask child for a target on another planet.
    friend std::unique_ptr<UnitTask> createMoveSubTask(UnitTask* parent, const TargetMessage& target,
                                                       float arrivalRadius, float arrivalArc,
                                                       nav::GoalBehavior goalBehavior, bool overStructures,
                                                       StopCondition stopCondition);
    // A child that switches to `targetLayer` (Air or Orbital) once it has
    // arrived; a CelestialMoveTask child closing in that layer for a target
    // on another planet.
    friend std::unique_ptr<UnitTask> createLayerMoveSubTask(UnitTask* parent, const TargetMessage& target,
                                                            int32_t targetLayer, float arrivalRadius,
                                                            float arrivalArc, nav::GoalBehavior goalBehavior);

    void onNavResult(bool arrived) override;
    void writeResume(TaskResume& record) const override;
    bool takeResume(const TaskResume& record) override;
    // Stops the agent and fails (result 1).
    void abort();

    ky::Ref<SimOrder> order;  // null for a child
    int32_t state = Start;
    TargetMessage target;
    float arrivalRadius = -1.0f;  // below 0: the mover's default
    float arrivalArc = 3.14159265f;
    nav::GoalBehavior goalBehavior = nav::GoalBehavior::Point;
    int32_t targetLayer = 0;  // WorldLayer to switch to after arrival; 0 none
    bool overStructures = false;
    bool orderMoveFlag = false;
    ky::Ref<SimEntity> targetEntity;  // an Entity target, resolved at construction
    StopCondition stopCondition;
    bool targetDeadAtStart = false;
    TaskNavHelper* navHelper = nullptr;  // owned until orphaned

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    MoveTask(SimWorld* world, SimUnit* unit) : UnitTask(world, unit) {}
    explicit MoveTask(UnitTask* parent) : UnitTask(parent) {}

    void resolveTarget();
    ky::Vec3<float> goalPosition();
    void stopAgent();
    // Enters or leaves the mode in which the unit's body may rest on and cross structures.
    void setOverStructures(bool starting);
};

std::unique_ptr<UnitTask> createMoveTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                         const TargetMessage& target, float arrivalRadius, float arrivalArc,
                                         bool orderMoveFlag, bool overStructures);
std::unique_ptr<UnitTask> createSpecialMoveTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                const TargetMessage& target, int32_t targetLayer);
std::unique_ptr<UnitTask> createMoveSubTask(UnitTask* parent, const TargetMessage& target, float arrivalRadius,
                                            float arrivalArc, nav::GoalBehavior goalBehavior, bool overStructures,
                                            MoveTask::StopCondition stopCondition);
std::unique_ptr<UnitTask> createLayerMoveSubTask(UnitTask* parent, const TargetMessage& target, int32_t targetLayer,
                                                 float arrivalRadius, float arrivalArc,
                                                 nav::GoalBehavior goalBehavior);

// Whether the unit's engagement anchor leashes `goal`: true when the anchor
// is active and the goal lies beyond max weapon range + guard_radius of it
// (air and orbital bodies compare at the goal's distance from the centre).
bool outsideEngagementLeash(SimUnit* unit, const ky::Vec3<float>& goal);
