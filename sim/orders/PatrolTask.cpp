/*
 * Runs a patrol as a state machine on the unit's order stack: plan() starts a walk, looks for
 * something to attack, repair or reclaim, and hands what it finds to a child task. The walk's
 * outcome comes back through onNavResult(), which moves the state to Waiting or Done between
 * plans, while a child's outcome is read from childResult when the patrol plans again. The
 * searches share one centre, which noteAnchor() and searchCentre() hold near the engagement
 * closest to the patrol point. Result 1 stands for failure and 2 for completion. The walk's helper
 * and the anchor kept on the unit must be let go when the patrol ends.
 */
#include "sim/orders/PatrolTask.h"

#include <cmath>

#include "trelproto/records/SimResumeState.h"

#include "ky/AABB.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/AreaPatrolTask.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/OrderSupport.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/ReclaimTask.h"
#include "sim/orders/RepairTask.h"
#include "sim/orders/TaskNavHelper.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/Capsule.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// The squared distance from p to the segment a-b.
float segmentDistanceSq(const ky::Vec3<float>& p, const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    const ky::Vec3<float> ab = b - a;
    const float len = ky::dot(ab, ab);
    // A segment of no length (a == b) gives t = 0, so the result is the distance to a. Otherwise t
    // is clamped to the segment's ends: with a = (0,0,0), b = (10,0,0) and p = (13,4,0), t is 130
    // / 100 = 1.3, clamped to 1, and the result is 3² + 4² = 25.
    float t = len > 0 ? ky::dot(p - a, ab) / len : 0.0f;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const ky::Vec3<float> d = p - (a + ab * t);
    return ky::dot(d, d);
}

}  // namespace

std::unique_ptr<UnitTask> createPatrolTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                           const TargetMessage& target, bool endAtArrival)
{
    switch (target.data.kind()) {
    case TargetType::Spot:
    case TargetType::Entity: {
        // The constructor is private and open to this friend function, which std::make_unique
        // could not use. It does not call initializeTask(), so that is done by hand below; without
        // it the capability flags stay false and the patrol would engage nothing.
        std::unique_ptr<PatrolTask> t(new PatrolTask(world, unit));
        t->order = order;
        t->target = target;
        t->endAtArrival = endAtArrival;
        t->initializeTask();
        return t;
    }
    case TargetType::Sphere:
    case TargetType::Rect:
        return std::make_unique<AreaPatrolTask>(world, order, unit, target);
    default:
        KY_LOG(Error) << "Invalid target type while creating patrol task";
        return nullptr;
    }
}

PatrolTask::PatrolTask(UnitTask* parent, const TargetMessage& target) : UnitTask(parent), target(target)
{
    initializeTask();
}

PatrolTask::~PatrolTask() { TaskNavHelper::orphan(navHelper); }

void PatrolTask::initializeTask()
{
    const UnitSpec& spec = *unit->spec();
    const SimBuildArm* arm = unit->getBuildArm();
    // Attacking needs just the command bit; repairing and reclaiming also need a build arm. The
    // flags are worked out here once and are not part of the resume record.
    canAttack = (spec.command_caps & (1u << 5)) != 0;
    canRepair = (spec.command_caps & (1u << 8)) != 0 && arm;
    canReclaim = (spec.command_caps & (1u << 7)) != 0 && arm;
    armAutoRepair = arm && arm->spec() && arm->spec()->auto_repair;
}

void PatrolTask::stopAgent()
{
    // The helper is let go before the agent stops: a "not arrived" result that still reached
    // onNavResult() would set the state to Done, although the callers want to engage or start
    // again.
    TaskNavHelper::orphan(navHelper);
    if (nav::Agent* a = unit->navAgent())
        a->stop(false);
}

void PatrolTask::clearAnchor()
{
    unit->engagementAnchor = ky::Vec3<float>{};
    unit->engagementAnchorActive = false;
}

void PatrolTask::stop()
{
    // Moving is the one state with a walk under way: an engagement has already stopped it, and
    // onNavResult() has ended it before Waiting.
    if (state == Moving)
        stopAgent();
    clearAnchor();
    state = Done;
}

bool PatrolTask::nextOrderQueued() const
{
    // The front order is the one being carried out, so another one follows only if slot 1 exists
    // and is filled.
    OrderHandler* h = unit->orderHandler.get();
    return h && h->orders.size() >= 2 && h->orders[1];
}

