// Platoon target searches and stand-off moves: what the attack tasks ask of
// their platoon once enemies are near.
#include <cmath>
#include <cstring>
#include <limits>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/Platoon.h"
#include "history/UnitHistory.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/PathGraph.h"
#include "physics/WorldLayer.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderSupport.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/tools/SimTool.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitSpecSet.h"

namespace {

// It is the smallest normal float, so adding it to a length of ordinary size leaves the result
// unchanged.
constexpr float kTiny = 1.1754944e-38f;  // keeps a zero length from dividing by zero

// Move types from 8 up skip the navigation checks in TargetSearch::reachable().
bool isFreeFlying(uint8_t moveType)
{
    return moveType >= 8;
}

// Hostile to the brain's army (an army beyond its table counts as hostile)
// and seen by it now or remembered: a ghost or in sight, or on radar.
bool isVisibleEnemy(const AIBrain& brain, SimUnit* unit)
{
    // Units without an army and units of the brain's own army are rejected before the hostility
    // table is asked.
    const SimArmy* own = brain.army();
    const SimArmy* other = unit->army();
    if (!other || other == own || !own->isHostileTo(other->index()))
        return false;
    // The low three bits hold a level and bit 3 is a separate flag; either is enough. Code 8
    // passes on the flag with level 0, code 5 fails, and code 13 passes again because the flag is
    // set.
    const uint32_t code = observabilityCode(unit, own->index());
    const uint32_t level = code & 7u;
    return (level >= 1 && level <= 4) || (code & 8u);
}

// The scores of findPlatoonTarget's criteria 1 to 5.
float targetScore(SimUnit* unit, int32_t criterion, int32_t now)
{
    // The spec is read without a null test, so callers must have checked it, as findPlatoonTarget
    // does.
    const UnitSpec* spec = unit->spec();
    switch (criterion) {
    case 1: {
        // Sums rate of fire times damage over the weapons whose ammo spec is complete: a weapon
        // firing 2 a second for 50 adds 100. An unarmed unit scores 0, which can still win when
        // nothing better is found.
        float sum = 0;
        for (const std::unique_ptr<SimTool>& tool : unit->tools()) {
            SimWeapon* w = tool->asWeapon();
            if (w && w->ammoSpec() && w->ammoSpec()->isComplete() && tool->spec())
                sum += tool->spec()->rate_of_fire * w->ammoSpec()->damage;
        }
        return sum;
    }
    case 2:
        return spec->build_metal_cost;
    case 3:
        // Energy counts a hundredth of metal, so 500 energy and 10 metal score 5 + 10 = 15.
        return spec->production.energy / 100.0f + spec->production.metal;
    case 4: {
        // A negative index must be ruled out before the cast to size_t, which would turn it into a
        // huge number. Units without a usable build arm score 0.
        const int32_t index = spec->buildArmIndex;
        if (index < 0 || size_t(index) >= unit->tools().size())
            return 0;
        SimTool* tool = unit->tools()[size_t(index)].get();
        return tool->asBuildArm() && tool->spec() ? tool->spec()->construction_demand.metal : 0.0f;
    }
    case 5:
        // The one score where the lowest value wins; findPlatoonTarget turns the comparison round
        // for it.
        return unit->unitHistory().health.sample(float(now));
    default:
        return 0;
    }
}

// What both searches share: the group's movement type, the ground under
// the search point, and the reach test against it.
struct TargetSearch {
    // The fields are meaningful only after start() has returned true. The nav pointer may still be
    // null then.
    SimPlanet* planet = nullptr;
    nav::NavWorld* nav = nullptr;
    const nav::Voxel* ground = nullptr;
    uint8_t moveType = 0;
    float range = 0;  // the group's longest weapon range

    // Fails when the units share no movement type, the platoon has no planet, or no ground is
    // found under the search point. Both searches then return null without looking at a unit.
    bool start(const Platoon& platoon, const ky::Vec3<float>& at)
    {
        const auto [found, common] = mostRestrictiveCommonMoveType(platoon.units());
        planet = platoon.planet();
        if (!found || !planet)
            return false;
        moveType = common;
        ground = projectToPlanetSurface(*planet, at, moveType);
        if (!ground)
            return false;
        // A null nav world is no failure here, because free-flying groups never use it;
        // reachable() turns it into a refusal for the others.
        nav = planet->navWorld();
        range = platoon.maxWeaponRange();
        return true;
    }

