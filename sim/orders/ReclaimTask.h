// ReclaimTask and AreaReclaimTask: a builder takes things apart with its
// build arm for their metal. ReclaimTask brings the unit into reach of one
// entity (a feature, a wreck, an own unit, an enemy unit), aims the arm and
// links a flow node that turns the arm's energy demand into metal; while it
// reclaims, a target that still stands is damaged in step with the value it
// loses until it is destroyed. AreaReclaimTask works through a Sphere or Rect
// area, nearest wreck, enemy unit or feature first, one child ReclaimTask at
// a time.
//
// Results: 2 when the target is gone, used up, destroyed or not to be
// reclaimed by this unit (a living ally, the unit itself, nothing to gain);
// 1 without a build arm, for a target the arm refuses, or when the approach
// fails. While the unit is not powered the task pauses and lets go of the
// node and the target's count.
//
// Lifetimes: while the task holds a reclaimer count on its target (its flow
// node exists) it also holds the target entity, and the count is always
// given back before the entity is let go, so the component pointers below
// never outlive their entity.
//
// Threads: order stacks, planned and executed on the sim thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "ky/Ref.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/TargetMessage.h"

class Damageable;
class Reclaimable;
class SimEntity;
class SimOrder;
class Targetable;

// Called without arguments; true ends the reclaim.
using ReclaimStopCondition = std::function<bool()>;

class ReclaimTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, Approach = 1, Aim = 2, StartReclaim = 3, Reclaiming = 4, Paused = 5, Done = 6 };

    ~ReclaimTask() override;

    ky::Ref<SimOrder> order;  // null for a child
    int32_t state = Start;
    TargetMessage target;               // an Entity target; other kinds never resolve
    ky::Ref<SimEntity> targetEntity;    // re-resolved at every plan
    Reclaimable* reclaimable = nullptr;  // the target's components, valid while targetEntity is held
    Damageable* damageable = nullptr;
    Targetable* targetable = nullptr;
    std::unique_ptr<ArmyEconomy::Node> economyNode;  // the reclaim's flow node while reclaiming
    float reach = 0;  // the arm's max_range + the unit's horizontal radius - 1
    ReclaimStopCondition stopCondition;

    // Whether the unit's agent has `position` (or the target's body) within reach.
    bool isInReach(const ky::Vec3<float>& position);

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t from, int32_t to) override;

private:
    friend std::unique_ptr<UnitTask> createReclaimTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                       const TargetMessage& target);
    friend std::unique_ptr<UnitTask> createReclaimSubTask(UnitTask* parent, const TargetMessage& target,
                                                          ReclaimStopCondition stopCondition);
    ReclaimTask(SimWorld* world, SimUnit* unit) : UnitTask(world, unit) {}
    explicit ReclaimTask(UnitTask* parent) : UnitTask(parent) {}

    void refreshTarget(int32_t now);
    // Drops the target and its components, giving back a held count first.
    void forgetTarget(int32_t now);
    // Gives back the reclaimer count and unlinks the flow node; nothing
    // when no node is held.
    void releaseReclaim(int32_t time);
    // The target as a unit of the reclaimer's own army, or null.
    SimUnit* ownArmyTarget() const;
    void clearOwnReclaimMark();
    void executeReclaim(int32_t from, int32_t to);
    // The node's rates for the next economy settlement.
    void setNodeRates(int32_t time, float tickSeconds);
};

class AreaReclaimTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, Reclaim = 1, NextTarget = 2, Done = 3 };

    TargetMessage currentTarget() const override { return area; }

    ky::Ref<SimOrder> order;  // null for a child
    int32_t state = Start;
    TargetMessage area;     // Sphere or Rect
    TargetMessage current;  // the entity chosen last; the empty target at first
    ReclaimStopCondition stopCondition;  // copied into every child
    // Entities a child has already ended on. They are not picked again: a
    // target the unit cannot reach or its arm refuses would otherwise be
    // chosen over and over and the area never finished.
    std::set<uint32_t> finished;

    // Whether the area task may pick `entity`: a wreck, a living unit of a
    // hostile army, or a standing feature with metal left, that this unit's
    // arm may reclaim.
    bool acceptReclaimable(SimEntity* entity) const;
    // The nearest acceptable entity in the area becomes `current`; false when none is left.
    bool findNextReclaimTarget();

protected:
    void stop() override {}
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    friend std::unique_ptr<UnitTask> createReclaimTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                                       const TargetMessage& target);
    friend std::unique_ptr<UnitTask> createReclaimSubTask(UnitTask* parent, const TargetMessage& target,
                                                          ReclaimStopCondition stopCondition);
    AreaReclaimTask(SimWorld* world, SimUnit* unit) : UnitTask(world, unit) {}
    explicit AreaReclaimTask(UnitTask* parent) : UnitTask(parent) {}
};

// The metal of a reclaim. The economy pays a reclaim's flow node its metal
// rate (per second) times the tick length, and the target's remaining value
// falls by that same amount, so what the army gains the target loses.
//
// Sets the node's rates for the next settlement: the arm's (energy demanded,
// metal made, per second), scaled down so that no reclaimer is paid in a
// tick of `tickSeconds` more than its even share of what the target has left
// at `time`.
void setReclaimNodeRates(ArmyEconomy::Node& node, float energyPerSecond, float metalPerSecond,
                         const Reclaimable& target, int32_t time, float tickSeconds);
// One reclaimer's take in the tick [from, to] after the economy paid it
// `metalPerSecond`. A target without health or already destroyed gives the
// metal from its value; a standing one (a unit, a wreck, a damageable
// feature) loses the same fraction of its health as of its whole value,
// credited to `army` (-1 none). A take within a crumb of what is left takes
// all of it, destroying a standing target, so a reclaim always ends.
void takeReclaim(SimWorld* world, Reclaimable& target, Damageable* damageable, int32_t army, int32_t from,
                 int32_t to, float metalPerSecond);

// The Reclaim order's task: Spot and Entity targets make a ReclaimTask,
// Sphere and Rect targets an AreaReclaimTask; other kinds are logged and
// make none.
std::unique_ptr<UnitTask> createReclaimTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                            const TargetMessage& target);
// The same choice for a child of a running task (patrols, assist, building
// site clearing, automatic reclaim): it writes its result into the parent's
// childResult and takes over the stop condition. The caller pushes it.
std::unique_ptr<UnitTask> createReclaimSubTask(UnitTask* parent, const TargetMessage& target,
                                               ReclaimStopCondition stopCondition);
