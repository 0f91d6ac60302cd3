/*
 * Implements two background tasks that decide in plan and act in execute. The builder task
 * searches the physics tree for a unit to repair or a wreck to reclaim, stores the choice as a
 * mode and an id, and lets execute aim the arm, link an economy node and apply the metal that
 * flows through it. Mode, current unit, node and the wreck's reclaimer count change together under
 * the task's lock, and new work starts after the old is released. The maneuver task runs an idle,
 * chase and return cycle around an anchor point, and can be saved and restored.
 */
#include "sim/orders/AutoBuilderTasks.h"

#include "trelproto/records/SimResumeState.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ky/AABB.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/OrderSupport.h"
#include "sim/orders/ReclaimTask.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/TaskStack.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr uint32_t kNone = 0xFFFFFFFFu;

float distanceSq(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    const ky::Vec3<float> d = a - b;
    return ky::dot(d, d);
}

// The squared half diagonal of a unit's footprint.
float halfDiagonalSq(const UnitSpec& spec)
{
    const float e = std::max(spec.mesh_bounds.x, spec.mesh_bounds.y) * 0.5f;
    // For mesh bounds of 6 by 4, e is 3 and the result 9 + 9 = 18.
    return 2.0f * e * e;
}

bool isEntityTarget(const TargetMessage& t, uint32_t id)
{
    return t.data.kind() == TargetType::Entity && t.data.entityId() == id;
}

}  // namespace

void replaceEconomyNode(std::unique_ptr<ArmyEconomy::Node>& slot, std::unique_ptr<ArmyEconomy::Node> node)
{
    slot = std::move(node);
}

// ---------------------------------------------------------------------------
// AutoRepairOrReclaimParallelTask

AutoRepairOrReclaimParallelTask::AutoRepairOrReclaimParallelTask(SimWorld* world, SimUnit* unit, SimBuildArm* arm,
                                                                 float ownRadius2)
    : UnitTask(world, unit), buildArm(arm), ownRadius2(ownRadius2)
{
}

AutoRepairOrReclaimParallelTask::~AutoRepairOrReclaimParallelTask()
{
    // Work still held here means the unit is leaving with the world (death
    // and tool reloads release it first): the arm may be gone and histories
    // are not written any more, but the count is ours to give back.
    if (current && mode == Reclaiming && current->reclaimerCount > 0)
        --current->reclaimerCount;
    current = nullptr;
    node.reset();
    // The unit's pointer is cleared only while it still names this task, so a task that has since
    // taken the slot stays registered.
    if (unit->autoRepairTask == this)
        unit->autoRepairTask = nullptr;
}

// Needs current to be set, so callers run it before they clear current. Several arms can share one
// wreck: going from 2 to 1 leaves its beingReclaimed history alone, and going from 1 to 0 clears
// it.
void AutoRepairOrReclaimParallelTask::giveBackReclaim(int32_t time)
{
    Reclaimable& r = *current;
    if (--r.reclaimerCount > 0)
        return;
    r.reclaimerCount = 0;
    // A retired unit's history is frozen.
    if (!current->isRetired())
        r.beingReclaimed.clear(time);
}

void AutoRepairOrReclaimParallelTask::forgetArm(int32_t time)
{
    std::lock_guard<std::mutex> hold(lock);
    // The release comes before the pointer is dropped, because it still needs the arm to clear its
    // target.
    releaseLocked(time);
    buildArm = nullptr;
}

bool AutoRepairOrReclaimParallelTask::armStillMounted() const
{
    // The pointers are compared before the arm is dereferenced, so an arm the unit has replaced is
    // not touched here. A true result also guarantees a spec, which findWork and the start methods
    // read without a check.
    return buildArm && unit->getBuildArm() == buildArm && buildArm->spec();
}

void AutoRepairOrReclaimParallelTask::suspend(int32_t time) { releaseWork(time); }

void AutoRepairOrReclaimParallelTask::releaseWork(int32_t time)
{
    std::lock_guard<std::mutex> hold(lock);
    releaseLocked(time);
}

