// BuildCondition: the base, build-site and production family (types 49 to
// 67, 70 to 83 and 112): a base's metal spots, whether the building unit can
// reach a spot, a control point or a site, the base's role and state,
// distances, factory slots and the planet's fabber and factory needs.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "ai/BuildItem.h"
#include "ai/PlanetManager.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/StringUtil.h"
#include "nav/AgentQueries.h"
#include "nav/AgentSpec.h"
#include "nav/MoveType.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/SimUnit.h"
#include "specs/FeatureSpec.h"
#include "specs/UnitSpec.h"

namespace {

// Whether the unit can path to the point within `reach`.
bool reaches(PlanetManager& pm, SimUnit& unit, const ky::Vec3<float>& point, float reach)
{
    // A planet without a nav world, or a unit without an agent, counts as not reaching the point,
    // so callers need no check of their own for the world.
    nav::NavWorld* nav = pm.planet()->navWorld();
    nav::Agent* agent = unit.navAgent();
    if (!nav || !agent)
        return false;
    // The query gets a local copy, so the caller's spot or site stays as it was whatever the query
    // does to its goal.
    ky::Vec3<float> goal = point;
    return nav::canPathToDestinationWithFixup(*nav, *agent, goal, reach);
}

// Half the diagonal of a square of the spec's larger placement extent.
float halfDiagonal(const UnitSpec& spec)
{
    // Extents of 6 by 4 take the larger, 6, and give sqrt(2 * 3 * 3), about 4.24: the distance
    // from the centre to a corner of the square, so it covers the footprint at whatever heading.
    const float e = std::max(spec.placement_size.x, spec.placement_size.y);
    return std::sqrt(2.0f * (e / 2) * (e / 2));
}

// A unit without navigation data counts as neither, so the control point condition treats it as a
// ground unit and widens its reach.
bool fliesOrOrbits(const SimUnit& unit)
{
    const UnitSpec* spec = unit.spec();
    if (!spec || !spec->navigation)
        return false;
    const auto type = static_cast<uint32_t>(spec->navigation->type);
    return type == 8 || type == 9;  // air, orbital
}

}  // namespace