void PatrolTask::onNavResult(bool arrived)
{
    // Waiting is left to a patrol that arrived, has no order queued behind it and is not meant to
    // end on arrival. A failed walk ends the patrol too.
    if (!arrived || nextOrderQueued() || endAtArrival) {
        nextPlanTime = 0;
        state = Done;
    } else {
        state = Waiting;
    }
    // The walk is over, so its helper goes; the null keeps the destructor and stopAgent() from
    // touching the deleted object.
    delete navHelper;
    navHelper = nullptr;
}

void PatrolTask::noteAnchor()
{
    const ky::Vec3<float> p = unit->getCurrentPosition();
    const ky::Vec3<float> d = p - target.position;
    const float dist = ky::dot(d, d);
    // The anchor only ever moves closer to the patrol point. The distance starts at infinity, so
    // the first engagement sets it, say 50 away (2500); one at 30 (900) replaces it, and a later
    // one at 40 (1600) changes nothing.
    if (anchorDistanceSq > dist) {
        anchorDistanceSq = dist;
        unit->engagementAnchor = p;
        unit->engagementAnchorActive = true;
    }
}

ky::Vec3<float> PatrolTask::searchCentre()
{
    const ky::Vec3<float> p = unit->getCurrentPosition();
    const ky::Vec3<float> d = p - target.position;
    // A unit drawn farther from the point than its anchor searches around the anchor, so a chain
    // of targets cannot lead it away step by step. With the anchor 30 away (900), a unit at 40
    // (1600) searches from the anchor and one at 20 (400) from where it stands.
    if (unit->engagementAnchorActive && ky::dot(d, d) > anchorDistanceSq)
        return unit->engagementAnchor;
    return p;
}

SimUnit* PatrolTask::findAttackTarget()
{
    if (!canAttack || !unit->planet() || !unit->planet()->physics() || !unit->army())
        return nullptr;
    const UnitSpec& spec = *unit->spec();
    // The capsule is placed at the search centre, which may be the anchor and not the unit's own
    // position.
    const UnitCapsule c = unit->getWeaponCapsule(searchCentre());
    const float limit = c.radius * c.radius;
    const uint32_t army = unit->army()->index();
    SimUnit* best = nullptr;
    float bestDist = std::numeric_limits<float>::infinity();
    ky::Capsule capsule{c.a, c.b, c.radius};
    unit->planet()->physics()->tree().queryCapsule(
        capsule,
        [&](DynamicObj* body) {
            auto* e = static_cast<SimEntity*>(body->owner());
            SimUnit* u = e ? e->asUnit() : nullptr;
            if (!u || u == unit || !u->targetable() || u->isDead() || !u->army())
                return true;
            if (!unit->army()->isHostileTo(u->army()->index()))
                return true;
            if ((body->worldLayer & spec.guard_layer) == 0)
                return true;
            const uint32_t code = observabilityCode(u, army);
            // Level 4 (in sight) or the radar bit is enough. Codes 4 and 12 pass, and so does 9, a
            // ghost on radar; 2 (ghost) and 5 (forgotten) do not.
            if ((code & 7u) != 4 && (code & 8u) == 0)
                return true;
            const float d = segmentDistanceSq(u->getCurrentPosition(), c.a, c.b);
            // The query's hits are measured again by position against the capsule's radius. Of
            // equally near units the last one visited wins.
            if (d <= limit && d <= bestDist) {
                bestDist = d;
                best = u;
            }
            return true;
        },
        uint32_t(spec.guard_layer));
    return best;
}

float PatrolTask::armReach() const
{
    const SimBuildArm* arm = unit->getBuildArm();
    if (!arm || !arm->spec())
        return 0;
    const float guard = unit->spec()->guard_radius;
    return guard > 0 ? arm->spec()->max_range + guard : arm->spec()->max_range;
}

namespace {

// The nearest candidate within `reach` of a centre; of equal distances the
// one considered last is kept.
struct NearestInReach {
    NearestInReach(const ky::Vec3<float>& centre, float reach) : centre(centre), reach(reach) {}

    ky::AABB box() const
    {
        const ky::Vec3<float> r{reach, reach, reach};
        return ky::AABB{centre - r, centre + r};
    }
    void consider(SimEntity* candidate, const ky::Vec3<float>& at)
    {
        const ky::Vec3<float> d = at - centre;
        const float dist = ky::dot(d, d);
        // The box reaches beyond the sphere at its corners, so the distance is tested again. With
        // reach 10, an offset of (9,9,0) lies in the box but gives 162 > 100 and is refused.
        if (dist <= reach * reach && dist <= bestDist) {
            bestDist = dist;
            best = candidate;
        }
    }

