#include "sim/orders/AutoWeaponTask.h"

#include <climits>
#include <limits>

#include "ky/Probe.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/OrderSupport.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "specs/AmmoSpec.h"
#include "vorl/geometry/Capsule.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/SimResumeState.h"

namespace {

bool inSight(uint32_t code) { return (code & 7u) == 4; }
bool observed(uint32_t code) { return inSight(code) || (code & 8u) != 0; }

// How far ahead of its turn a weapon's search fetches a candidate's lines,
// the blocks they name and its position keys.
constexpr size_t kCandidateAhead = 6;
constexpr size_t kCandidateLinkedAhead = 4;
constexpr size_t kCandidateKeysAhead = 2;

SimUnit* entityUnit(SimWorld* world, const TargetMessage& t)
{
    if (t.data.kind() != TargetType::Entity)
        return nullptr;
    SimEntity* e = world->getEntity(t.data.entityId());
    return e ? e->asUnit() : nullptr;
}

}  // namespace

void PendingWeaponTarget::assign(SimWeapon& weapon, const TargetMessage& t)
{
    if (weapon.hasTickRegistration()) {
        weapon.setTarget(t);
        waiting = false;
    } else {
        target = t;
        waiting = true;
    }
}

void PendingWeaponTarget::clear(SimWeapon& weapon)
{
    waiting = false;
    if (SimWeapon::isTargetSet(weapon.target()))
        weapon.clearTarget();
}

void PendingWeaponTarget::apply(SimWeapon& weapon)
{
    if (waiting)
        weapon.setTarget(target);
    waiting = false;
}

bool PendingWeaponTarget::targeted(const SimWeapon& weapon) const
{
    return waiting || SimWeapon::isTargetSet(weapon.target());
}

AutoWeaponTask::AutoWeaponTask(SimWorld* world, SimUnit* unit, SimWeapon* weapon)
    : UnitTask(world, unit), weapon(weapon), lastStance(unit->weaponStance)
{
}

const std::vector<ky::Ref<SimUnit>>& AutoWeaponTask::nearbyTargets() const
{
    static const std::vector<ky::Ref<SimUnit>> kNone;
    SimPlanet* planet = unit->planet();
    return planet ? planet->nearbyTargets(*unit) : kNone;
}

bool AutoWeaponTask::weaponStillMounted() const
{
    for (const auto& tool : unit->tools())
        if (tool.get() == static_cast<SimTool*>(weapon))
            return true;
    return false;
}

SimUnit* AutoWeaponTask::searchForWeaponTarget(const std::vector<ky::Ref<SimUnit>>& nearby, int32_t now)
{
    const ToolSpec& spec = *weapon->spec();
    if (!spec.auto_attack)
        return nullptr;
    weapon->refreshLayer();
    if (!weapon->ammoSpec())
        return nullptr;
    if (spec.no_busy_auto_attack && unit->orderHandler && !unit->orderHandler->orders.empty())
        return nullptr;
    if (nearby.empty() || !unit->army())
        return nullptr;
    SimArmy& army = *unit->army();
    const uint32_t armyIndex = army.index();
    const ky::Vec3<float> from = weapon->getMountWorldPosition();

    // A candidate replaces the best when it ranks higher, when it reaches and
    // the best does not, when it is as near or nearer and ranks as high, or
    // when either's expected damage exceeds 1.5 and the best's exceeds the
    // candidate's, which comes to the best's exceeding both 1.5 and the
    // candidate's. The reach test and the expected damage (which locks the
    // unit's list of incoming rounds) are the costly reads, so each is made
    // only where it decides: no reach test for a candidate that would not
    // replace a best in reach even if it reached; the best's damage once a
    // candidate comes to be weighed by it, and a candidate's only against a
    // best above 1.5. They only read, and a plan sends no rounds, so each
    // gives what it would have given at once: the best found is the same.
    constexpr float kOverKill = 1.5f;
    SimUnit* best = nullptr;
    float bestDist = std::numeric_limits<float>::infinity();
    float bestDamage = std::numeric_limits<float>::infinity();
    bool bestDamageRead = true;
    int32_t bestRank = INT_MAX;
    bool bestReach = false;
    if (SimUnit* current = entityUnit(world, weapon->target())) {
        const uint32_t code = observabilityCode(current, armyIndex);
        if (weapon->canTarget(weapon->target()) && observed(code)) {
            best = current;
            bestDist = ky::lengthSquared(current->getCurrentPosition() - from);
            bestDamageRead = false;
            bestRank = inSight(code) ? weapon->targetPriorityIndex(current) : INT_MAX;
            bestReach = weapon->canReachTarget(weapon->target());
        }
    }
    const size_t n = nearby.size();
    for (size_t i = 0; i < n; ++i) {
        // The candidates lie wherever they were allocated: each is fetched
        // in three steps ahead of its turn, as each step's blocks arrive.
        if (i + kCandidateAhead < n)
            if (const SimUnit* ahead = nearby[i + kCandidateAhead].get())
                ahead->prefetchTargetReads();
        if (i + kCandidateLinkedAhead < n)
            if (const SimUnit* ahead = nearby[i + kCandidateLinkedAhead].get())
                ahead->prefetchTargetReadsLinked();
        if (i + kCandidateKeysAhead < n)
            if (const SimUnit* ahead = nearby[i + kCandidateKeysAhead].get())
                ahead->prefetchPositionKeys();
        SimUnit* v = nearby[i].get();
        if (!v || v->isDead() || !v->army())
            continue;
        const uint32_t other = v->army()->index();
        if (other == armyIndex || army.isAlliedWithOther(other))
            continue;
        const uint32_t code = observabilityCode(v, armyIndex);
        if (!observed(code) || !weapon->canTargetEntity(v))
            continue;
        const ky::Vec3<float> position = v->getCurrentPosition();
        const int32_t rank = inSight(code) ? weapon->targetPriorityIndex(v) : INT_MAX;
        const float dist = ky::lengthSquared(position - from);
        float damage = 0;
        bool damageRead = false;
        // Whether v replaces the best by the rules other than reach.
        auto outranks = [&] {
            if (rank < bestRank || (dist <= bestDist && rank <= bestRank))
                return true;
            if (!bestDamageRead) {
                bestDamage = best->getExpectedDamageFraction(unit, now);
                bestDamageRead = true;
            }
            if (!(bestDamage > kOverKill))
                return false;
            damage = v->getExpectedDamageFraction(unit, now);
            damageRead = true;
            return bestDamage > damage;
        };
        if (bestReach && !outranks())
            continue;
        // The candidate as a target, as SimUnit::getTarget makes it but for
        // the orientation, which the reach test does not read.
        TargetMessage target;
        target.planetId = v->planet() ? v->planet()->id() : 0xFFFFFFFFu;
        target.position = position;
        target.data.setEntity(v->id());
        const bool reach = weapon->canReachTarget(target);
        if (bestReach ? !reach : !reach && !outranks())
            continue;
        best = v;
        bestDist = dist;
        bestDamage = damage;
        bestDamageRead = damageRead;
        bestRank = rank;
        bestReach = reach;
    }
    return best;
}

