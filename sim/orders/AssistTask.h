// AssistTask: an Assist order on one friendly unit. The assisting unit stays
// with that unit and lends its build arm to whatever the unit is working on:
// it finishes the unit's construction, repairs it, helps build what it builds
// (following a chain of assists to the unit at its end), and joins its
// reclaiming. With nothing to help with it follows within its mover's leash.
// The work is chosen again continuously; the task never completes on its own
// and ends when the order is replaced or the assisted unit is lost (dead,
// gone or on another planet).
//
// Threads: order stacks only, planned and executed on the sim thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ky/Ref.h"
#include "nav/MoveType.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/TargetMessage.h"

class SimEntity;
class SimOrder;
class SimUnit;
struct BuildContribution;

class AssistTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, Approach = 1, BeginWork = 2, Working = 3, Paused = 4, Done = 5 };
    enum Work : int32_t { None = 0, Follow = 1, Repair = 2, Build = 3, Reclaim = 5, AreaReclaim = 6 };

    // An Assist order's task; born Done when the target names no unit, the
    // unit itself, or a unit of an army that is not allied.
    AssistTask(SimWorld* world, SimOrder* order, SimUnit* unit);
    ~AssistTask() override;

    // What to do now, pointing focus at what the work is aimed at (the
    // assisted unit for Follow).
    Work chooseWork(int32_t now);
    // How close the unit must be: the arm's max_range + ownRadius while it
    // works (and near a factory it assists), else leashDistance + ownRadius.
    float reach() const;
    bool isInReach();
    void releaseWork();

    ky::Ref<SimOrder> order;
    int32_t state = Start;
    int32_t work = None;
    TargetMessage target;
    ky::Ref<SimUnit> assisted;
    ky::Ref<SimEntity> focus;
    std::unique_ptr<ArmyEconomy::Node> economyNode;  // linked while repairing
    std::unique_ptr<BuildContribution> contribution; // listed while building
    float ownRadius = 0;
    bool canAttack = false;
    bool canRepair = false;
    nav::GoalBehavior leashBehavior = nav::GoalBehavior::Point;
    float leashDistance = 8.0f;

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t from, int32_t to) override;

private:
    void initializeTask();
    int32_t beginWork(int32_t now);
    void approach();
    void dropContribution();
};

std::unique_ptr<UnitTask> createAssistTask(SimWorld* world, SimOrder* order, SimUnit* unit);