// The caller must hold the lock, which is not recursive; that is why execute and the start methods
// come here and not to releaseWork.
void AutoRepairOrReclaimParallelTask::releaseLocked(int32_t time)
{
    // The planned choice is dropped even when there is no current work, so a later execute cannot
    // start something chosen before the release.
    wantedMode = Idle;
    wantedId = kNone;
    if (!current)
        return;
    if (mode == Reclaiming)
        giveBackReclaim(time);
    // The arm's target is reset only if it is still our unit; a target set by someone else in the
    // meantime is kept.
    if (armStillMounted() && isEntityTarget(buildArm->target(), current->id()))
        buildArm->setTarget(TargetMessage{});
    mode = Idle;
    current = nullptr;
    node.reset();
}

void AutoRepairOrReclaimParallelTask::linkNode(const ResourcesMessage& demand, const ResourcesMessage& production)
{
    // The economy links the node itself, so it is put on the heap: its address stays the same when
    // ownership moves into the slot. Without an army it is stored unlinked.
    auto n = std::make_unique<ArmyEconomy::Node>();
    n->startTime = -1;
    n->demand = demand;
    n->production = production;
    if (unit->army())
        unit->army()->economy().link(*n);
    replaceEconomyNode(node, std::move(n));
}

void AutoRepairOrReclaimParallelTask::startRepair(SimUnit* target, int32_t time)
{
    // Work that goes on keeps its node and the arm's target; relinking each tick would replace the
    // node the economy is settling.
    if (target == current.get() && mode == Repairing)
        return;
    // Switching from a reclaim gives its reclaimer count back first.
    releaseLocked(time);
    // Set after the release, which resets the mode to Idle and current to null.
    mode = Repairing;
    current = target;
    buildArm->setTarget(target->getTarget());
    const ResourcesMessage& d = buildArm->spec()->construction_demand;
    linkNode(ResourcesMessage{d.energy, d.metal}, ResourcesMessage{});
}

void AutoRepairOrReclaimParallelTask::startReclaim(SimUnit* target, int32_t time)
{
    if (target == current.get() && mode == Reclaiming)
        return;
    releaseLocked(time);
    mode = Reclaiming;
    current = target;
    Reclaimable& r = *target;
    // The first reclaimer, taking the count from 0 to 1, opens the history; later ones just raise
    // the count. giveBackReclaim is the counterpart.
    if (r.reclaimerCount++ == 0)
        r.beingReclaimed.set(time);
    buildArm->setTarget(target->getTarget());
    // Energy in, metal out: a converter.
    const ResourcesMessage& d = buildArm->spec()->construction_demand;
    linkNode(ResourcesMessage{d.energy, 0}, ResourcesMessage{0, d.metal});
}

