#include "sim/orders/ReclaimTask.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "history/EntityHistory.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/Damageable.h"
#include "sim/components/Positionable.h"
#include "sim/components/Targetable.h"
#include "sim/features/SimFeature.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/SimOrder.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/SimUnit.h"
#include "sim/units/SimUnitAreaTargets.h"
#include "sim/world/Reclaimable.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kSqrt2 = 1.41421356237309505f;
// Metal: a value this close to used up is taken whole.
constexpr float kReclaimCrumb = 1e-3f;
// Of the weighted health fraction: a last take's damage beyond what is left.
constexpr float kLastTakeMargin = 1e-3f;

bool isAir(const SimUnit* unit) { return unit->spec()->unit_types.contains(UnitType::Air); }

// Raises the entity's reclaimer count; the first reclaimer sets its flag.
void addReclaimer(Reclaimable& r, int32_t time)
{
    if (r.reclaimerCount++ == 0)
        r.beingReclaimed.set(time);
}

// Lowers the count; the last reclaimer clears the flag when `writeFlag` is
// set (a retired history takes no more keys).
void removeReclaimer(Reclaimable& r, int32_t time, bool writeFlag)
{
    if (r.reclaimerCount > 0 && --r.reclaimerCount == 0 && writeFlag)
        r.beingReclaimed.clear(time);
}

std::unique_ptr<UnitTask> invalidTarget()
{
    KY_LOG(Error) << "Invalid target type while creating reclaim task";
    return nullptr;
}

}  // namespace

void setReclaimNodeRates(ArmyEconomy::Node& node, float energyPerSecond, float metalPerSecond,
                         const Reclaimable& target, int32_t time, float tickSeconds)
{
    float scale = 1.0f;
    if (metalPerSecond > 0 && tickSeconds > 0) {
        const float left = std::max(target.remaining.curve->sample(time), 0.0f);
        const float share = left / float(std::max(target.reclaimerCount, 1));
        scale = std::clamp(share / (metalPerSecond * tickSeconds), 0.0f, 1.0f);
    }
    node.demand = ResourcesMessage{energyPerSecond * scale, 0};
    node.production = ResourcesMessage{0, metalPerSecond * scale};
}

void takeReclaim(SimWorld* world, Reclaimable& target, Damageable* damageable, int32_t army, int32_t from,
                 int32_t to, float metalPerSecond)
{
    const float amount = float(to - from) * 0.001f * metalPerSecond;
    const float remaining = target.remaining.curve->sample(to);
    const bool last = remaining - amount < kReclaimCrumb;
    if (!damageable || damageable->isDestroyed()) {
        if (!target.fullyReclaimed)
            target.reclaim(last ? remaining : amount, to);
        return;
    }
    const float total = target.total.curve->sample(to);
    if (!(total > 0))
        return;  // nothing to gain: the next plan completes the task
    // The fraction of the whole value taken this tick; the target loses the
    // same fraction of its health down to the destruction threshold. A last
    // take goes a little beyond, so that rounding leaves no sliver standing.
    const float weighted = damageable->getWeightedHealthFraction(to);
    const float f = last ? weighted + kLastTakeMargin : amount / total;
    if (!(f > 0))
        return;
    const float m = damageable->maxHealth.curve->sample(to);
    const float damage = (m * damageable->wreckageHealthFrac + m) * f;
    if (army >= 0) {
        damageable->lastDamageArmy = army;
        damageable->lastDamageTime = to;
    }
    damageable->adjustHealth(world, -damage, to);
    // Health changes are applied after every reclaimer's take: a second
    // reclaimer of this tick goes on from the value the first one left.
    const float left = last ? 0.0f : std::min(total * (weighted - f), remaining - amount);
    target.remaining.curve->appendImpulse(target.remaining.history, target.remaining.mask, to, std::max(left, 0.0f));
}

// --- factories ----------------------------------------------------------------

