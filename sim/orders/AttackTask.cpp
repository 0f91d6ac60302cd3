/*
 * Attacks one spot or entity with one weapon of the unit. The create functions choose between this
 * task and an area attack, fill in the fields and then call initializeTask(), which reads those
 * fields and may already set Finish with a result. plan() first looks for reasons to end, then
 * keeps the weapon's target up to date, then acts on the state: Approach gives the agent a goal
 * and leads to Chase, or to Engage for a unit that cannot move. chaseOrEngage() sends the unit
 * closer or ends the attack. navHelper carries the agent's report back and is given up whenever a
 * move is abandoned.
 */
#include "sim/orders/AttackTask.h"

#include <cmath>

#include "trelproto/records/SimResumeState.h"

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/AreaAttackTask.h"
#include "sim/components/Damageable.h"
#include "sim/components/Positionable.h"
#include "sim/components/Targetable.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/OrderSupport.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/TaskNavHelper.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Callers of the create functions must expect null for a target that is not a Spot, Entity, Sphere
// or Rect.
std::unique_ptr<UnitTask> invalidKind()
{
    KY_LOG(Error) << "Invalid target type while creating attack task";
    return nullptr;
}

bool isArea(TargetType kind) { return kind == TargetType::Sphere || kind == TargetType::Rect; }

}  // namespace

// Null for a negative index, one past the end, or an empty slot, so -1 can be passed without a
// test.
SimWeapon* unitWeaponAt(const SimUnit* unit, int32_t index)
{
    const auto& tools = unit->tools();
    if (index < 0 || size_t(index) >= tools.size() || !tools[size_t(index)])
        return nullptr;
    return tools[size_t(index)]->asWeapon();
}

// For an area target weaponIndex and fireOnce are not used.
std::unique_ptr<UnitTask> createAttackTask(SimWorld* world, SimOrder* order, SimUnit* unit,
                                           const TargetMessage& target, int32_t weaponIndex, bool fireOnce)
{
    const TargetType kind = target.data.kind();
    if (isArea(kind)) {
        std::unique_ptr<AreaAttackTask> t(new AreaAttackTask(world, unit));
        t->order = order;
        t->area = target;
        t->initializeTask();
        return t;
    }
    if (kind != TargetType::Spot && kind != TargetType::Entity)
        return invalidKind();
    std::unique_ptr<AttackTask> t(new AttackTask(world, unit));
    t->order = order;
    t->target = target;
    // -1 means that no weapon was named: the primary one is used and the unit's other weapons stay
    // free to fire. The primary index can itself be -1, which initializeTask() turns into a
    // failure.
    t->explicitWeapon = weaponIndex != -1;
    t->weaponIndex = weaponIndex == -1 ? unit->spec()->primaryWeaponIndex : weaponIndex;
    t->fireOnce = fireOnce;
    t->initializeTask();
    return t;
}

// The task made for a parent has no order of its own, uses the primary weapon, and leaves
// explicitWeapon and fireOnce at their defaults.
std::unique_ptr<UnitTask> createAttackSubTask(UnitTask* parent, const TargetMessage& target)
{
    const TargetType kind = target.data.kind();
    if (isArea(kind)) {
        std::unique_ptr<AreaAttackTask> t(new AreaAttackTask(parent));
        t->area = target;
        t->initializeTask();
        return t;
    }
    if (kind != TargetType::Spot && kind != TargetType::Entity)
        return invalidKind();
    std::unique_ptr<AttackTask> t(new AttackTask(parent));
    t->target = target;
    t->weaponIndex = parent->unit->spec()->primaryWeaponIndex;
    t->initializeTask();
    return t;
}

// The agent may still have the helper for a move under way, so it is detached here rather than
// deleted as in onNavResult().
AttackTask::~AttackTask() { TaskNavHelper::orphan(navHelper); }

SimWeapon* AttackTask::weapon() const { return unitWeaponAt(unit, weaponIndex); }