    const ky::Vec3<float> centre;
    const float reach;
    SimEntity* best = nullptr;
    float bestDist = std::numeric_limits<float>::infinity();
};

}  // namespace

SimEntity* PatrolTask::findRepairTarget(int32_t now)
{
    SimPlanet* planet = unit->planet();
    const SimBuildArm* arm = unit->getBuildArm();
    if (!canRepair || !planet || !planet->physics() || !arm || !arm->spec() || !unit->army())
        return nullptr;
    NearestInReach nearest(searchCentre(), armReach());
    const ky::AABB box = nearest.box();
    planet->physics()->tree().queryBox(
        box,
        [&](DynamicObj* body) {
            auto* e = static_cast<SimEntity*>(body->owner());
            if (!e)
                return true;
            if (SimUnit* u = e->asUnit()) {
                // A unit marked kReclaimedByOwnArmy is being taken apart by a ReclaimTask of its
                // own army; repairing it would work against that.
                if (u == unit || u->isDead() || (u->status & SimUnit::kReclaimedByOwnArmy) != 0 ||
                    u->army() != unit->army() || u->planet() != planet)
                    return true;
                // A factory that itself needs repair is the candidate; its product is considered
                // only once the factory is whole and fully built.
                if (u->getHealthFraction(now) < 1.0f || !u->isFullyBuilt()) {
                    nearest.consider(u, u->getCurrentPosition());
                } else if (u->spec()->unit_types.contains(UnitType::Factory)) {
                    // A factory at work: its product.
                    const SimBuildArm* factoryArm = u->getBuildArm();
                    const TargetMessage t = factoryArm ? factoryArm->target() : TargetMessage{};
                    if (t.data.kind() == TargetType::Entity) {
                        SimEntity* product = world->getEntity(t.data.entityId());
                        // The product is ranked by the factory's position, not its own.
                        if (product && product->targetable() && product->buildable())
                            nearest.consider(product, u->getCurrentPosition());
                    }
                }
            } else if (SimProjectile* p = e->asProjectile()) {
                // A completion time of -1 counts as unfinished, as does one still ahead of now.
                const int32_t done = p->completionTime();
                if (p->army() == unit->army() && p->planet() == planet && (done == -1 || done > now))
                    nearest.consider(p, p->getCurrentPosition());
            }
            return true;
        },
        uint32_t(arm->spec()->assist_layers));
    return nearest.best;
}

SimEntity* PatrolTask::findReclaimTarget(int32_t)
{
    SimPlanet* planet = unit->planet();
    const SimBuildArm* arm = unit->getBuildArm();
    if (!canReclaim || !planet || !planet->physics() || !arm || !arm->spec() || !unit->army())
        return nullptr;
    bool features = true;
    const ArmyEconomy& economy = unit->army()->economy();
    if (economy.efficiency.metal >= 1.0f && economy.stored.metal == economy.capacity.metal) {
        // Nothing to store the metal in.
        if (!armAutoRepair)
            return nullptr;
        features = false;
    }
    NearestInReach nearest(searchCentre(), armReach());
    const ky::AABB box = nearest.box();
    planet->physics()->tree().queryBox(
        box,
        [&](DynamicObj* body) {
            auto* e = static_cast<SimEntity*>(body->owner());
            SimUnit* u = e ? e->asUnit() : nullptr;
            // Wrecks are units that are dead but not yet destroyed.
            if (u && u->reclaimable() && u->targetable() && u->isDead() && !u->isDestroyed() && u->planet() == planet)
                nearest.consider(u, u->getCurrentPosition());
            return true;
        },
        uint32_t(arm->spec()->reclaim_layers));
    // Features live in a tree of their own. Both queries feed the same `nearest`, so the closest
    // of wrecks and features wins.
    if (features) {
        planet->featureTree.queryBox(
            box,
            [&](SimFeature* f) {
                if (f->reclaimable() && f->targetable() && f->planet() == planet)
                    nearest.consider(f, f->getCurrentPosition());
                return true;
            },
            1u);
    }
    return nearest.best;
}

bool PatrolTask::engageNearby(int32_t now)
{
    // Attack comes before repair, and repair before reclaim; a later search runs only when the
    // earlier ones found nothing. The empty stop condition given to a reclaim child means it is
    // never cut short that way.
    std::unique_ptr<UnitTask> child;
    if (SimUnit* enemy = findAttackTarget()) {
        child = createAttackSubTask(this, enemy->getTarget());
    } else if (SimEntity* hurt = findRepairTarget(now)) {
        child = createRepairSubTask(this, hurt->targetable()->getTarget());
    } else if (SimEntity* wreck = findReclaimTarget(now)) {
        child = createReclaimSubTask(this, wreck->targetable()->getTarget(), {});
    }
    if (!child)
        return false;
    // The unit's order stack takes over the child, so the pointer is released here.
    unit->addOrderStackTask(child.release());
    return true;
}

