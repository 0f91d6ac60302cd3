/*
 * Brings a builder to one entity and works on it with its build arm, or repeats that over an area.
 * In a RepairTask, plan moves the state from Start through Approach and Aim to Repairing.
 * StartRepair links either an economy node or a build contribution, and execute turns the metal
 * granted to the node into health. Reaching Done in plan releases nothing: the next execute in
 * Done lets go of node, contribution and arm target. An AreaRepairTask alternates between choosing
 * a unit and pushing a child RepairTask for it.
 */
#include "sim/orders/RepairTask.h"

#include <algorithm>
#include <cmath>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/Damageable.h"
#include "sim/components/Positionable.h"
#include "sim/components/Targetable.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/SimOrder.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimUnit.h"
#include "sim/units/SimUnitAreaTargets.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
// The Move kind's bit in a unit spec's command_caps; without it Start cannot send the builder to
// its target.
constexpr uint32_t kMoveCap = 1u << uint32_t(OrderKind::Move);

bool isAreaKind(TargetType kind) { return kind == TargetType::Sphere || kind == TargetType::Rect; }

void logInvalidTarget() { KY_LOG(Error) << "Invalid target type while creating repair task\n"; }

// Air and orbital units are given a circling approach, and get it even when the target is already
// in reach.
bool fliesToWork(const UnitSpec& spec)
{
    return spec.unit_types.contains(UnitType::Air) || spec.unit_types.contains(UnitType::Orbital);
}

}  // namespace

std::unique_ptr<UnitTask> createRepairTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                           const TargetMessage& target)
{
    const TargetType kind = target.data.kind();
    if (kind == TargetType::Spot || kind == TargetType::Entity) {
        std::unique_ptr<RepairTask> t(new RepairTask(world, unit));
        t->order = order;
        t->target = target;
        // Reads the target, so it runs after the target is stored. It may already leave the task
        // in Done with result 1.
        t->initializeTask();
        return t;
    }
    if (isAreaKind(kind)) {
        std::unique_ptr<AreaRepairTask> t(new AreaRepairTask(world, unit));
        t->order = order;
        t->area = target;
        // An area task needs no initialisation: its arm is checked and its first unit chosen in
        // plan.
        return t;
    }
    logInvalidTarget();
    return nullptr;
}

std::unique_ptr<UnitTask> createRepairSubTask(UnitTask* parent, const TargetMessage& target)
{
    const TargetType kind = target.data.kind();
    if (kind == TargetType::Spot || kind == TargetType::Entity)
        return std::unique_ptr<UnitTask>(new RepairTask(parent, target));
    if (isAreaKind(kind)) {
        std::unique_ptr<AreaRepairTask> t(new AreaRepairTask(parent));
        t->area = target;
        return t;
    }
    logInvalidTarget();
    return nullptr;
}

// ---------------------------------------------------------------------------
// RepairTask

RepairTask::RepairTask(UnitTask* parent, const TargetMessage& target) : UnitTask(parent)
{
    this->target = target;
    initializeTask();
}

RepairTask::~RepairTask()
{
    dropContribution();
    dropEconomyNode();
}

// Resolves the target once and fixes the kind of work for the task's whole life. A missing entity,
// the builder itself, a missing arm or a target the arm refuses sets result 1 at once, and
// targetEntity then stays null.
void RepairTask::initializeTask()
{
    const uint32_t id = target.data.kind() == TargetType::Entity ? target.data.entityId() : SimUnit::kNoEntity;
    SimEntity* e = world->getEntity(id);
    const SimBuildArm* arm = unit->getBuildArm();
    if (!e || e == unit || !arm || !arm->canBuildTarget(e)) {
        setResult(1);
        state = Done;
        return;
    }
    targetEntity = e;
    const Buildable* b = e->buildable();
    // A completionTime of -1 or one still ahead of now counts as under construction. The choice is
    // not made again, so an assisted build ends the task on completion even if the unit is damaged
    // by then.
    assistBuild = b && (b->completionTime == -1 || b->completionTime > world->now());
    const ky::Vec3<float> bounds = unit->spec()->mesh_bounds;
    // Half the diagonal of a square whose side is the larger extent: bounds of 10 by 6 give 5 *
    // 1.414, about 7.07.
    ownRadius = std::max(bounds.x, bounds.y) * 0.5f * std::sqrt(2.0f);
}

float RepairTask::reach() const
{
    const SimBuildArm* arm = unit->getBuildArm();
    return (arm && arm->spec() ? arm->spec()->max_range : 0.0f) + ownRadius;
}