// Each failure sets result 1 and Finish without touching the weapons' targets; the next plan()
// then cleans up and returns -1.
void AttackTask::initializeTask()
{
    const UnitSpec& spec = *unit->spec();
    if (weaponIndex == -1) {
        KY_LOG(Error) << "AttackTask:::initializeTask - Unit [" << spec.id
                      << "] is attempting to attack with invalid weapon index";
        setResult(1);
        state = Finish;
        return;
    }
    SimWeapon* w = weapon();
    if (!w) {
        KY_LOG(Error) << "AttackTask:::initializeTask - Unit [" << spec.id
                      << "] is attempting to attack without a weapon at index " << weaponIndex;
        setResult(1);
        state = Finish;
        return;
    }
    if (target.data.kind() == TargetType::Entity && target.data.entityId() != SimUnit::kNoEntity) {
        SimEntity* e = world->getEntity(target.data.entityId());
        if (!e) {
            setResult(1);
            state = Finish;
            return;
        }
        SimUnit* u = e->asUnit();
        // Allied units are refused only while alive, so a dead one can still be a target. Without
        // an army on both sides the test does not apply.
        if (u && u->army() && unit->army() && unit->army()->isAlliedWith(u->army()->index()) && !u->isDead()) {
            setResult(1);
            state = Finish;
            return;
        }
        targetEntity = e;
        Damageable* d = e->damageable();
        // Remembers whether the target was alive at the start. If so, its death ends the attack;
        // if it was dead already, plan() waits until it is destroyed.
        watchDead = d && !d->isDead();
    }
    // With weapon 2 of three named, weapons 0 and 1 are held and 2 may fire. enableAllWeapons()
    // lifts this in stop() and clearTargetsOnEnd().
    if (explicitWeapon) {
        const auto& tools = unit->tools();
        for (size_t i = 0; i < tools.size(); ++i)
            if (SimWeapon* other = tools[i] ? tools[i]->asWeapon() : nullptr)
                other->setCanFire(int32_t(i) == weaponIndex);
    }
    unit->setWeaponsTarget(target);
    manualFire = w->spec()->manual_fire;
    // The distance to close to, as a fraction of the weapon's range: a range of 100 and a fraction
    // of 0.75 give 75. chaseOrEngage() shortens it when that is not near enough.
    chaseRange = w->spec()->max_range * spec.attack_range_frac;
}

// The helper is detached before the agent is stopped, so this task is no longer the receiver of
// what the stop reports.
void AttackTask::stopAgent()
{
    TaskNavHelper::orphan(navHelper);
    if (nav::Agent* a = unit->navAgent())
        a->stop(false);
}

void AttackTask::clearTargetsOnEnd()
{
    if (explicitWeapon)
        unit->enableAllWeapons();
    // Targets outlive the task only after a plain attack, neither fireOnce nor manualFire, by a
    // unit whose spec maintains its priority target.
    if (fireOnce || manualFire || !unit->spec()->maintain_priority_target)
        unit->clearWeaponTargets();
}

void AttackTask::stop()
{
    stopAgent();
    if (unit->spec()->stop_clears_nearby_targets)
        unit->clearNearbyTargets();
    if (explicitWeapon)
        unit->enableAllWeapons();
    if (fireOnce || manualFire || !unit->spec()->maintain_priority_target)
        unit->clearWeaponTargets();
    state = Finish;
}

// The outcome is not used: chaseOrEngage() judges arrival from the agent's position and state.
// Clearing the pointer keeps later clean-up from touching the deleted helper.
void AttackTask::onNavResult(bool)
{
    delete navHelper;
    navHelper = nullptr;
}

// Each stage follows pointers that the one before has fetched, so they are to be run in the order
// 0, 1, 2. Nothing is changed, only brought into the cache.
void AttackTask::prefetchPlan(int stage) const
{
    // The plan's first reads lie behind three levels of pointers: the unit
    // and the target; the unit's weapon slot and its agent; the weapon, and
    // the agent's path, whose search space holds the goal it chases.
    const auto& tools = unit->tools();
    // weaponIndex may be -1 or past the end, so the slot's address is formed only after this test.
    const bool hasSlot = weaponIndex >= 0 && size_t(weaponIndex) < tools.size();
    switch (stage) {
    case 0:
        __builtin_prefetch(unit);
        __builtin_prefetch(&unit->status);
        __builtin_prefetch(&tools);
        if (targetEntity)
            __builtin_prefetch(targetEntity.get());
        break;
    case 1:
        // The reach test and the target's own target read where the unit
        // and the target are: their records, bodies and position curves.
        unit->prefetchTargetReadsLinked();
        if (targetEntity)
            if (const SimUnit* u = targetEntity->asUnit())
                u->prefetchTargetReadsLinked();
        if (hasSlot)
            __builtin_prefetch(&tools[size_t(weaponIndex)]);
        if (const nav::Agent* a = unit->navAgent()) {
            __builtin_prefetch(&a->mState);
            __builtin_prefetch(&a->mGoal);
            __builtin_prefetch(&a->mPath);
        }
        break;
    default:
        unit->prefetchPositionKeys();
        if (targetEntity)
            if (const SimUnit* u = targetEntity->asUnit())
                u->prefetchPositionKeys();
        if (hasSlot)
            if (const SimTool* tool = tools[size_t(weaponIndex)].get()) {
                __builtin_prefetch(tool);
                // One prefetch brings in one cache line, 64 bytes on common processors, so the
                // next part of the weapon is asked for separately.
                __builtin_prefetch(reinterpret_cast<const char*>(tool) + 64);
            }
        if (const nav::Agent* a = unit->navAgent())
            if (const nav::Path* path = a->mPath.get())
                __builtin_prefetch(path);
        break;
    }
}