int32_t AutoWeaponTask::plan(int32_t from, int32_t)
{
    // Zones of the program-wide profiler, not scopes of the sim's: plans run
    // over the driver, on any of its threads, and the sim's profiler is the
    // sim thread's alone.
    static const uint32_t planZone = probe::registerZoneName("AutoWeaponTask::plan");
    probe::ScopedZone zone(planZone);
    // A dead unit has given up its tools, and a reload replaces them: the
    // task goes with the weapon it served.
    if (unit->isDead() || !weaponStillMounted())
        return -1;
    pending.waiting = false;
    if (!unit->isFullyBuilt())
        return 1;
    if (unit->weaponStance != lastStance) {
        lastStance = unit->weaponStance;
        if (lastStance == WeaponStance::HoldFire && SimWeapon::isTargetSet(weapon->target()) &&
            !(weapon->target() == weapon->requestedTarget()))
            weapon->clearTarget();
    }
    TargetMessage ordered = weapon->requestedTarget();
    SimUnit* orderedUnit = entityUnit(world, ordered);
    if (!(ordered == lastOrdered)) {
        lastOrdered = ordered;
        lastOrderedDead = orderedUnit && orderedUnit->isDead();
    } else if (orderedUnit && orderedUnit->isDead() != lastOrderedDead) {
        weapon->clearTarget();
        weapon->setRequestedTarget(TargetMessage{});
        lastOrdered = TargetMessage{};
        ordered = TargetMessage{};
    }
    nav::Agent* agent = unit->navAgent();
    if (unit->spec()->stop_clears_nearby_targets && agent && agent->state() >= nav::AgentState::Stopped) {
        pending.clear(*weapon);
        return 2;
    }
    if (lastStance != WeaponStance::HoldFire) {
        const nav::AgentSpec* mover = unit->spec()->navigation;
        if (agent && mover &&
            (mover->aggressive_behavior == nav::GoalBehavior::Line ||
             mover->aggressive_behavior == nav::GoalBehavior::Circle) &&
            agent->mState >= uint8_t(nav::AgentState::TurningAtGoal) &&
            unit->movementStance == MovementStance::HoldPosition) {
            pending.clear(*weapon);
            return 2;
        }
        if (SimWeapon::isTargetSet(ordered) && weapon->canTarget(ordered) &&
            (weapon->canReachTarget(ordered) || weapon->spec()->ammo_source != AmmoSource::Infinite)) {
            pending.assign(*weapon, ordered);
        } else {
            static const uint32_t searchZone = probe::registerZoneName("AutoWeaponTask::searchForWeaponTarget");
            probe::ScopedZone search(searchZone);
            SimUnit* best = searchForWeaponTarget(nearbyTargets(), from);
            if (best)
                pending.assign(*weapon, best->getTarget());
            else
                pending.clear(*weapon);
        }
    }
    return pending.targeted(*weapon) ? 3 : 2;
}