std::unique_ptr<UnitTask> createReclaimTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                            const TargetMessage& target)
{
    switch (target.data.kind()) {
    case TargetType::Spot:
    case TargetType::Entity: {
        // The target is resolved by the first plan.
        std::unique_ptr<ReclaimTask> t(new ReclaimTask(world, unit));
        t->order = order;
        t->target = target;
        return t;
    }
    case TargetType::Sphere:
    case TargetType::Rect: {
        std::unique_ptr<AreaReclaimTask> t(new AreaReclaimTask(world, unit));
        t->order = order;
        t->area = target;
        return t;
    }
    default: return invalidTarget();
    }
}

std::unique_ptr<UnitTask> createReclaimSubTask(UnitTask* parent, const TargetMessage& target,
                                               ReclaimStopCondition stopCondition)
{
    switch (target.data.kind()) {
    case TargetType::Spot:
    case TargetType::Entity: {
        std::unique_ptr<ReclaimTask> t(new ReclaimTask(parent));
        t->target = target;
        t->stopCondition = std::move(stopCondition);
        return t;
    }
    case TargetType::Sphere:
    case TargetType::Rect: {
        std::unique_ptr<AreaReclaimTask> t(new AreaReclaimTask(parent));
        t->area = target;
        t->stopCondition = std::move(stopCondition);
        return t;
    }
    default: return invalidTarget();
    }
}

// --- ReclaimTask ----------------------------------------------------------------

ReclaimTask::~ReclaimTask()
{
    // Deleted without a stop (the stacks of a unit that goes away): the
    // count still goes back, so that the target does not stay marked.
    const bool attached = targetEntity && targetEntity->world();
    releaseReclaim(attached ? world->now() : 0);
}

SimUnit* ReclaimTask::ownArmyTarget() const
{
    SimUnit* u = targetEntity ? targetEntity->asUnit() : nullptr;
    return u && u->army() && u->army() == unit->army() ? u : nullptr;
}

void ReclaimTask::clearOwnReclaimMark()
{
    if (SimUnit* own = ownArmyTarget())
        own->status &= ~SimUnit::kReclaimedByOwnArmy;
}

void ReclaimTask::releaseReclaim(int32_t time)
{
    if (!economyNode)
        return;
    // A target that left the game or its world takes no more keys.
    if (reclaimable && targetEntity)
        removeReclaimer(*reclaimable, time, targetEntity->world() && targetEntity->history()->retireTime() == -1);
    economyNode.reset();  // unlinks itself
}

void ReclaimTask::forgetTarget(int32_t now)
{
    if (economyNode) {
        clearOwnReclaimMark();
        releaseReclaim(now);
        unit->clearBuildArmTarget();
    }
    targetEntity = nullptr;
    reclaimable = nullptr;
    damageable = nullptr;
    targetable = nullptr;
}

void ReclaimTask::refreshTarget(int32_t now)
{
    SimEntity* e = nullptr;
    if (target.data.kind() == TargetType::Entity && target.data.entityId() != SimUnit::kNoEntity)
        e = world->getEntity(target.data.entityId());
    // An entity that has left the game stays findable while this task holds
    // it; it is gone all the same.
    bool accepted = e && e != unit && e->history()->retireTime() == -1;
    if (accepted) {
        // Living units of allied armies are not taken apart; their wrecks may be.
        SimUnit* u = e->asUnit();
        if (u && !u->isDead() && u->army() && unit->army() && unit->army()->isAlliedWithOther(u->army()->index()))
            accepted = false;
    }
    if (!accepted) {
        forgetTarget(now);
        return;
    }
    if (targetEntity.get() != e)
        forgetTarget(now);
    targetEntity = e;
    Reclaimable* r = e->reclaimable();
    // A feature whose spec is applied again gets a new Reclaimable; a count
    // held on the old one moves over (the old one is gone).
    if (economyNode && r && r != reclaimable)
        addReclaimer(*r, now);
    reclaimable = r;
    damageable = e->damageable();
    targetable = e->targetable();
    const SimBuildArm* arm = unit->getBuildArm();
    const ky::Vec3<float> bounds = unit->spec()->mesh_bounds;
    const float ownRadius = std::max(bounds.x, bounds.y) * 0.5f * kSqrt2;
    reach = (arm && arm->spec() ? arm->spec()->max_range : 0.0f) + ownRadius - 1.0f;
}