// The tests before the switch may set Finish, and the switch then cleans up in the same call.
// Those after the first are skipped once the state is Finish, so the first result found stands.
int32_t AttackTask::plan(int32_t from, int32_t)
{
    if (weaponIndex == -1) {
        setResult(1);
        state = Finish;
    }
    if (state != Finish && targetEntity) {
        Damageable* d = targetEntity->damageable();
        const bool killed = d && (watchDead ? d->isDead() : d->isDestroyed());
        if (killed) {
            // A kill counts only when the unit's army can know of it. Things that are not units
            // count at once; for a unit the attack goes on until the code allows it.
            bool seen = !targetEntity->asUnit();
            if (!seen && unit->army()) {
                const uint32_t code = observabilityCode(targetEntity.get(), unit->army()->index());
                // Passes when the low three bits are 4 or 5, or when bit 3 is set: 5 and 12 pass,
                // 3 does not.
                seen = (code & 7u) == 4 || (code & 7u) == 5 || (code & 8u) != 0;
            }
            if (seen) {
                setResult(2);
                state = Finish;
            }
        }
    }
    SimWeapon* w = weapon();
    if (state != Finish && !w) {
        setResult(1);
        state = Finish;
    }
    nav::Agent* agent = unit->navAgent();
    if (state != Finish && agent) {
        // A unit is looked up where it is now, so one that has left for another planet ends the
        // attack. Other entities use the planet stored in the target, and an entity that is gone
        // gives kNoEntity, which fails as well. Units without an agent skip this test.
        uint32_t planet = target.planetId;
        if (target.data.kind() == TargetType::Entity) {
            SimEntity* e = world->getEntity(target.data.entityId());
            SimUnit* u = e ? e->asUnit() : nullptr;
            planet = u ? unitPlanetId(u) : (e ? target.planetId : SimUnit::kNoEntity);
        }
        if (planet == SimUnit::kNoEntity || planet != unitPlanetId(unit)) {
            stopAgent();
            setResult(1);
            state = Finish;
        }
    }
    bool reachable = false;
    if (state != Finish && w) {
        Targetable* t = targetEntity ? targetEntity->targetable() : nullptr;
        // Reach is tested against where the entity is now, but the weapon is given, and compared
        // with, the target as ordered.
        const TargetMessage aim = t ? t->getTarget() : target;
        reachable = w->canReachTarget(aim);
        // The target is set only when it differs, and cleared only when it is this task's own, so
        // a weapon that is out of reach here keeps another target it may have.
        if (reachable && !(w->target() == target))
            w->setTarget(target);
        else if (!reachable && w->target() == target)
            w->clearTarget();
    }

    switch (state) {
    case Approach: {
        const UnitSpec& spec = *unit->spec();
        if (agent && (spec.command_caps & 1u)) {
            // Both ways back to Approach give up the former helper first, so the task holds one at
            // a time.
            navHelper = new TaskNavHelper(this);
            const nav::GoalBehavior behavior =
                spec.navigation ? spec.navigation->aggressive_behavior : nav::GoalBehavior::Follow;
            SimUnit* targetUnit = targetEntity ? targetEntity->asUnit() : nullptr;
            bool accepted;
            // A target with an agent is chased as it moves. Anything else is approached at its
            // present position, or at the ordered position when there is no entity.
            if (targetUnit && targetUnit->navAgent()) {
                accepted = agent->moveToAgent(*targetUnit->navAgent(), navHelper, chaseRange, kPi, behavior, false,
                                              -1.0f);
            } else {
                Positionable* p = targetEntity ? targetEntity->positionable() : nullptr;
                accepted = agent->moveTo(p ? p->getCurrentPosition() : target.position, navHelper, chaseRange, kPi,
                                         behavior, false, false, false, -1.0f);
            }
            if (accepted) {
                state = Chase;
                return 0;
            }
            // A refused move is final: the helper is given up and the attack fails without another
            // try.
            TaskNavHelper::orphan(navHelper);
            setResult(1);
            state = Finish;
            return 1;
        }
        // A unit that cannot move engages only what it can already reach. A manual-fire weapon
        // need not have its solution yet, since chaseOrEngage() asks for one before firing.
        if (reachable && (manualFire || w->hasSolution())) {
            state = Engage;
            return 0;
        }
        // A weapon handed its target by this plan aims at it on its next
        // turn: a unit that cannot close in gives it that one tick before
        // the target counts as out of its weapon's solution.
        if (reachable && !aimAwaited) {
            aimAwaited = true;
            return 1;
        }
        setResult(1);
        state = Finish;
        return 1;
    }
    case Chase:
    case Engage: return chaseOrEngage(from, w, reachable);
    case Finish:
        clearTargetsOnEnd();
        TaskNavHelper::orphan(navHelper);
        return -1;
    default: ky::fatal("Unknown state reached in Attack Task - plan()");
    }
}

