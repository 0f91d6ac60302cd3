// BuildCondition: the threat and presence family (types 24 to 29 and 93 to
// 106): enemy presence on the planet by kind, summed enemy threat of an
// influence type on this planet, its gravity well, the system, around a base
// or of one army, the ratios of enemy to allied threat, and the facts the
// planet's strategic manager keeps.
#include <array>

#include "ai/AIBrain.h"
#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "ai/InfluenceType.h"
#include "ai/PlanetManager.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/StrategicManager.h"
#include "physics/celestial/CelestialBody.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitTypeDB.h"

namespace {

// The body a planet orbits; null when it orbits the star (or has no body).
const CelestialBody* orbitParent(const CelestialBody* body)
{
    if (!body || !body->mGravWell || body->mGravWell->mId < 0)
        return nullptr;
    return body->mGravWell;
}

// Whether `p` lies in the gravity well of `t`: one of them orbits the other,
// or both orbit the same body. A planet belongs to its own well only when it
// orbits something.
bool inGravityWell(const SimPlanet& p, const SimPlanet& t)
{
    const CelestialBody* bodyP = p.getCelestialBody();
    const CelestialBody* bodyT = t.getCelestialBody();
    const CelestialBody* parentP = orbitParent(bodyP);
    const CelestialBody* parentT = orbitParent(bodyT);
    if (!parentP && !parentT)
        return false;
    return parentP == bodyT || parentT == bodyP || parentP == parentT;
}

}  // namespace

