/*
 * Runs an attack on an area as a state machine that leaves the moving, shooting and patrolling to
 * child tasks. plan() pushes a child, sets the state to resume in, and carries on from there when
 * it is called again. nextOrEnd() is the hub: it asks findNextTarget() for a target and chooses
 * between another attack, a patrol of the centre and the end. Ordinary units search with
 * acceptTarget() as filter and compareTargets() as ranking, while launchers draw spots from a
 * list. initializeTask() has to run before planning, because the shape, the range and the unit
 * flags come from it.
 */
#include "sim/orders/AreaAttackTask.h"

#include <climits>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "nav/AgentSpec.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/SurfaceLayouts.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/Damageable.h"
#include "sim/components/Positionable.h"
#include "sim/components/Targetable.h"
#include "sim/orders/AttackTask.h"
#include "sim/orders/MoveTask.h"
#include "sim/orders/OrderSupport.h"
#include "sim/orders/PatrolTask.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Only the low three bits count and they must be exactly 4: code 12 passes (12 & 7 is 4), while 5
// and 8 do not.
bool inSight(uint32_t code) { return (code & 7u) == 4; }

bool carriesLauncherTypes(const UnitSpec& spec)
{
    return spec.unit_types.contains(UnitType::Nuke) && spec.unit_types.contains(UnitType::Factory);
}

float distanceSq(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    const ky::Vec3<float> d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

}  // namespace

void AreaAttackTask::initializeTask()
{
    const UnitSpec& spec = *unit->spec();
    isStructure = spec.unit_types.contains(UnitType::Structure);
    isLauncher = carriesLauncherTypes(spec);
    makeAreaShape(area, shape);  // the factories only make this task for Sphere and Rect areas
    // With the state already Done, the first plan() call returns -1 and no child is ever pushed.
    if (!unitWeaponAt(unit, spec.primaryWeaponIndex)) {
        KY_LOG(Error) << "AreaAttackTask:::initializeTask - Unit [" << spec.id
                      << "] is attempting to attack without a primary weapon";
        setResult(1);
        state = Done;
    }
    attackRange = unit->getMaxWeaponRange() * spec.attack_range_frac;
}

bool AreaAttackTask::contains(const ky::Vec3<float>& position) const
{
    if (shape.kind == TargetType::Rect)
        return shape.box.contains(position);
    return distanceSq(position, shape.centre) < shape.radius * shape.radius;
}

// Hands ownership of the child to the unit's order stack; a null child is ignored.
void AreaAttackTask::push(std::unique_ptr<UnitTask> child)
{
    if (child)
        unit->addOrderStackTask(child.release());
}

std::vector<TargetMessage> AreaAttackTask::layoutLaunchSpots(uint32_t count) const
{
    std::vector<TargetMessage> spots;
    SimPlanet* planet = world->getPlanet(area.planetId);
    if (!planet || !planet->navWorld() || !planet->physics()) {
        KY_LOG(Error) << "AreaAttackTask::findNextTarget - Unit [" << unit->spec()->id
                      << "] was given an area on planet [" << area.planetId << "], which has no surface to aim at";
        return spots;
    }
    const float surface = planet->getMaxSurfaceRadius();
    const float planetRadius = planet->getRadius();
    // A sphere centred on the surface reaches the far side of the planet at twice the planet's
    // radius. With a planet radius of 500, an area of radius 1000 or more is therefore laid out as
    // the whole planet.
    std::vector<ky::Vec3<float>> points =
        shape.radius < 2.0f * planetRadius
            ? qvent::layoutLaunchSpotsInArea(*planet->navWorld(), count, planetRadius, surface, shape.radius,
                                             shape.centre)
            : qvent::layoutLaunchSpotsOnPlanet(*planet->navWorld(), count, surface, 0.0f, shape.centre);
    for (const ky::Vec3<float>& p : points) {
        TargetMessage t;
        t.planetId = area.planetId;
        t.position = p;
        t.data.setSpot();
        spots.push_back(t);
    }
    return spots;
}

bool AreaAttackTask::findNextTarget()
{
    if (isLauncher) {
        // This must stay a reference: the pop below has to shrink the order's own list, or every
        // launcher of the order would aim at the same spot.
        std::vector<TargetMessage>& list = order ? order->targetList : ownSpots;
        if (list.empty()) {
            uint32_t launchers = 1;
            if (order) {
                launchers = 0;
                for (SimUnit* u : order->units)
                    launchers += carriesLauncherTypes(*u->spec());
            }
            list = layoutLaunchSpots(launchers);
        }
        if (list.empty())
            return false;
        current = list.back();
        list.pop_back();
        return true;
    }
    TargetMessage next = pickNextTarget(
        unit, area, false, [this](SimEntity* e) { return acceptTarget(e); },
        [this](SimEntity* c, SimEntity* b) { return compareTargets(c, b); }, false);
    // The planet id doubles as the "nothing found" mark; in that case current keeps the previous
    // target.
    if (next.planetId == SimUnit::kNoEntity)
        return false;
    current = next;
    return true;
}