// Called only with a weapon present, as plan() goes to Finish without one.
int32_t AttackTask::chaseOrEngage(int32_t now, SimWeapon* w, bool reachable)
{
    nav::Agent* agent = unit->navAgent();
    if ((unit->status & SimUnit::kEngagementAnchorActive) && unit->engagementAnchorActive) {
        if (!agent)
            return -1;
        ky::Vec3<float> goal;
        agent->getGoalPosition(goal);
        // The leash is tested on the agent's goal, not on the unit, so a chase that would lead too
        // far ends before the unit gets there.
        if (outsideEngagementLeash(unit, goal)) {
            stopAgent();
            setResult(2);
            state = Finish;
            return 0;
        }
    }
    if (state == Chase && agent) {
        ky::Vec3<float> goal;
        agent->getGoalPosition(goal);
        const ky::Vec3<float> d = agent->body().pos - goal;
        const float radius = agent->mGoal.radius;
        // Squares are compared to spare the root: an offset of 6 and 8 gives 100, which just
        // counts as arrived for a radius of 10.
        if (ky::dot(d, d) <= radius * radius) {
            if (!reachable || !w->hasSolution()) {
                // Arrived but still unable to hit, the unit comes closer by one body radius at a
                // time. With a range of 25 and a radius of 10 it tries again at 15, then gives up
                // at 5, which is less than its own radius.
                chaseRange -= agent->body().radius;
                if (agent->body().radius > chaseRange) {
                    setResult(1);
                    state = Finish;
                } else {
                    if (unit->spec()->stop_clears_nearby_targets)
                        unit->clearNearbyTargets();
                    stopAgent();
                    state = Approach;
                }
                return 1;
            }
        } else if (agent->state() >= nav::AgentState::Stopped) {
            // The agent stopped short of its goal, so the move is made again at the same range.
            if (unit->spec()->stop_clears_nearby_targets)
                unit->clearNearbyTargets();
            TaskNavHelper::orphan(navHelper);
            state = Approach;
            return 1;
        }
    }
    // The shot comes last in the chain because it is an action: it must not happen before reach,
    // solution and aim all hold. While it returns false the state stays and the next plan tries
    // again.
    if ((fireOnce || manualFire) && w->canReachTarget(target) && w->hasSolution() && w->isAimedAtTarget() &&
        w->fireAndCheckEmpty(now)) {
        if (fireOnce)
            unit->clearWeaponTargets();
        state = Finish;
    }
    return 1;
}

// takeResume() reads these lists by position, so both must change together. chaseRange is saved
// because it may have shrunk since the start.
void AttackTask::writeResume(TaskResume& r) const
{
    UnitTask::writeResume(r);
    r.ints = {state, watchDead ? 1 : 0, aimAwaited ? 1 : 0, navReport(unit->navAgent(), navHelper)};
    r.floats = {chaseRange};
    r.targets = {target};
}

// Everything is checked before anything is written, so a refused record leaves the task as it was
// built. The saved target must equal the present one, since the rest describes progress against
// it.
bool AttackTask::takeResume(const TaskResume& r)
{
    if (r.ints.size() != 4 || r.floats.size() != 1 || r.targets.size() != 1 || r.ints[0] < Approach ||
        r.ints[0] > Finish || r.ints[3] < 0 || r.ints[3] > 3 || !std::isfinite(r.floats[0]) || !(r.targets[0] == target))
        return false;
    UnitTask::takeResume(r);
    state = r.ints[0];
    watchDead = r.ints[1] != 0;
    aimAwaited = r.ints[2] != 0;
    chaseRange = r.floats[0];
    // Comes after the fields are restored and sets up the helper again from the saved report, a
    // value from 0 to 3.
    navHelper = takeNavReport(unit->navAgent(), this, r.ints[3], *world->updateQueue);
    return true;
}
