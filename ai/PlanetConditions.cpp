// BuildCondition: the planet family's types that read this planet and the
// brain's other planet managers (35, 42 to 48): presence on another planet,
// planet counts, gas giant, main economy planet, respawn, nowhere to run and
// blocked expansion. The family's other types (30 to 34, 36 to 41, 84 to 92)
// read the expansion list, the planet weapon state and the interplanetary
// help registry, which are not built yet; they answer false until then.
#include "ai/AIBrain.h"
#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "ai/PlanetManager.h"
#include "ai/strategy/StrategicManager.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"
#include "trelproto/records/PlanetConfig.h"

bool BuildCondition::checkPlanet(PlanetManager* pm)
{
    if (!pm || !pm->planet())
        return false;
    const bool boolean = spec_.boolean;
    const SimPlanet& planet = *pm->planet();
    auto livePlanets = [this](bool startingOnly) {
        uint32_t n = 0;
        for (const ky::Ref<SimPlanet>& p : brain->world()->planets) {
            if (!p->isDead() && (!startingOnly || p->config().starting_planet))
                ++n;
        }
        return n;
    };

    switch (int32_t(type_)) {
    case 35: {  // PresenceOnOtherPlanet
        // True for `boolean` as soon as another live planet has a base that
        // is not lost; with none, true for a false `boolean` only when some
        // other live planet was there to look at.
        bool visited = false;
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
        return compare(float(livePlanets(false)), spec_.value0, compare0_);
    case 43:  // SpawnablePlanetCount
        return compare(float(livePlanets(true)), spec_.value0, compare0_);
    case 44:  // PlanetIsGasGiant
        return !planet.hasTerrain() == boolean;
    case 45:  // PlanetIsMainEcoBase
        return pm->isMainEcoBase == boolean;
    case 46:  // PlanetIsRespawnable
        return planet.respawns() == boolean;
    case 47:  // NoWhereToRun
        return pm->strategicManager() && pm->strategicManager()->noWhereToRun() == boolean;
    case 48:  // UnableToExpand
        return pm->expansionBlocked() == boolean;
    default:
        return false;
    }
}