bool ReclaimTask::isInReach(const ky::Vec3<float>& position)
{
    nav::Agent* agent = unit->navAgent();
    if (!agent)
        return false;
    SimUnit* u = targetEntity ? targetEntity->asUnit() : nullptr;
    if (u && u->dynamicObj())
        return agent->isTargetInRange(*u->dynamicObj(), reach, kPi);
    return agent->body().isInRangeAndArc(position, reach, kPi);
}

void ReclaimTask::stop()
{
    clearOwnReclaimMark();
    releaseReclaim(world->now());
    unit->clearBuildArmTarget();
    state = Done;
}

int32_t ReclaimTask::plan(int32_t from, int32_t to)
{
    const int32_t now = from;
    refreshTarget(now);

    SimBuildArm* arm = unit->getBuildArm();
    if (!arm || !arm->spec()) {
        KY_LOG(Error) << "Unable to reclaim. No buildArm!";
        setResult(1);
        state = Done;
    } else if (!targetEntity || !reclaimable || !targetable || !targetEntity->positionable() ||
               reclaimable->fullyReclaimed || (damageable && damageable->isDestroyed()) ||
               !(reclaimable->total.curve->sample(now) > 0)) {
        // Gone, used up, destroyed, refused, or holding nothing to gain.
        setResult(2);
        state = Done;
    } else if (!arm->canReclaimTarget(targetEntity.get())) {
        setResult(1);
        state = Done;
    }
    if (!unit->isPowered())
        state = Paused;
    if (stopCondition && stopCondition())
        state = Done;

    switch (state) {
    case Start: {
        const UnitSpec& spec = *unit->spec();
        const bool air = isAir(unit);
        if (!air && isInReach(targetEntity->positionable()->getCurrentPosition())) {
            state = Aim;
            return 0;
        }
        if (spec.command_caps & 1u) {
            auto destroyed = [](const ky::Ref<SimEntity>& t, int32_t) {
                Damageable* d = t ? t->damageable() : nullptr;
                return d && d->isDestroyed();
            };
            std::unique_ptr<UnitTask> move =
                createMoveSubTask(this, target, reach, kPi, air ? nav::GoalBehavior::Circle : nav::GoalBehavior::Point,
                                  false, destroyed);
            if (move) {
                unit->addOrderStackTask(move.release());
                state = Approach;
                return 0;
            }
        }
        setResult(1);
        state = Done;
        return 0;
    }
    case Approach:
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
                state = StartReclaim;
                return 0;
            }
            return 1;
        }
        unit->setBuildArmTarget(targetable->getTarget());
        return 1;
    case StartReclaim: {
        releaseReclaim(now);
        addReclaimer(*reclaimable, now);
        economyNode = std::make_unique<ArmyEconomy::Node>();
        economyNode->startTime = -1;
        // Energy in, metal out.
        setNodeRates(now, float(to - from) * 0.001f);
        if (SimArmy* army = unit->army())
            army->economy().link(*economyNode);
        unit->setBuildArmTarget(targetable->getTarget());
        if (SimUnit* own = ownArmyTarget())
            own->status |= SimUnit::kReclaimedByOwnArmy;
        state = Reclaiming;
        return 1;
    }
    case Reclaiming:
        if (isInReach(targetEntity->positionable()->getCurrentPosition())) {
            // Set before the economy pays, alike for every reclaimer of the target.
            setNodeRates(now, float(to - from) * 0.001f);
            return 1;
        }
        releaseReclaim(now);
        unit->clearBuildArmTarget();
        state = Start;
        return 0;
    case Paused:
        if (unit->isPowered()) {
            state = Start;
        } else if (economyNode) {
            clearOwnReclaimMark();
            releaseReclaim(now);
            unit->clearBuildArmTarget();
        }
        return 1;
    case Done:
        clearOwnReclaimMark();
        // Let go before the economy settles: a finished reclaim is paid for
        // no further tick (and a failed task leaves the stack without its execute).
        releaseReclaim(now);
        if (*result == 1)
            unit->clearBuildArmTarget();
        return 1;
    default: ky::fatal("Unknown state reached in Reclaim Task - plan()");
    }
}