// Measures to the target's physics body when it has one, otherwise to its current position. A
// target with neither is out of reach.
bool RepairTask::isInReach()
{
    nav::Agent* agent = unit->navAgent();
    if (!agent || !targetEntity)
        return false;
    if (const DynamicObj* body = targetEntity->dynamicObj())
        return agent->isTargetInRange(*body, reach(), kPi);
    Positionable* p = targetEntity->positionable();
    return p && agent->body().isInRangeAndArc(p->getCurrentPosition(), reach(), kPi);
}

void RepairTask::dropContribution()
{
    if (!contribution)
        return;
    // The target was handed this object by reference, so it is unlinked before it is destroyed.
    contribution->unlink();
    contribution.reset();  // its node unlinks itself from the economy
}

void RepairTask::dropEconomyNode() { economyNode.reset(); }

void RepairTask::releaseRepair()
{
    dropEconomyNode();
    dropContribution();
    unit->clearBuildArmTarget();
}

void RepairTask::stop()
{
    releaseRepair();
    state = Done;
}

// Needs a held targetEntity, which plan checks first. The tests also guard what follows: plan uses
// targetable() without a null check, and the health test at the end relies on the damageable
// having been checked for a plain repair.
bool RepairTask::isFinished(int32_t now)
{
    SimEntity* e = targetEntity.get();
    Damageable* d = e->damageable();
    Buildable* b = e->buildable();
    if (!assistBuild && (!d || d->isDead()))
        return true;
    if (assistBuild && !b)
        return true;
    if (!e->positionable() || !e->targetable())
        return true;
    if (assistBuild)
        return b->isCompleteAt(now);
    return d->getHealthFraction(now) >= 1.0f;
}

int32_t RepairTask::plan(int32_t from, int32_t)
{
    if (state == Done)
        return 1;
    SimBuildArm* arm = unit->getBuildArm();
    if (!arm || !targetEntity) {
        setResult(1);
        state = Done;
        return 1;
    }
    // Tested before the power check, so a paused task still ends when others have healed or
    // finished the target.
    if (isFinished(from)) {
        setResult(2);
        state = Done;
        return 1;
    }
    // Loss of power overrides whatever state the task was in. The Paused case later goes back to
    // Start, so reach and aim are checked again.
    if (!unit->isPowered())
        state = Paused;

    switch (state) {
    case Start: {
        const UnitSpec& spec = *unit->spec();
        const bool flier = fliesToWork(spec);
        if (!flier && isInReach()) {
            state = Aim;
            return 1;
        }
        if (spec.command_caps & kMoveCap) {
            // The goal lies 7 inside the reach that isInReach tests, so a builder that has arrived
            // is not put out of reach by a small shift. With a reach of 50 it heads for 43.
            std::unique_ptr<UnitTask> move =
                createMoveSubTask(this, target, reach() - 7.0f, kPi,
                                  flier ? nav::GoalBehavior::Circle : nav::GoalBehavior::Point, false, nullptr);
            if (move) {
                unit->addOrderStackTask(move.release());
                state = Approach;
                return 1;
            }
        }
        setResult(1);
        state = Done;
        return 1;
    }
    case Approach:
        // The move child has written its result here; only 2 counts as having arrived.
        if (childResult == 2) {
            state = Aim;
        } else {
            setResult(1);
            state = Done;
        }
        return 0;
    case Aim:
        if (arm->isTargetValid()) {
            if (arm->isAimedAtTarget()) {
                state = StartRepair;
                return 0;
            }
        } else {
            // The arm gets its target in one plan and is tested for aim in a later one, so aiming
            // takes more than one pass.
            unit->setBuildArmTarget(targetEntity->targetable()->getTarget());
        }
        return 1;
    case StartRepair: {
        const ResourcesMessage demand = arm->spec() ? arm->spec()->construction_demand : ResourcesMessage{};
        SimArmy* army = unit->army();
        if (assistBuild) {
            // A contribution left from before is unlinked first, so the target does not count this
            // builder twice.
            dropContribution();
            contribution = std::make_unique<BuildContribution>();
            contribution->node = std::make_unique<ArmyEconomy::Node>();
            contribution->node->startTime = from;
            contribution->node->demand = demand;
            // Without an army the node stays unlinked, though the contribution is still added to
            // the target.
            if (army)
                army->economy().link(*contribution->node);
            targetEntity->buildable()->addContribution(*contribution);
        } else {
            economyNode = std::make_unique<ArmyEconomy::Node>();
            economyNode->startTime = -1;
            economyNode->demand = demand;
            if (army)
                army->economy().link(*economyNode);
        }
        unit->setBuildArmTarget(targetEntity->targetable()->getTarget());
        state = Repairing;
        return 1;
    }
    case Repairing:
        if (isInReach())
            return 1;
        // The target or the builder has moved away. The demand is given up before the new
        // approach, so no metal is drawn while travelling.
        releaseRepair();
        state = Start;
        return 0;
    case Paused:
        if (unit->isPowered()) {
            state = Start;
            return 1;
        }
        unit->clearBuildArmTarget();
        unit->status &= ~SimUnit::kBusyBuilding;
        dropContribution();
        dropEconomyNode();
        return 1;
    default: ky::fatal("Unknown state reached in Repair Task - plan()");
    }
}