    bool reachable(const ky::Vec3<float>& position) const
    {
        if (isFreeFlying(moveType))
            return true;
        if (!nav)
            return false;
        // Works on a copy, since snapping moves the point. The voxel near the target is looked up
        // with the group's weapon range, and the target counts as reachable when that voxel is
        // connected to the search ground for this movement type.
        ky::Vec3<float> p = position;
        nav::snapPosToGround(*nav, p, moveType, 4.0f);
        const nav::Voxel* near =
            nav::findPathableNearVoxel(*nav, const_cast<nav::Voxel*>(ground), p, moveType, range);
        const nav::PathGraphImpl* graph = nav->pathGraph();
        return near && graph && graph->areVoxelsConnected(*ground, *near, moveType);
    }
};

float unitFloat(uint32_t bits)
{
    float f;
    // Copying the bytes avoids the undefined behaviour of reading an integer through a float
    // pointer.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A value in [0, 1): the state's low 23 bits as the mantissa of a number in [1, 2), less 1.
float unitInterval(uint32_t state)
{
    // The fixed bits are those of 1.0f. State 0 gives 1.0 - 1 = 0, state 0x400000 gives 1.5 - 1 =
    // 0.5, and the largest mantissa stays just under 1.
    return unitFloat(0x3f800000u | (state & 0x7fffffu)) - 1.0f;
}

}  // namespace

int32_t Platoon::layersCanAttackFrom() const
{
    // Stays 0 for a platoon without units or weapons.
    int32_t layers = 0;
    for (SimUnit* u : units()) {
        for (const std::unique_ptr<SimTool>& tool : u->tools()) {
            if (SimWeapon* w = tool->asWeapon())
                layers |= w->ammoLayers();
        }
    }
    return layers;
}

// Goes through the enemies around the point and keeps one that is nearer than the best so far and
// whose priority entry is no later than that one's. Returns null when nothing qualifies, even if
// currentTarget is still alive.
SimUnit* Platoon::findPrioritizedTarget(const ky::Vec3<float>& at, float radius,
                                        const std::vector<UnitSpecSet>& priorities, bool checkReach,
                                        SimUnit* currentTarget) const
{
    AI_ZONE("Platoon::findPrioritizedTarget");
    TargetSearch search;
    if (!search.start(*this, at))
        return nullptr;
    AIBrain& b = *brain();
    const int32_t now = b.world()->now();
    SimUnit* best = nullptr;
    float bestDistance = std::numeric_limits<float>::infinity();
    // Larger than any real index, so at first the length of the priority list is the only bound.
    size_t bestIndex = 2147483647;
    // A live current target only limits which entries are considered. It is not entered as the
    // best, so it must be found again by the walk to be returned.
    if (currentTarget && !currentTarget->isDead()) {
        for (size_t i = 0; i < priorities.size(); ++i) {
            if (priorities[i].contains(currentTarget->spec()))
                bestIndex = i;
        }
    }
    planetManager()->enumUnitsAroundPoint(at, radius, ~0u, [&](SimUnit* u) {
        if (!u->spec() || !isVisibleEnemy(b, u) || !canAttackTarget(u))
            return true;
        const ky::Vec3<float> p = u->getPosition(now);
        for (size_t i = 0; i < priorities.size() && i <= bestIndex; ++i) {
            if (!priorities[i].contains(u->spec()))
                continue;
            const float d = surfaceDistance(at, p, *search.planet);
            if (d < bestDistance) {
                if (!checkReach || search.reachable(p)) {
                    best = u;
                    bestDistance = d;
                    bestIndex = i;
                }
                // Distance and reach depend on the unit alone, so after a failed reach test the
                // later entries could not change the answer.
                break;
            }
        }
        return true;
    });
    return best;
}

// Criterion 0 picks the nearest unit, 1 to 4 the highest targetScore and 5 the lowest, with equal
// scores settled by distance.
SimUnit* Platoon::findPlatoonTarget(const ky::Vec3<float>& at, float radius, const UnitSpecSet& specs,
                                    int32_t criterion) const
{
    AI_ZONE("Platoon::findPlatoonTarget");
    if (criterion < 0 || criterion > 5)
        return nullptr;
    TargetSearch search;
    if (!search.start(*this, at))
        return nullptr;
    AIBrain& b = *brain();
    const int32_t now = b.world()->now();
    // NaN stands for nothing chosen yet. A unit that fails the reach test leaves it in place, so
    // the next one is again treated as the first.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SimUnit* best = nullptr;
    float bestDistance = nan, bestScore = nan;
    // Reach is the costly test: it runs only for a unit that would win.
    planetManager()->enumUnitsAroundPoint(at, radius, ~0u, [&](SimUnit* u) {
        if (!u->spec() || !specs.contains(u->spec()) || !isVisibleEnemy(b, u) || !canAttackTarget(u))
            return true;
        const ky::Vec3<float> p = u->getPosition(now);
        if (criterion == 0) {
            const float d = surfaceDistance(at, p, *search.planet);
            if ((std::isnan(bestDistance) || d < bestDistance) && search.reachable(p)) {
                best = u;
                bestDistance = d;
            }
            return true;
        }
        const float score = targetScore(u, criterion, now);
        const bool wins = criterion == 5 ? score < bestScore : score > bestScore;
        if (std::isnan(bestScore) || wins) {
            if (search.reachable(p)) {
                best = u;
                bestScore = score;
                bestDistance = surfaceDistance(at, p, *search.planet);
            }
        } else if (score == bestScore) {
            // Units of one spec often tie exactly, for instance on metal cost: of two costing 300
            // at distances 80 and 50, the one at 50 wins if it can be reached.
            const float d = surfaceDistance(at, p, *search.planet);
            if (d < bestDistance && search.reachable(p)) {
                best = u;
                bestDistance = d;
            }
        }
        return true;
    });
    return best;
}

namespace {

// The stand-off rule of both moves; micro adds a sideways step.
void standOff(Platoon& platoon, SimPlanet* planet, SimUnit* target, float range, bool force, int32_t squads,
              bool micro)
{
    if (!target)
        return;
    // The negated comparison ends the move for a NaN position as well as for a zero one.
    const auto [P, D] = platoon.positionAndDiameter(squads);
    if (!(ky::lengthSquared(P) > 0))
        return;
    // Aims 5 percent inside the given range and never below 1, which also replaces a NaN range.
    float r = range * 0.95f;
    if (!(r > 1.0f))
        r = 1.0f;
    const ky::Vec3<float> T = target->getPosition(platoon.brain()->world()->now());
    const ky::Vec3<float> delta = T - P;
    const float dist = ky::length(delta);
    // With range 100 and diameter 40, r is 95 and the wanted distance is 10 + (95 - 20) = 85. A
    // group at 120 closes in, one at 60 backs off.
    const float want = 0.25f * D + std::max(r - 0.5f * D, 0.0f);
    const float e = dist - want;
    // Within one unit of the wanted distance no order is given, which keeps small drifts from
    // causing new moves.
    if (e >= -1.0f && e <= 1.0f)
        return;
    if (e > 1.0f) {
        // Squads already on their way keep their order unless forced. The force flag matters only
        // for closing in; backing off is ordered even while they move.
        if (!force && platoon.hasMovingUnits(squads))
            return;
        platoon.moveToUnit(target, squads);
        return;
    }
    if (!(e < -1.0f))
        return;  // NaN: nothing to measure against
    const ky::Vec3<float> u = delta / (dist + kTiny);
    // In the example at distance 60, e is -25 and back is -25 - 30 = -55, so the point lies 55
    // units behind the group, away from the target.
    const float back = e - (D - 0.25f * D);
    ky::Vec3<float> point = P + u * back;
    if (micro) {
        // The direction from the planet's centre through the group; crossed with u it gives a
        // sideways direction.
        const ky::Vec3<float> up = P / (ky::length(P) + kTiny);
        AIBrain& brain = *platoon.brain();
        // The brain's own generator: brains tick in parallel.
        float k = ((D + 20.0f) - (D + 5.0f)) * unitInterval(brain.nextRandom()) + (D + 5.0f);
        // The first draw set a size from D + 5 up to D + 20, 45 to 60 for a diameter of 40. The
        // low bit of a second draw picks the side.
        if ((brain.nextRandom() & 1u) == 0)
            k = -k;
        point += ky::cross(u, up) * k;
    }
    platoon.moveTo(planet, point, false, true, squads);
}

}  // namespace

void Platoon::keepTargetAtRange(SimPlanet* planet, SimUnit* target, float range, bool force, int32_t squads)
{
    standOff(*this, planet, target, range, force, squads, false);
}

void Platoon::microAroundTarget(SimPlanet* planet, SimUnit* target, float range, bool force, int32_t squads)
{
    standOff(*this, planet, target, range, force, squads, true);
}
