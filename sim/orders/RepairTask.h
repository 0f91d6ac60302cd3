// RepairTask and AreaRepairTask: the Repair order and the repair children of
// patrols, assists and the automatic repair task.
//
// RepairTask brings a builder within reach of one friendly entity and works
// on it with the build arm. A damaged unit regains health at the rate the
// army economy grants the repair's metal demand: spending the unit's whole
// build_metal_cost restores its whole max_health. A unit still under
// construction is built further instead, through a build contribution as an
// assisting builder's. It ends with result 2 once the target needs nothing
// more (healthy, built, dead or gone) and with result 1 when the target is
// not one the arm may work on, or the builder cannot get there. While the
// builder is not powered the repair pauses, releasing its demand and its arm,
// and starts over once power returns.
//
// AreaRepairTask works through a Sphere or Rect area: it picks the nearest
// damaged allied unit inside that the build arm may work on, repairs it with
// a child RepairTask, and picks again until none is left (result 2). A unit
// without a build arm fails it (result 1).
//
// Threads: planned and executed on the sim thread; the repair's economy node
// is linked and unlinked there, and the economies phase reads it there.
#pragma once

#include <memory>

#include "ky/Ref.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/TargetMessage.h"

class SimEntity;
class SimOrder;
struct BuildContribution;

class RepairTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, Approach = 1, Aim = 2, StartRepair = 3, Repairing = 4, Paused = 5, Done = 6 };

    ~RepairTask() override;

    // How near the builder must be: the build arm's max_range plus its own radius.
    float reach() const;
    // Whether the target lies within reach of the unit's nav agent (false without one).
    bool isInReach();

    ky::Ref<SimOrder> order;  // null for a child
    int32_t state = Start;
    TargetMessage target;
    ky::Ref<SimEntity> targetEntity;  // resolved at initialisation
    // The repair's demand in the army economy while it restores health.
    std::unique_ptr<ArmyEconomy::Node> economyNode;
    // The builder's share of the target's build progress while it assists construction.
    std::unique_ptr<BuildContribution> contribution;
    bool assistBuild = false;  // the target was still under construction at initialisation
    float ownRadius = 0;       // half the larger horizontal mesh extent, times sqrt(2)

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t from, int32_t to) override;

private:
    friend std::unique_ptr<UnitTask> createRepairTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                      const TargetMessage& target);
    friend std::unique_ptr<UnitTask> createRepairSubTask(UnitTask* parent, const TargetMessage& target);
    RepairTask(SimWorld* world, SimUnit* unit) : UnitTask(world, unit) {}
    RepairTask(UnitTask* parent, const TargetMessage& target);

    void initializeTask();
    // Ends the work on the target: the demand, the contribution and the arm's target.
    void releaseRepair();
    void dropContribution();
    void dropEconomyNode();
    // Whether the target needs nothing more at `now`.
    bool isFinished(int32_t now);
};

class AreaRepairTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, Repair = 1, NextTarget = 2, Done = 3 };

    ky::Ref<SimOrder> order;  // null for a child
    int32_t state = Start;
    TargetMessage area;     // Sphere or Rect
    TargetMessage current;  // the unit chosen last; the empty target until then

    // Picks the nearest damaged allied unit of the area that the arm accepts
    // into current; false when none is left.
    bool findNextRepairTarget(int32_t now);

protected:
    void stop() override {}
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    friend std::unique_ptr<UnitTask> createRepairTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                      const TargetMessage& target);
    friend std::unique_ptr<UnitTask> createRepairSubTask(UnitTask* parent, const TargetMessage& target);
    AreaRepairTask(SimWorld* world, SimUnit* unit) : UnitTask(world, unit) {}
    explicit AreaRepairTask(UnitTask* parent) : UnitTask(parent) {}
};

// The Repair order's task: Spot and Entity targets make a RepairTask (a Spot
// fails at its first walk: only entities are repaired), Sphere and Rect an
// AreaRepairTask; other kinds are logged and make no task.
std::unique_ptr<UnitTask> createRepairTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                           const TargetMessage& target);
// The same choice for a child of a running task: it works for the parent's
// unit, writes its result into the parent's childResult and ends no order.
std::unique_ptr<UnitTask> createRepairSubTask(UnitTask* parent, const TargetMessage& target);