// Works in two stages. The first switch answers from the base, the unit and the planet; types it
// doesn't know drop out of it to the strategic manager's needs in the second switch, where a type
// unknown there too gives false. A missing input mostly gives false outright, before `boolean` is
// applied, so a negated condition doesn't become true just because there is no base or unit.
bool BuildCondition::checkBase(SimUnit* unit, PlanetManager* pm, BaseManager* base, BuildItem* item)
{
    const bool boolean = spec_.boolean;
    auto vsValue0 = [this](float measured) { return compare(measured, spec_.value0, compare0_); };

    switch (int32_t(type_)) {
    case 49:  // HasPersonalityTag
        return brain->personality().hasTag(spec_.string0) == boolean;
    case 50:  // BaseHasEmptyMetalSpotForBasic
    case 51:
        // Equality binds tighter than the logical and, so this reads "there is a base, and its
        // answer equals boolean". Type 50 asks for a basic extractor, 51 for an advanced one.
        return base && base->hasAvailableMetalSpot(int32_t(type_) == 50) == boolean;
    case 52:  // CanFindMetalSpotToBuildBasic
    case 53: {
        if (!base || !pm || !unit || !unit->navAgent())
            return false;
        const float reach = buildArmRange(*unit);
        bool fact = false;
        // One reachable spot settles the question, so the loop stops there and saves the remaining
        // path queries. An empty list leaves `fact` false, which satisfies a condition whose
        // `boolean` is false.
        for (const MetalSpotInfo& spot : base->availableMetalSpots(int32_t(type_) == 52)) {
            if (reaches(*pm, *unit, spot.position, reach)) {
                fact = true;
                break;
            }
        }
        return fact == boolean;
    }
    case 54: {  // CanFindControlPointToBuild
        if (!pm || !unit || !unit->navAgent())
            return false;
        const std::vector<ControlPointSite> points = pm->availableControlPoints();
        const UnitSpec* module = brain->specForFriendlyName("ControlModule");
        if (!module) {
            valid_ = false;  // the lookup has said why
            return false;
        }
        float reach = buildArmRange(*unit);
        // A ground unit gets the corner distances of both footprints on top of its arm range, as
        // it has to stop outside the module's footprint. With an arm range of 20, a module 10
        // across and a unit 4 across, the reach is 20 + 7.07 + 2.83, about 29.9. Flying and
        // orbital units keep the bare 20.
        if (!fliesOrOrbits(*unit) && unit->spec())
            reach += halfDiagonal(*module) + halfDiagonal(*unit->spec());
        bool fact = false;
        for (const ControlPointSite& p : points) {
            if (reaches(*pm, *unit, p.position, reach)) {
                fact = true;
                break;
            }
        }
        return fact == boolean;
    }
    case 55: {  // AllMetalSpotsFull
        if (!pm)
            return false;
        bool full = true;
        for (const ky::Ref<BaseManager>& b : pm->bases()) {
            // The main base counts in whatever state it is; other bases count while active. A free
            // spot at a threatened outpost therefore doesn't stop the planet from being full.
            if (b.get() != pm->mainBase() && b->activityState != BaseManager::kActive)
                continue;
            // A spot free for either extractor tier is enough. With no bases at all, `full` keeps
            // its initial true.
            if (b->hasAvailableMetalSpot(true) || b->hasAvailableMetalSpot(false)) {
                full = false;
                break;
            }
        }
        return full == boolean;
    }
    case 56:  // IsMainBase
        return base && pm && (pm->mainBase() == base) == boolean;
    case 57:  // BaseThreatened
        return base && (base->activityState != BaseManager::kActive) == boolean;
    case 58: {  // DistFromMainBase
        if (!pm || !pm->mainBase() || !base)
            return false;
        return vsValue0(pm->surfaceDistanceTo(base->center(), pm->mainBase()->center()));
    }
    case 59: {  // DistFromNearestEnemyThreat: infinitely far with no enemy known
        if (!base || !pm)
            return false;
        const StrategicManager* strategy = pm->strategicManager();
        return vsValue0(strategy ? strategy->closestEnemyDistance(base->center())
                                 : std::numeric_limits<float>::infinity());
    }
    case 60:  // FactoryHasOpenSlot
        return unit && unit->findFreeFactorySlot() != -1;
    case 61: {  // FactorySlotsEmpty
        if (!unit)
            return false;
        // A stored object still occupies the factory, so the fact is false whatever the arm is
        // doing; `!boolean` is the same as comparing false with `boolean`.
        if (unit->getReadyStoredObject())
            return !boolean;
        bool empty = true;
        if (const SimBuildArm* arm = unit->getBuildArm()) {
            const TargetMessage& t = arm->target();
            const size_t kind = t.data.value.index();
            // The arm counts as idle when its target has planetId 0xFFFFFFFF and holds alternative
            // 0 or 6. The test goes by index, so reordering the alternatives of the target's value
            // would change this answer.
            empty = t.planetId == 0xFFFFFFFFu && (kind == 0 || kind == 6);
        }
        return empty == boolean;
    }
    case 82:  // CanDeployLandFromBase
        return base && base->canDeployLand == boolean;
    case 83:
        return base && base->canDeployNaval == boolean;
    case 112:
        return canFindPlaceToBuild(unit, pm, base, item);
    default:
        break;
    }
    // The fabber and factory needs: the strategic manager's answers, given
    // unchanged whatever `boolean` says (for the factories it switches the
    // tier ratio check on).
    StrategicManager* strategy = pm ? pm->strategicManager() : nullptr;
    // Without a planet manager or its strategic manager no need can be judged, and the condition
    // fails.
    if (!strategy)
        return false;
    const int32_t t = int32_t(type_);
    // Codes 4, 5 and 38 are the same ones BaseManager::canBuildFactoryType switches on; keep the
    // two in step.
    constexpr uint8_t kTank = 4, kBot = 5, kNaval = 37, kAir = 38, kOrbital = 39;
    switch (t) {
    // In the paired cases from here to 79 the even type asks about the basic tier and the odd one
    // about the other: 62 passes true, 63 passes false.
    case 62:  // NeedBasicVehicleFabber
    case 63:
        return strategy->needFabber(kTank, t == 62);
    case 64:  // NeedBasicBotFabber
    case 65:
        return strategy->needFabber(kBot, t == 64);
    case 66:  // NeedBasicAirFabber
    case 67:
        return strategy->needFabber(kAir, t == 66);
    case 70:  // NeedBasicLandFactory: vehicles, or else bots
    case 71:
        // The bot question is put when vehicles aren't needed; a yes for vehicles ends the
        // evaluation.
        return strategy->needFactory(kTank, t == 70, boolean) || strategy->needFactory(kBot, t == 70, boolean);
    case 72:  // NeedBasicVehicleFactory
    case 73:
        return strategy->needFactory(kTank, t == 72, boolean);
    case 74:  // NeedBasicBotFactory
    case 75:
        return strategy->needFactory(kBot, t == 74, boolean);
    case 76:  // NeedBasicAirFactory
    case 77:
        return strategy->needFactory(kAir, t == 76, boolean);
    case 78:  // NeedBasicNavalFactory
    case 79:
        return strategy->needFactory(kNaval, t == 78, boolean);
    case 80:  // NeedOrbitalLauncher
        // The orbital pair passes a constant false as the last argument, so `boolean` doesn't
        // reach the manager here. The launcher takes the basic flag, the orbital factory the
        // other.
        return strategy->needFactory(kOrbital, true, false);
    case 81:  // NeedOrbitalFactory
        return strategy->needFactory(kOrbital, false, false);
    default:
        return false;
    }
}

