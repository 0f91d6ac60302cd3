#include "sim/orders/AutoWeaponTask.h"

#include <climits>
#include <limits>

#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/OrderSupport.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "vorl/profiler/Profiler.h"

namespace {

bool inSight(uint32_t code) { return (code & 7u) == 4; }
bool observed(uint32_t code) { return inSight(code) || (code & 8u) != 0; }

SimUnit* entityUnit(SimWorld* world, const TargetMessage& t)
{
    if (t.data.kind() != TargetType::Entity)
        return nullptr;
    SimEntity* e = world->getEntity(t.data.entityId());
    return e ? e->asUnit() : nullptr;
}

}  // namespace

AutoWeaponTask::AutoWeaponTask(SimWorld* world, SimUnit* unit, SimWeapon* weapon)
    : UnitTask(world, unit), weapon(weapon), lastStance(unit->weaponStance)
{
}

const std::vector<ky::Ref<SimUnit>>& AutoWeaponTask::nearbyTargets() const
{
    // The planet's nearby-target lists of each unit are read here once the
    // planet keeps them; until then the search has no candidates.
    static const std::vector<ky::Ref<SimUnit>> kNone;
    return kNone;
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

    SimUnit* best = nullptr;
    float bestDist = std::numeric_limits<float>::infinity();
    float bestDamage = std::numeric_limits<float>::infinity();
    int32_t bestRank = INT_MAX;
    bool bestReach = false;
    if (SimUnit* current = entityUnit(world, weapon->target())) {
        const uint32_t code = observabilityCode(current, armyIndex);
        if (weapon->canTarget(weapon->target()) && observed(code)) {
            best = current;
            bestDist = ky::lengthSquared(current->getCurrentPosition() - from);
            bestDamage = current->getExpectedDamageFraction(unit, now);
            bestRank = inSight(code) ? weapon->targetPriorityIndex(current) : INT_MAX;
            bestReach = weapon->canReachTarget(weapon->target());
        }
    }
    for (const ky::Ref<SimUnit>& ref : nearby) {
        SimUnit* v = ref.get();
        if (!v || v->isDead() || !weapon->canTargetEntity(v) || !v->army())
            continue;
        const uint32_t other = v->army()->index();
        if (other == armyIndex || army.isAlliedWithOther(other))
            continue;
        const uint32_t code = observabilityCode(v, armyIndex);
        if (!observed(code))
            continue;
        const bool reach = weapon->canReachTarget(v->getTarget());
        if (bestReach && !reach)
            continue;
        const int32_t rank = inSight(code) ? weapon->targetPriorityIndex(v) : INT_MAX;
        const float damage = v->getExpectedDamageFraction(unit, now);
        const float dist = ky::lengthSquared(v->getCurrentPosition() - from);
        if (rank < bestRank || (reach && !bestReach) || ((damage > 1.5f || bestDamage > 1.5f) && bestDamage > damage) ||
            (dist <= bestDist && rank <= bestRank)) {
            best = v;
            bestDist = dist;
            bestDamage = damage;
            bestRank = rank;
            bestReach = reach;
        }
    }
    return best;
}

int32_t AutoWeaponTask::plan(int32_t from, int32_t)
{
    vorl::ProfileScope zone(*world->services->profiler, "AutoWeaponTask::plan");
    // A dead unit has given up its tools, and a reload replaces them: the
    // task goes with the weapon it served.
    if (unit->isDead() || !weaponStillMounted())
        return -1;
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
        if (SimWeapon::isTargetSet(weapon->target()))
            weapon->clearTarget();
        return 2;
    }
    if (lastStance != WeaponStance::HoldFire) {
        const nav::AgentSpec* mover = unit->spec()->navigation;
        if (agent && mover &&
            (mover->aggressive_behavior == nav::GoalBehavior::Line ||
             mover->aggressive_behavior == nav::GoalBehavior::Circle) &&
            agent->mState >= uint8_t(nav::AgentState::TurningAtGoal) &&
            unit->movementStance == MovementStance::HoldPosition) {
            weapon->clearTarget();
            return 2;
        }
        if (SimWeapon::isTargetSet(ordered) && weapon->canTarget(ordered) &&
            (weapon->canReachTarget(ordered) || weapon->spec()->ammo_source != AmmoSource::Infinite)) {
            weapon->setTarget(ordered);
        } else {
            vorl::ProfileScope search(*world->services->profiler, "AutoWeaponTask::searchForWeaponTarget");
            SimUnit* best = searchForWeaponTarget(nearbyTargets(), from);
            if (best)
                weapon->setTarget(best->getTarget());
            else if (SimWeapon::isTargetSet(weapon->target()))
                weapon->clearTarget();
        }
    }
    return SimWeapon::isTargetSet(weapon->target()) ? 3 : 2;
}