int32_t RepairTask::execute(int32_t from, int32_t to)
{
    if (state > Done)
        ky::fatal("Unknown state reached in Repair Task - execute()");
    if (state == Done) {
        releaseRepair();
        return -1;
    }
    // Only a plain repair changes health here; an assisted build advances through its
    // contribution.
    if (state == Repairing && !assistBuild && economyNode && targetEntity) {
        SimUnit* t = targetEntity->asUnit();
        const UnitSpec* spec = t ? t->spec() : nullptr;
        // Guards the division by the metal cost below.
        if (spec && spec->build_metal_cost > 0) {
            // The share of the cost paid this tick becomes the same share of max_health. For 100
            // ms at 10 metal per second, a cost of 200 and 1000 health: 0.1 * 10 / 200 * 1000 = 5
            // health.
            const float delta = float(to - from) * 0.001f * economyNode->effective.metal / spec->build_metal_cost *
                                spec->max_health;
            t->adjustHealth(world, delta, to);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// AreaRepairTask

bool AreaRepairTask::findNextRepairTarget(int32_t now)
{
    SimUnit* self = unit;
    const SimBuildArm* arm = unit->getBuildArm();
    auto acceptDamagedAlly = [self, arm, now](SimEntity* candidate) {
        SimUnit* u = candidate ? candidate->asUnit() : nullptr;
        if (!u || u == self)
            return false;
        // A unit the arm refuses would make a child that fails at once, and
        // being the nearest it would be picked again at every turn.
        if (!arm || !arm->canBuildTarget(u))
            return false;
        // Units of the same army pass directly; otherwise both need an army and the two must be
        // allied.
        if (u->army() != self->army()) {
            if (!u->army() || !self->army() || !self->army()->isAlliedWithOther(u->army()->index()))
                return false;
        }
        // Damage below a thousandth is ignored: 399.8 of 400 health is off by 0.0005 and is not
        // picked.
        return !u->isDead() && std::fabs(u->getHealthFraction(now) - 1.0f) >= 0.001f;
    };
    const ky::Vec3<float> from = self->getCurrentPosition();
    // Compares squared distances, which order the same way as distances and need no root. A tie
    // keeps the earlier choice.
    auto chooseNearer = [from](SimEntity* candidate, SimEntity* best) {
        const ky::Vec3<float> c = candidate->positionable()->getCurrentPosition() - from;
        const ky::Vec3<float> b = best->positionable()->getCurrentPosition() - from;
        return ky::dot(c, c) < ky::dot(b, b) ? candidate : best;
    };
    const TargetMessage next = pickNextTarget(unit, area, false, acceptDamagedAlly, chooseNearer, false);
    if (next == TargetMessage{})
        return false;
    current = next;
    return true;
}

// Choosing and pushing are separate passes. The child's result is not looked at: after it ends the
// area is searched afresh from the builder's new position.
int32_t AreaRepairTask::plan(int32_t from, int32_t)
{
    switch (state) {
    case Start:
    case NextTarget:
        if (!unit->getBuildArm()) {
            setResult(1);
            state = Done;
            return 0;
        }
        if (!findNextRepairTarget(from)) {
            setResult(2);
            state = Done;
            return 0;
        }
        state = Repair;
        return 1;
    case Repair:
        // The stack takes a raw pointer, so release hands the child over to it.
        if (std::unique_ptr<UnitTask> child = createRepairSubTask(this, current))
            unit->addOrderStackTask(child.release());
        state = NextTarget;
        return 1;
    case Done: return -1;
    default: ky::fatal("Unknown state reached in Area Repair Task - plan()");
    }
}