bool BuildCondition::checkThreat(PlanetManager* pm, BaseManager* base)
{
    StrategicManager* strategy = pm ? pm->strategicManager() : nullptr;
    if (!strategy)
        return false;
    InfluenceMap& map = *strategy->influenceMap();
    const bool boolean = spec_.boolean;
    auto vsValue0 = [this](float measured) { return compare(measured, spec_.value0, compare0_); };
    // An empty text selects the sum of every type; any other must name one.
    auto parse = [this](const std::string& text, InfluenceType& out) {
        out = InfluenceType::All;
        if (text.empty() || influenceTypeFromString(text, out))
            return true;
        report("BuildCondition: Unknown influence type " + text, false);
        valid_ = false;
        return false;
    };
    auto presence = [&](std::initializer_list<InfluenceType> types) {
        return strategy->hasEnemyThreatOfTypes(std::span<const InfluenceType>(types.begin(), types.size())) == boolean;
    };
    // The enemy threat of the live planets that pass `in`, each read from
    // its own planet's map, in the brain's list order.
    auto sumOver = [&](InfluenceType type, auto&& in) {
        float sum = 0;
        for (const ky::Ref<PlanetManager>& other : brain->planetManagers()) {
            if (other->isGone() || !in(*other))
                continue;
            if (StrategicManager* s = other->strategicManager())
                sum += s->influenceMap()->getTotalPlanetEnemyThreat(type);
        }
        return sum;
    };
    auto gravWellSum = [&](InfluenceType type) {
        return sumOver(type, [&](PlanetManager& other) { return inGravityWell(*other.planet(), *pm->planet()); });
    };
    auto systemSum = [&](InfluenceType type) { return sumOver(type, [](PlanetManager&) { return true; }); };
    // The first army not allied with ours whose threat of the type is
    // strictly greater than every earlier one's, starting from 0.
    auto topEnemyThreat = [&](InfluenceType type) {
        float top = 0;
        for (const ky::Ref<SimArmy>& army : brain->world()->armies) {
            if (!strategy->isOpposing(army.get()))
                continue;
            const float threat = map.getTotalPlanetThreatForArmy(army.get(), type);
            if (threat > top)
                top = threat;
        }
        return top;
    };

    InfluenceType a = InfluenceType::All;
    InfluenceType b = InfluenceType::All;
    switch (int32_t(type_)) {
    case 24:  // AloneOnPlanet
        return strategy->isAloneOnPlanet() == boolean;
    case 25:  // EnemyPresenceOnPlanet
        return presence({InfluenceType::Land, InfluenceType::Air, InfluenceType::Naval});
    case 26:  // EnemySurfacePresenceOnPlanet
        return presence({InfluenceType::Land, InfluenceType::Naval, InfluenceType::Sub});
    case 27:  // EnemyAirPresenceOnPlanet
        return presence({InfluenceType::Air});
    case 28:  // EnemyOrbitalPresenceOnPlanet
        return presence({InfluenceType::Orbital});
    case 29:  // HaveFullPlanetIntel
        return strategy->haveFullPlanetIntel() == boolean;
    case 93:  // GravWellThreat
        return parse(spec_.string0, a) && vsValue0(gravWellSum(a));
    case 94:  // SystemThreat
        return parse(spec_.string0, a) && vsValue0(systemSum(a));
    case 95:  // PlanetThreat
        return parse(spec_.string0, a) && vsValue0(map.getTotalPlanetEnemyThreatOnPlanet(a));
    case 96:  // BaseThreat
        if (!base)
            return false;
        return parse(spec_.string0, a) &&
               vsValue0(map.getThreatForPosition(base->center(), base->outerRadius(),
                                                 int32_t(DiplomaticState::Hostile), a));
    case 97:  // FocusTargetThreat
        if (!strategy->focusTarget())
            return true;
        return parse(spec_.string0, a) && vsValue0(map.getTotalPlanetThreatForArmy(strategy->focusTarget(), a));
    case 98:  // PlanetHighestEnemyArmyThreat
        return parse(spec_.string0, a) && vsValue0(topEnemyThreat(a));
    case 99:  // GravWellToPlanetThreatRatio
        return parse(spec_.string0, a) && parse(spec_.string1, b) &&
               vsValue0(ratioOf(gravWellSum(a), map.getTotalPlanetAllyThreat(b)));
    case 100:  // SystemToPlanetThreatRatio
        return parse(spec_.string0, a) && parse(spec_.string1, b) &&
               vsValue0(ratioOf(systemSum(a), map.getTotalPlanetAllyThreat(b)));
    case 101:  // PlanetThreatRatio
        return parse(spec_.string0, a) && parse(spec_.string1, b) &&
               vsValue0(ratioOf(map.getTotalPlanetEnemyThreat(a), map.getTotalPlanetAllyThreat(b)));
    // The last three read their second operand first.
    case 102: {  // BaseThreatRatio
        if (!base)
            return false;
        if (!parse(spec_.string1, b) || !parse(spec_.string0, a))
            return false;
        const float hostile = map.getThreatForPosition(base->center(), base->outerRadius(),
                                                       int32_t(DiplomaticState::Hostile), a);
        const float allied = map.getThreatForPosition(base->center(), base->outerRadius(),
                                                      int32_t(DiplomaticState::Allied), b);
        return vsValue0(ratioOf(hostile, allied));
    }
    case 103:  // FocusTargetThreatRatio
        if (!strategy->focusTarget())
            return true;
        if (!parse(spec_.string1, b) || !parse(spec_.string0, a))
            return false;
        return vsValue0(ratioOf(map.getTotalPlanetThreatForArmy(strategy->focusTarget(), a),
                                map.getTotalPlanetThreatForArmy(brain->army(), b)));
    case 104:  // PlanetHighestEnemyArmyThreatRatio
        if (!parse(spec_.string1, b) || !parse(spec_.string0, a))
            return false;
        return vsValue0(ratioOf(topEnemyThreat(a), map.getTotalPlanetThreatForArmy(brain->army(), b)));
    case 105: {  // HaveSeenEnemyUnits
        UnitTypeDB* db = brain->armyUnitTypeDB();
        if (!db)
            return false;
        return strategy->haveSeenEnemyUnits(db->evalExpressionCached(spec_.unit_type_string0)) == boolean;
    }
    case 106:  // HaveHadANukeEvent
        return strategy->hadNukeEvent() == boolean;
    default:
        return false;
    }
}