void PatrolTask::prefetchPlan(int stage) const
{
    // A patrol that waits at its end, or moves, reads its unit's agent,
    // planet and handler, the handler's queue (is another order next?) and
    // the order's target.
    switch (stage) {
    case 0:
        unit->prefetchOrderReads();
        if (order)
            __builtin_prefetch(&order->target);
        break;
    case 1: unit->prefetchOrderReadsLinked(); break;
    default: unit->prefetchOrderQueue(); break;
    }
}

int32_t PatrolTask::plan(int32_t from, int32_t)
{
    // The target position belongs to one planet, so a unit that has left it, or has no agent to
    // walk with, fails the patrol.
    if (!unit->navAgent() || !unit->planet() || unitPlanetId(unit) != target.planetId) {
        setResult(1);
        state = Done;
        clearAnchor();
        return -1;
    }
    switch (state) {
    case Start: {
        navHelper = new TaskNavHelper(this);
        if (unit->navAgent()->moveTo(target.position, navHelper, -1, kPi, nav::GoalBehavior::Point, true, false,
                                     false, -1)) {
            state = Moving;
        } else {
            TaskNavHelper::orphan(navHelper);
            setResult(1);
            state = Done;
        }
        return 1;
    }
    case Moving: {
        if (order) {
            const ky::Vec3<float> p = order->target.position;
            // The order's target can change during the walk. Any difference in position drops the
            // current walk and goes back to Start, which plans a new one. A child patrol has no
            // order and keeps its own target.
            if (!(p.x == target.position.x && p.y == target.position.y && p.z == target.position.z)) {
                stopAgent();
                target = order->target;
                state = Start;
                return 0;
            }
        }
        // The anchor is noted only once a child exists, at the place where the engagement began.
        // The patrol's own walk is then stopped, so that it does not compete with the child's
        // movement.
        if (engageNearby(from)) {
            noteAnchor();
            stopAgent();
            unit->status |= SimUnit::kEngagementAnchorActive;
            state = Engaged;
            return 0;
        }
        return 10;
    }
    case Engaged:
        // After a completed child the patrol looks for the next target on the spot and stays
        // Engaged. After a failed one, or with nothing left to do, it walks to the point again,
        // even if it had been waiting there.
        if (childResult == 2 && engageNearby(from)) {
            noteAnchor();
            unit->status |= SimUnit::kEngagementAnchorActive;
            return 1;
        }
        state = Start;
        return 0;
    case Waiting:
        if (nextOrderQueued()) {
            setResult(2);
            state = Done;
            return 0;
        }
        // No walk needs stopping here, unlike in Moving: onNavResult() has already removed the
        // helper.
        if (engageNearby(from)) {
            noteAnchor();
            unit->status |= SimUnit::kEngagementAnchorActive;
            state = Engaged;
            return 0;
        }
        return 1;
    // onNavResult() can set Done without touching the anchor, so it is cleared here before the
    // task ends; otherwise it would go on limiting the unit's later moves.
    case Done: clearAnchor(); return -1;
    default: ky::fatal("Unknown state reached in Patrol Task - plan()");
    }
}

void PatrolTask::writeResume(TaskResume& r) const
{
    UnitTask::writeResume(r);
    // takeResume() reads these lists by position, so the two must change together.
    r.ints = {state, navReport(unit->navAgent(), navHelper)};
    r.floats = {anchorDistanceSq};
    r.targets = {target};
}

bool PatrolTask::takeResume(const TaskResume& r)
{
    // The anchor's distance is infinite while the patrol has none.
    if (r.ints.size() != 2 || r.floats.size() != 1 || r.targets.size() != 1 || r.ints[0] < Start ||
        r.ints[0] > Done || r.ints[1] < 0 || r.ints[1] > 3 || std::isnan(r.floats[0]))
        return false;
    // The record has been checked in full by now, so a refused one leaves the task untouched.
    // Infinity is accepted as "no anchor yet", but NaN is not: every comparison with it is false,
    // and noteAnchor() would never set an anchor again.
    UnitTask::takeResume(r);
    state = r.ints[0];
    anchorDistanceSq = r.floats[0];
    target = r.targets[0];
    navHelper = takeNavReport(unit->navAgent(), this, r.ints[1], *world->updateQueue);
    return true;
}