// The checks run from cheap to dear: spec lookup, planet surface, feature needs, then the site
// list and a path query per site.
bool BuildCondition::canFindPlaceToBuild(SimUnit* unit, PlanetManager* pm, BaseManager* base, BuildItem* item)
{
    if (!base || !pm)
        return false;
    AI_ZONE("BuildCondition::CanFindPlaceToBuild");
    const UnitSpec* spec = brain->specForFriendlyName(spec_.string0);
    if (!spec) {
        valid_ = false;  // the lookup has said why
        return false;
    }
    // A planet that can't host the structure is an ordinary no, so the condition stays valid,
    // unlike in the two cases where valid_ is cleared.
    if (!pm->planet()->allowsSurfaceRequirements(uint32_t(spec->build_restrictions)))
        return false;
    // A structure that needs a metal spot or control point can't be placed by footprint alone;
    // those have their own conditions above. Naming one here is a data error, so it is reported
    // and the condition marked invalid.
    if ((spec->feature_requirements & (FEATURETYPE_Metal_Spot | FEATURETYPE_Control_Point)) != 0) {
        report(ky::format("BuildCondition: Spec %s requires a feature", spec->id.c_str()), false);
        valid_ = false;
        return false;
    }
    if (!unit || !unit->navAgent() || !item)
        return false;
    // The list is copied because the returned one belongs to the base's cache and lasts just until
    // the next call for the same item. Sites are sorted around the base centre, not the unit.
    const std::vector<BuildLocation> sites =
        base->buildLocations(BuildFootprint::of(*spec), uint32_t(spec->spawn_layers), base->center(), *item);
    const float reach = buildArmRange(*unit);
    for (const BuildLocation& l : sites) {
        if (reaches(*pm, *unit, l.position, reach))
            return true;
    }
    return false;
}