void AutoWeaponTask::writeResume(TaskResume& r) const
{
    UnitTask::writeResume(r);
    r.ints = {int32_t(lastStance), lastOrderedDead ? 1 : 0, pending.waiting ? 1 : 0};
    r.targets = {lastOrdered, pending.target};
}

bool AutoWeaponTask::takeResume(const TaskResume& r)
{
    if (r.ints.size() != 3 || r.targets.size() != 2 || r.ints[0] < int32_t(WeaponStance::AtWill) ||
        r.ints[0] > int32_t(WeaponStance::HoldFire))
        return false;
    UnitTask::takeResume(r);
    lastStance = WeaponStance(r.ints[0]);
    lastOrderedDead = r.ints[1] != 0;
    pending.waiting = r.ints[2] != 0;
    lastOrdered = r.targets[0];
    pending.target = r.targets[1];
    return true;
}

int32_t AutoWeaponTask::execute(int32_t, int32_t)
{
    pending.apply(*weapon);
    return 1;
}

AntiEntityWeaponTask::AntiEntityWeaponTask(SimWorld* world, SimUnit* unit, SimWeapon* weapon)
    : UnitTask(world, unit), weapon(weapon), targetSpecs(weapon->spec()->anti_entity_targets)
{
}

bool AntiEntityWeaponTask::weaponStillMounted() const
{
    for (const auto& tool : unit->tools())
        if (tool.get() == static_cast<SimTool*>(weapon))
            return true;
    return false;
}

bool AntiEntityWeaponTask::accept(SimEntity* owner) const
{
    if (!owner || !unit->army())
        return false;
    const SimArmy& army = *unit->army();
    const uint32_t armyIndex = army.index();
    if (SimProjectile* p = owner->asProjectile()) {
        if (!p->isLaunched() || !p->army() || army.isAlliedWith(p->army()->index()))
            return false;
        if (!observed(observabilityCode(p, armyIndex)) || !p->spec())
            return false;
        std::string id = p->spec()->id;
        const size_t ext = id.rfind(".json");
        if (ext != std::string::npos)
            id.erase(ext, 5);
        return targetSpecs.count(id) != 0 && !p->hasInterceptor(armyIndex);
    }
    if (!weapon->spec()->anti_entity_targets_units)
        return false;
    SimUnit* u = owner->asUnit();
    if (!u || u == unit || !u->army() || u->army()->index() == armyIndex || !u->reconRecord())
        return false;
    return observed(observabilityCode(u, armyIndex)) && targetSpecs.count(u->spec()->id) != 0;
}

SimEntity* AntiEntityWeaponTask::findTarget()
{
    const ToolSpec& spec = *weapon->spec();
    if (spec.ammo_source != AmmoSource::Infinite) {
        // A factory-fed weapon fires only what its unit has built and stored;
        // the weapon's own count says whether a round is ready.
        if (spec.ammo_source == AmmoSource::Factory ? !weapon->hasAmmo() : spec.ammo_per_shot > weapon->ammo())
            return nullptr;
    }
    SimPlanet* planet = unit->planet();
    if (!planet || !planet->physics())
        return nullptr;
    const WeaponReachSegment reach = weapon->getReachSegment();
    const ky::Capsule volume{reach.base, reach.top, reach.radius};
    SimEntity* found = nullptr;
    planet->physics()->tree().queryCapsule(
        volume,
        [&](DynamicObj* body) {
            auto* owner = static_cast<SimEntity*>(body->owner());
            if (!accept(owner))
                return true;
            found = owner;
            return false;
        },
        uint32_t(spec.target_layers));
    return found;
}

int32_t AntiEntityWeaponTask::plan(int32_t, int32_t)
{
    // A dead unit has given up its tools, and a reload replaces them: the
    // task goes with the weapon it served.
    if (unit->isDead() || !weaponStillMounted())
        return -1;
    current = nullptr;
    pending.waiting = false;
    if (!unit->isFullyBuilt())
        return 2;
    current = findTarget();
    if (current) {
        pending.assign(*weapon, current->targetable()->getTarget());
        return 1;
    }
    pending.clear(*weapon);
    return 2;
}

int32_t AntiEntityWeaponTask::execute(int32_t from, int32_t)
{
    pending.apply(*weapon);
    if (!current || !current->targetable() || !weapon->hasAmmo())
        return 1;
    SimProjectile* p = current->asProjectile();
    if (p && unit->army() && p->hasInterceptor(unit->army()->index())) {
        // Another defence weapon of the army fired at it earlier in this
        // phase: this one lets it go rather than fire a second interceptor.
        current = nullptr;
        weapon->clearTarget();
        return 1;
    }
    if (weapon->hasSolution() && weapon->isAimedAtTarget() && weapon->fireAndCheckEmpty(from)) {
        current = nullptr;
        weapon->clearTarget();
    }
    return 1;
}