bool AreaAttackTask::acceptTarget(SimEntity* candidate)
{
    SimUnit* u = candidate->asUnit();
    // A structure can't close the distance, so a target its primary weapon can't reach is refused
    // here. Mobile units skip this test because their attack child may still move them.
    if (isStructure) {
        SimWeapon* w = unitWeaponAt(unit, unit->spec()->primaryWeaponIndex);
        Targetable* t = candidate->targetable();
        if (t && (!w || !w->canReachTarget(t->getTarget())))
            return false;
    }
    if (Damageable* d = candidate->damageable(); d && d->isDead())
        return false;
    if (!u || !u->army() || !unit->army())
        return false;
    const uint32_t other = u->army()->index();
    if (!unit->army()->isHostileTo(other))
        return false;
    const uint32_t code = observabilityCode(candidate, unit->army()->index());
    // A contact with bit 8 set is accepted even when it is not in sight; compareTargets() then
    // ranks it behind visible ones.
    return inSight(code) || (code & 8u) != 0;
}

SimEntity* AreaAttackTask::compareTargets(SimEntity* candidate, SimEntity* best)
{
    SimWeapon* w = unitWeaponAt(unit, unit->spec()->primaryWeaponIndex);
    SimUnit* c = candidate->asUnit();
    SimUnit* b = best->asUnit();
    if (!c || !b || !w || !unit->army())
        return candidate;
    const uint32_t army = unit->army()->index();
    // A lower index is the better priority. An unseen candidate gets INT_MAX, so it loses to a
    // best that has any smaller index.
    const int32_t rankC = inSight(observabilityCode(c, army)) ? w->targetPriorityIndex(c) : INT_MAX;
    const int32_t rankB = w->targetPriorityIndex(b);
    if (rankB < rankC)
        return best;
    if (rankC < rankB)
        return candidate;
    const int32_t now = world->now();
    const float eC = c->getExpectedDamageFraction(unit, now);
    const float eB = b->getExpectedDamageFraction(unit, now);
    // Spreads fire away from targets that already have plenty of damage on the way. A candidate at
    // 2.0 loses to a best at 0.5 but beats one at 3.0; a candidate at 1.5 or less skips this test
    // and distance decides.
    if (eC > 1.5f && eC != eB)
        return eC < eB ? candidate : best;
    const ky::Vec3<float> here = unit->getPosition(now);
    // Squared distances order the same way as real ones, so no root is needed. On a tie the
    // candidate wins.
    return distanceSq(b->getPosition(now), here) < distanceSq(c->getPosition(now), here) ? best : candidate;
}

int32_t AreaAttackTask::nextOrEnd(bool afterPatrol)
{
    if (findNextTarget()) {
        state = AttackNext;
        return 1;
    }
    // A patrol that turned up nothing ends the task; without this check the unit would patrol the
    // centre forever. A target found after the patrol leads back to AttackNext instead.
    if (afterPatrol) {
        setResult(2);
        state = Done;
        return 0;
    }
    if (isStructure) {
        setResult(1);
        state = Done;
        return 0;
    }
    state = PatrolArea;
    return 1;
}

int32_t AreaAttackTask::plan(int32_t from, int32_t)
{
    switch (state) {
    case Start: {
        if (!isStructure && !contains(unit->getPosition(from))) {
            const UnitSpec& spec = *unit->spec();
            // A unit without this capability bit can't be sent to the area, so the task fails
            // rather than push a move.
            if ((spec.command_caps & 1u) == 0) {
                setResult(1);
                state = Done;
                return 1;
            }
            const nav::GoalBehavior behavior =
                spec.navigation ? spec.navigation->aggressive_behavior : nav::GoalBehavior::Follow;
            // Except for Line, the unit may stop one attack range outside the edge: radius 100 and
            // range 60 give a goal radius of 160, from where the nearest edge is just in range.
            const float radius =
                behavior == nav::GoalBehavior::Line ? shape.radius : shape.radius + attackRange;
            TargetMessage goal = area;
            goal.data.setSpot();
            push(createMoveSubTask(this, goal, radius, kPi, behavior, false, nullptr));
            state = MoveToArea;
            return 1;
        }
        return nextOrEnd(false);
    }
    case MoveToArea:
        if (childResult == 1) {
            setResult(1);
            state = Done;
            return 1;
        }
        // The returned value is dropped because the state alone carries the decision; if it became
        // Done, the next call returns -1.
        nextOrEnd(false);
        return 1;
    case AttackNext:
        push(createAttackSubTask(this, current));
        state = AfterAttack;
        return 1;
    case PatrolArea: {
        TargetMessage centre;
        centre.planetId = area.planetId;
        centre.position = area.position;
        centre.data.setSpot();
        push(std::unique_ptr<UnitTask>(new PatrolTask(this, centre)));
        state = AfterPatrol;
        return 1;
    }
    case AfterAttack:
        // One spot per launcher: going on to nextOrEnd() would take a spot meant for another
        // launcher, or lay out a new list once this one is empty.
        if (isLauncher) {
            setResult(2);
            state = Done;
            return 1;
        }
        return nextOrEnd(false);
    case AfterPatrol: return nextOrEnd(true);
    case Done: return -1;
    default: ky::fatal("Unknown state reached in Area Attack Task - plan()");
    }
}