void ReclaimTask::executeReclaim(int32_t from, int32_t to)
{
    if (!economyNode || !reclaimable)
        return;
    // Metal per second: what the economy paid the node in this tick.
    const float rate = economyNode->hasActiveFlow() ? economyNode->effective.metal : economyNode->production.metal;
    SimArmy* army = unit->army();
    takeReclaim(world, *reclaimable, damageable, army ? int32_t(army->index()) : -1, from, to, rate);
}

void ReclaimTask::setNodeRates(int32_t time, float tickSeconds)
{
    const SimBuildArm* arm = unit->getBuildArm();
    if (!economyNode || !reclaimable || !arm || !arm->spec())
        return;
    const ResourcesMessage& demand = arm->spec()->construction_demand;
    setReclaimNodeRates(*economyNode, demand.energy, demand.metal, *reclaimable, time, tickSeconds);
}

int32_t ReclaimTask::execute(int32_t from, int32_t to)
{
    switch (state) {
    case Reclaiming: executeReclaim(from, to); return 1;
    case Done:
        releaseReclaim(from);
        unit->clearBuildArmTarget();
        return -1;
    default:
        if (state > Done)
            ky::fatal("Unknown state reached in Reclaim Task - execute()");
        return 1;
    }
}

// --- AreaReclaimTask --------------------------------------------------------------

bool AreaReclaimTask::acceptReclaimable(SimEntity* entity) const
{
    if (!entity || entity == unit)
        return false;
    Reclaimable* r = entity->reclaimable();
    if (!r || r->fullyReclaimed || !(r->total.curve->sample(world->now()) > 0))
        return false;
    if (SimUnit* u = entity->asUnit()) {
        if (u->isDestroyed())
            return false;
        if (!u->isDead() && !(u->army() && unit->army() && unit->army()->isHostileTo(u->army()->index())))
            return false;
    } else if (entity->asFeature()) {
        const Damageable* d = entity->damageable();
        if (d && d->isDead())
            return false;
    } else {
        return false;
    }
    const SimBuildArm* arm = unit->getBuildArm();
    return arm && arm->spec() && arm->canReclaimTarget(entity);
}

bool AreaReclaimTask::findNextReclaimTarget()
{
    const ky::Vec3<float> from = unit->getCurrentPosition();
    auto distanceSq = [&](SimEntity* e) {
        const ky::Vec3<float> d = e->positionable()->getCurrentPosition() - from;
        return ky::dot(d, d);
    };
    const AreaFilter filter = [this](SimEntity* e) {
        return e->positionable() && !finished.count(e->id()) && acceptReclaimable(e);
    };
    const AreaChooser nearer = [&](SimEntity* candidate, SimEntity* best) {
        return distanceSq(candidate) < distanceSq(best) ? candidate : best;
    };
    TargetMessage next = pickNextTarget(unit, area, true, filter, nearer, false);
    if (next == TargetMessage{})
        return false;
    current = next;
    return true;
}

int32_t AreaReclaimTask::plan(int32_t, int32_t)
{
    if (stopCondition && stopCondition())
        state = Done;
    switch (state) {
    case NextTarget:
        if (current.data.kind() == TargetType::Entity)
            finished.insert(current.data.entityId());
        [[fallthrough]];
    case Start:
        if (findNextReclaimTarget()) {
            state = Reclaim;
            return 1;
        }
        setResult(2);
        state = Done;
        return 0;
    case Reclaim: {
        ReclaimStopCondition copy = stopCondition;
        std::unique_ptr<UnitTask> child = createReclaimSubTask(this, current, std::move(copy));
        if (child)
            unit->addOrderStackTask(child.release());
        state = NextTarget;
        return 1;
    }
    case Done: return -1;
    default: ky::fatal("Unknown state reached in Area Reclaim Task - plan()");
    }
}