AutoRepairOrReclaimParallelTask::Mode AutoRepairOrReclaimParallelTask::findWork(int32_t now, SimUnit*& target) const
{
    target = nullptr;
    SimPlanet* planet = unit->planet();
    if (!planet || !planet->physics() || !armStillMounted())
        return Idle;
    const ToolSpec& arm = *buildArm->spec();
    const ky::Vec3<float> at = unit->getCurrentPosition();
    // The box is a coarse filter and the score tests below decide. It reaches past max_range
    // because the repair score credits the sizes of both units, so a centre beyond max_range can
    // still qualify.
    const float half = arm.max_range + 25.0f;
    const ky::AABB box{at - ky::Vec3<float>{half, half, half}, at + ky::Vec3<float>{half, half, half}};
    const float rangeSq = arm.max_range * arm.max_range;
    const ky::SwizzleTree<DynamicObj>& tree = planet->physics()->tree();

    if (arm.auto_repair) {
        SimUnit* best = nullptr;
        float bestScore = std::numeric_limits<float>::infinity();
        tree.queryBox(
            box,
            [&](DynamicObj* body) {
                auto* e = static_cast<SimEntity*>(body->owner());
                SimUnit* u = e ? e->asUnit() : nullptr;
                if (!u || u == unit || !u->spec() || u->planet() != planet || !buildArm->canBuildTarget(u))
                    return true;
                // The hostility test needs an army on both sides, so a unit without one can be
                // repaired.
                if (u->army() && unit->army() && unit->army()->isHostileTo(u->army()->index()))
                    return true;
                if (!(u->getHealthFraction(now) < 1.0f))
                    return true;
                // Squares are subtracted here, not lengths, so large units score as nearer. With
                // both half diagonals squared at 18 and centres 11 apart, the score is 121 - 36 =
                // 85, which passes a max_range of 10 (100) although the centres are farther apart
                // than that.
                const float score =
                    distanceSq(u->getCurrentPosition(), at) - (halfDiagonalSq(*u->spec()) + ownRadius2);
                if (score - 0.0001f > rangeSq || score > bestScore)
                    return true;
                bestScore = score;
                best = u;
                return true;
            },
            uint32_t(arm.assist_layers));
        if (best) {
            target = best;
            return Repairing;
        }
    }
    if (arm.auto_reclaim) {
        SimUnit* best = nullptr;
        float bestScore = std::numeric_limits<float>::infinity();
        tree.queryBox(
            box,
            [&](DynamicObj* body) {
                auto* e = static_cast<SimEntity*>(body->owner());
                SimUnit* u = e ? e->asUnit() : nullptr;
                // Accepts units that are dead but not yet destroyed. There is no army test, so
                // wrecks of friends and enemies both count.
                if (!u || u == unit || !u->spec() || u->planet() != planet || !u->isDead() || u->isDestroyed())
                    return true;
                // Unlike the repair score this is the plain centre distance, with no credit for
                // size.
                const float score = distanceSq(u->getCurrentPosition(), at);
                if (score - 0.0001f > rangeSq || score > bestScore)
                    return true;
                bestScore = score;
                best = u;
                return true;
            },
            uint32_t(arm.reclaim_layers));
        if (best) {
            target = best;
            return Reclaiming;
        }
    }
    return Idle;
}

int32_t AutoRepairOrReclaimParallelTask::plan(int32_t from, int32_t to)
{
    if (!buildArm)
        return -1;
    if (!armStillMounted()) {
        wantedMode = Idle;
        wantedId = kNone;
        return 2;
    }
    const OrderHandler* h = unit->orderHandler.get();
    // Looks at the front order alone: a Move there lets the arm work on the way, any other kind
    // stops it, whatever is queued behind.
    const bool ordered = h && !h->orders.empty() && h->orders.front() && h->orders.front()->kind() != OrderKind::Move;
    if (!unit->isFullyBuilt() || ordered || unit->isEnergyIdle() ||
        unit->energyStance() == EnergyStance::Conserve) {
        wantedMode = Idle;
        wantedId = kNone;
        return 2;
    }
    SimUnit* target = nullptr;
    const Mode m = findWork(from, target);
    wantedMode = m;
    wantedId = target ? target->id() : kNone;
    // The economy pays next: no more than the wreck has left. Only this
    // task's node changes; the wreck is read, and written only in execute.
    std::lock_guard<std::mutex> hold(lock);
    if (node && (m != mode || current.get() != target)) {
        // The work ends or changes in execute, after the economy settles:
        // the node is paid and charged nothing for this tick.
        node->demand = ResourcesMessage{};
        node->production = ResourcesMessage{};
    } else if (node && m == Reclaiming) {
        const ResourcesMessage& d = buildArm->spec()->construction_demand;
        // Tick times are scaled by 0.001, so a tick of 100 gives 0.1 to multiply the rates by.
        setReclaimNodeRates(*node, d.energy, d.metal, *target, from, float(to - from) * 0.001f);
    }
    return m == Idle ? 2 : 1;
}

