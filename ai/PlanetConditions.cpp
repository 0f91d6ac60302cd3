// BuildCondition: the planet family's types (30 to 37, 39 to 48, 84 to 92),
// which read this planet and the brain's other planet managers: planets
// without presence, presence elsewhere, whether the commander should leave,
// planet weapons and engines, planet counts and properties, nowhere to run,
// blocked expansion and the interplanetary help requests.
#include "ai/AIBrain.h"
#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "ai/FabberManager.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/PlanetManager.h"
#include "ai/platoons/Platoon.h"
#include "ai/strategy/StrategicManager.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"
#include "trelproto/records/PlanetConfig.h"

// Works out one fact about the planet and returns whether it equals the condition's boolean, or,
// for the two count types, how a count compares with value0. The fact comes from the strategic
// manager, from pm or its planet, from the interplanetary requests or from a walk over the brain's
// other planet managers. Where the strategic manager is needed and missing, the answer is false
// for either boolean, so a negated condition does not hold by default. A null pm, or one without a
// planet, gives false in the same way.
bool BuildCondition::checkPlanet(PlanetManager* pm)
{
    if (!pm || !pm->planet())
        return false;
    const bool boolean = spec_.boolean;
    const SimPlanet& planet = *pm->planet();
    // Walks the world's planets rather than the brain's managers, so a planet counts whether or
    // not this brain manages it.
    auto livePlanets = [this](bool startingOnly) {
        uint32_t n = 0;
        for (const ky::Ref<SimPlanet>& p : brain->world()->planets) {
            if (!p->isDead() && (!startingOnly || p->config().starting_planet))
                ++n;
        }
        return n;
    };

    StrategicManager* strategy = pm->strategicManager();
    InterplanetaryRequests& requests = brain->interplanetaryRequests();
    // Drops pm itself and managers that are gone, so the walks using it speak only of other
    // planets still in play.
    auto otherLive = [pm](const PlanetManager& other) { return &other != pm && !other.isGone(); };

    switch (int32_t(type_)) {
    case 30:  // PlanetWithoutPresence
    case 31:  // SafePlanetWithoutPresence
    case 32:  // PlanetOrGasGiantWithoutPresence
    case 33: {  // SafePlanetOrGasGiantWithoutPresence
        const int32_t t = int32_t(type_);
        // Type 30 leaves both flags false and the call gets (true, false, true, true, false); type
        // 33 sets both and the call gets (true, true, false, false, false).
        const bool safe = t == 31 || t == 33, gasGiants = t >= 32;
        return strategy && (strategy->findPlanetWithoutPresence(true, safe, !gasGiants, !gasGiants, false) != nullptr) ==
                               boolean;
    }
    case 34: {  // PlanetWithoutFabberWithTeleporter
        UnitTypeDB* db = brain->armyUnitTypeDB();
        if (!db)
            return false;
        const UnitSpecSet fabbers = db->evalExpressionCached("Fabber - Commander - Orbital");
        bool fact = false;
        for (const ky::Ref<PlanetManager>& other : brain->planetManagers()) {
            if (!otherLive(*other) || other->teleporters().empty())
                continue;
            // A planet whose fabber manager reports fabbers is passed over; one with no fabber
            // manager goes on to the platoon test.
            if (other->fabberManager() && other->fabberManager()->hasFabbersOnPlanet(true, true))
                continue;
            bool coming = false;
            // One listed platoon that is not in transit and holds a matching fabber is enough to
            // pass the planet over.
            if (const auto* list = requests.platoonsByPlanet.find(other->planet()->id())) {
                for (const ky::Ref<Platoon>& p : *list) {
                    if (!p->isInTransit() && p->numUnitsOfType(fabbers, false) > 0) {
                        coming = true;
                        break;
                    }
                }
            }
            // The first uncovered planet settles the fact. If no other live planet has a
            // teleporter, the fact stays false, which satisfies a false boolean.
            if (!coming) {
                fact = true;
                break;
            }
        }
        return fact == boolean;
    }
    case 36:  // WantCommanderOffPlanet
    case 37: {  // WantCommanderOffPlanetByTeleporter
        // With danger responses off the fact counts as false: a true boolean gets false and a
        // false one gets true, even without a strategic manager.
        if (!brain->personality().enable_commander_danger_responses)
            return !boolean;
        return strategy && strategy->wantCommanderOffPlanet(int32_t(type_) == 37) == boolean;
    }
    case 39:  // PlanetHasUseablePlanetWeapon
        return strategy && strategy->planetWeaponUsable() == boolean;
    case 40:  // PlanetCanBeUsedAsKineticWeapon
        return strategy && strategy->planetCouldBeUsedAsKineticWeapon() == boolean;
    case 41:  // HaveThrustToMovePlanet
        return strategy && strategy->controlsPlanetEngines() == boolean;
    case 84:  // OtherPlanetNeedsReconAssistance
        return bool(requests.firstActiveReconRequest(pm)) == boolean;
    case 85:  // OtherPlanetNeedsLandUnitAssistance
        return bool(requests.pickLandRequest(pm)) == boolean;
    case 86:  // OtherPlanetNeedsOrbitalUnitAssistance
        return bool(requests.pickOrbitalRequest(pm)) == boolean;
    case 87: {  // OtherPlanetCanReceiveLandUnitAssistance
        bool fact = false;
        for (const ky::Ref<PlanetManager>& other : brain->planetManagers()) {
            // Both must hold on the same planet. An open request on one planet and a teleporter on
            // another do not make the fact true.
            if (otherLive(*other) && other->hasOpenLandRequest() && !other->teleporters().empty()) {
                fact = true;
                break;
            }
        }
        return fact == boolean;
    }
    case 88: {  // OtherPlanetCanProvideLandUnitAssistance
        bool fact = false;
        for (const ky::Ref<PlanetManager>& other : brain->planetManagers()) {
            if (otherLive(*other) && other->strategicManager() &&
                other->strategicManager()->canProvideLandUnitAssistance()) {
                fact = true;
                break;
            }
        }
        return fact == boolean;
    }
    case 89:  // CanProvideLandUnitAssistance
        return strategy && strategy->canProvideLandUnitAssistance() == boolean;
    case 90:  // ThisPlanetNeedsLandUnitAssistance
        return pm->hasOpenLandRequest() == boolean;
    case 91:  // ThisPlanetNeedsReconAssistance
        return pm->hasOpenReconRequest() == boolean;
    case 92:  // ThisPlanetNeedsOrbitalUnitAssistance
        return pm->hasOpenOrbitalRequest() == boolean;
    case 35: {  // PresenceOnOtherPlanet
        // True for `boolean` as soon as another live planet has a base that
        // is not lost; with none, true for a false `boolean` only when some
        // other live planet was there to look at.
        bool visited = false;
        // With boolean false, another live planet whose bases are all deactivated gives true,
        // while having no other live planet gives false. Types 34, 87 and 88 give true in that
        // second case.
        for (const ky::Ref<PlanetManager>& other : brain->planetManagers()) {
            if (other.get() == pm || other->isGone())
                continue;
            visited = true;
            for (const ky::Ref<BaseManager>& b : other->bases()) {
                if (b->activityState != BaseManager::kDeactivated)
                    return boolean;
            }
        }
        return visited && !boolean;
    }
    case 42:  // PlanetCount
        // This planet is part of the count while it lives, unlike in the walks over other
        // managers.
        return compare(float(livePlanets(false)), spec_.value0, compare0_);
    case 43:  // SpawnablePlanetCount
        return compare(float(livePlanets(true)), spec_.value0, compare0_);
    case 44:  // PlanetIsGasGiant
        // The negation binds before the comparison, so this reads "has no terrain" == boolean.
        return !planet.hasTerrain() == boolean;
    case 45:  // PlanetIsMainEcoBase
        return pm->isMainEcoBase == boolean;
    case 46:  // PlanetIsRespawnable
        return planet.respawns() == boolean;
    case 47:  // NoWhereToRun
        return pm->strategicManager() && pm->strategicManager()->noWhereToRun() == boolean;
    case 48:  // UnableToExpand
        return pm->expansionBlocked() == boolean;
    // A type without a case here, such as 38, gives false for either boolean.
    default:
        return false;
    }
}