int32_t AutoRepairOrReclaimParallelTask::execute(int32_t from, int32_t to)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        // The plan left an id, not a pointer. If the unit can no longer be found, the lookup gives
        // null and the work is released.
        SimUnit* target = wantedId != kNone ? world->getUnit(wantedId) : nullptr;
        if (wantedMode == Idle || !target || !armStillMounted())
            releaseLocked(from);
        else if (wantedMode == Repairing)
            startRepair(target, from);
        else
            startReclaim(target, from);
    }
    // A set current implies an arm, since forgetArm clears both, so the last test may dereference
    // it. Until the arm points at the target, the node stays linked but no health or metal
    // changes.
    if (!current || !node || !buildArm->isAimedAtTarget())
        return 1;
    const float dt = float(to - from) * 0.001f;
    SimUnit& target = *current;
    switch (mode) {
    case Repairing: {
        const float cost = target.spec()->build_metal_cost;
        if (cost > 0) {
            const float maxHealth = target.maxHealth.curve->sample(to);
            // Health grows by the share of the build cost paid this tick. With dt 0.1, effective
            // metal 10, cost 100 and max health 500, that is 0.1 * 10 / 100 * 500 = 5. A cost of
            // zero is skipped above, as it would divide by zero.
            target.adjustHealth(world, dt * node->effective.metal / cost * maxHealth, to);
        }
        break;
    }
    case Reclaiming: {
        // Without an active flow the node's own production rate is used in place of the effective
        // one.
        const float rate = node->hasActiveFlow() ? node->effective.metal : node->production.metal;
        SimArmy* army = unit->army();
        takeReclaim(world, target, &target, army ? int32_t(army->index()) : -1, from, to, rate);
        break;
    }
    default: KY_LOG(Error) << "AutoRepairOrReclaimParallelTask invalid state"; break;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// AutoManeuverTask

AutoManeuverTask::AutoManeuverTask(SimWorld* world, SimUnit* unit, MovementStance stance)
    : UnitTask(world, unit), lastMovementStance(stance)
{
}

bool AutoManeuverTask::busy() const
{
    const OrderHandler* h = unit->orderHandler.get();
    if (!h)
        return false;
    return (!h->orders.empty() && h->orders.front()) || (h->orderStack && !h->orderStack->empty());
}

float AutoManeuverTask::leash() const { return unit->getMaxWeaponRange() + unit->spec()->guard_radius; }

int32_t AutoManeuverTask::plan(int32_t, int32_t)
{
    if (!unit->isFullyBuilt())
        return 1;
    if (busy()) {
        // An order ends the chase for good: with the anchor gone, the next chase is measured from
        // wherever the unit then stands.
        anchor = ky::Vec3<float>{};
        state = Idle;
        startChase = false;
        return 1;
    }
    if (unit->movementStance != lastMovementStance) {
        lastMovementStance = unit->movementStance;
        if (lastMovementStance == MovementStance::HoldPosition && hasAnchor())
            state = Returning;
    }
    nav::Agent* agent = unit->navAgent();
    if (!agent)
        return -1;
    const bool roam = unit->movementStance == MovementStance::Roam;
    switch (state) {
    case Chasing: {
        SimUnit* t = unit->getPrimaryWeaponTargetUnit();
        if (!t || t->isDead()) {
            state = Returning;
            return 0;
        }
        if (t == chased.get()) {
            const ky::Vec3<float> tp = t->getCurrentPosition();
            // Compares squares: with a weapon range of 100 and a guard_radius of 20, the target
            // may be up to 120 from the anchor, or 14400 squared. The target's position counts,
            // not the unit's.
            if (!roam && distanceSq(tp, anchor) > leash() * leash()) {
                state = Returning;
                return 0;
            }
            // The same distance execute gives the agent as its goal range, so a unit that stops
            // there counts as in reach.
            const float reach = unit->getMaxWeaponRange() - 1.0f;
            if (distanceSq(unit->getCurrentPosition(), tp) <= reach * reach ||
                uint8_t(agent->state()) <= uint8_t(nav::AgentState::MovingToGoal))
                return 1;
        }
        // The weapon has picked another target, or the agent stopped short. Going back to Idle
        // lets a later plan ask for a new chase, while the anchor stays, so a string of chases
        // cannot drift beyond the leash.
        state = Idle;
        return 0;
    }
    case Returning: return 1;
    case Idle: {
        if (unit->movementStance == MovementStance::HoldPosition)
            return 1;
        SimUnit* t = unit->getPrimaryWeaponTargetUnit();
        if (t && (!hasAnchor() || roam || distanceSq(t->getCurrentPosition(), anchor) <= leash() * leash())) {
            chaseId = t->id();
            startChase = true;
        }
        return 1;
    }
    default: ky::fatal("Unknown state reached in Auto Maneuver Task - plan()");
    }
}

int32_t AutoManeuverTask::execute(int32_t, int32_t)
{
    // Tested again so that a unit that became busy after its plan gets no move from this task.
    if (!unit->isFullyBuilt() || busy())
        return 1;
    nav::Agent* agent = unit->navAgent();
    if (!agent)
        return -1;
    switch (state) {
    case Chasing: return 1;
    case Returning:
        if (hasAnchor())
            agent->moveTo(anchor, nullptr, -1.0f, kPi, nav::GoalBehavior::Point, true, false, false, -1.0f);
        // Idle begins as soon as the walk is ordered, not on arrival, so a target near the kept
        // anchor can start a new chase on the way back.
        state = Idle;
        return 1;
    case Idle: {
        if (!startChase)
            return 1;
        startChase = false;
        SimUnit* t = chaseId != kNone ? world->getUnit(chaseId) : nullptr;
        if (!t || t->isDead())
            return 1;
        chased = t;
        chasedId = t->id();
        agent->leaveSubGroup();
        const float c = unit->getMaxWeaponRange() - 1.0f;
        const nav::AgentSpec* mover = unit->spec()->navigation;
        const nav::GoalBehavior behavior = mover ? mover->aggressive_behavior : nav::GoalBehavior::Follow;
        bool moved;
        // A target with an agent is followed as it moves; one without is approached at its present
        // position.
        if (nav::Agent* other = t->navAgent())
            moved = agent->moveToAgent(*other, nullptr, c, kPi, behavior, false, -1.0f);
        else
            moved = agent->moveTo(t->getCurrentPosition(), nullptr, c, kPi, behavior, true, false, false, -1.0f);
        // An anchor left from an earlier chase is kept, so the leash still starts at the first
        // point.
        if (!hasAnchor())
            anchor = unit->getCurrentPosition();
        // If the agent refuses the move the state stays Idle, and a later plan can ask again.
        if (moved)
            state = Chasing;
        return 1;
    }
    default: ky::fatal("Unknown state reached in Auto Maneuver Task - execute()");
    }
}

void AutoManeuverTask::writeResume(TaskResume& r) const
{
    UnitTask::writeResume(r);
    // takeResume reads these by position, so order and count must match there. The ids go through
    // int32_t, where 0xFFFFFFFF becomes -1 and turns back on loading.
    r.ints = {state, int32_t(lastMovementStance), startChase ? 1 : 0, int32_t(chaseId),
              int32_t(chasedId)};
    r.floats = {anchor.x, anchor.y, anchor.z};
}

bool AutoManeuverTask::takeResume(const TaskResume& r)
{
    // All checks come before the first field is written, so a rejected record leaves this task's
    // own fields unchanged. The state must be 0 to 2.
    if (r.ints.size() != 5 || r.floats.size() != 3 || r.ints[0] < Idle || r.ints[0] > Returning ||
        r.ints[1] < int32_t(MovementStance::HoldPosition) || r.ints[1] > int32_t(MovementStance::Roam))
        return false;
    for (float f : r.floats)
        if (!std::isfinite(f))
            return false;
    // A chased unit retired before the save is gone from this world, where
    // the saving one still held it, dead: the chase compares it only with
    // live targets, so holding none behaves the same.
    SimUnit* target = nullptr;
    if (uint32_t(r.ints[4]) != 0xFFFFFFFFu) {
        target = world->getUnit(uint32_t(r.ints[4]));
        // An id that is neither present nor retired cannot belong to this world, so the record is
        // refused.
        if (!target && !world->isRetired(uint32_t(r.ints[4])))
            return false;
    }
    UnitTask::takeResume(r);
    state = r.ints[0];
    lastMovementStance = MovementStance(r.ints[1]);
    startChase = r.ints[2] != 0;
    chaseId = uint32_t(r.ints[3]);
    chased = target;
    chasedId = uint32_t(r.ints[4]);
    anchor = {r.floats[0], r.floats[1], r.floats[2]};
    return true;
}
