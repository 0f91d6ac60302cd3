// The strategic manager's expansion and planet priorities: when and where
// the planet wants a new base, which planet without presence the army
// should go to next, whether the commander should leave, whether the planet
// can send land units, and the two levels the brain ranks its planets by.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/FabberManager.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/IntelManager.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/Saturate.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/PlanetConfig.h"

namespace {

constexpr float kTakenShareForRoom = 0.25f;  // of a base's spots taken before its room is looked at
constexpr float kFilledShareForMetal = 0.5f;  // a base filled at most this much still has metal
// Taken off a position's score for each metal spot. Scores are in surface distance and the lowest
// wins, so one spot makes up for 35 units of distance.
constexpr float kMetalSpotReward = 35.0f;
// The full penalty applies at enemy distance 0 and falls evenly to nothing at half the way round
// the planet.
constexpr float kEnemyProximityPenalty = 200.0f;
// Used more widely than for the commander: both priority levels also ask for enemy threat above
// 1.25 times the allied threat.
constexpr float kCommanderSurplus = 1.25f;
constexpr int32_t kMaxLevel = std::numeric_limits<int32_t>::max();

bool hasType(const SimUnit& u, UnitType t) { return u.spec() && u.spec()->unit_types.contains(t); }

float metalDensity(const SimPlanet& planet)
{
    const PlanetBuilder* builder = planet.builder();
    // A planet without a builder or a config counts as having no metal, so expansionMode never
    // asks for metal there.
    return builder && builder->config ? builder->config->metal_density : 0.0f;
}

// The clamp comes before the cast, since a negative count would turn into a huge unsigned one.
uint32_t metalSpotCount(const SimPlanet& planet) { return uint32_t(std::max(planet.metalSpotCount, 0)); }

// Whole milliseconds of a planet's surface area 4πr² over `divisor`, in
// seconds; saturated to the sim's clock.
int64_t areaWindowMs(float r, double divisor)
{
    return int64_t(std::min(double(r) * double(r) * 12.566371 / divisor * 1000.0, 2147483647.0));
}

// Units on the planet's active bases, by the bases' assigned units.
bool activeBasesHoldUnits(AIBrain& brain, PlanetManager& pm)
{
    for (uint32_t id : pm.units()) {
        SimUnit* u = brain.world()->getLiveUnit(id);
        if (!u)
            continue;
        if (BaseManager* b = brain.getUnitInfo(u).base; b && b->isLive())
            return true;
    }
    return false;
}

}  // namespace

// Returns 0 for no expansion, 1 for metal, 2 for room and 3 for both;
// findLocationForAIResourceExpansion takes the same numbers. Both wishes start out as open as the
// planet allows, and the bases then strike them off. A planet without bases therefore gets 2 or 3,
// and so does one with noWhereToRun_ set, because that flag turns off both ways of striking a
// wish.
int32_t StrategicManager::expansionMode()
{
    AI_ZONE("StrategicManager::expansionMode");
    PlanetManager& pm = *planetManager_;
    const SimPlanet& p = *planet();
    const bool solid = p.hasTerrain();
    bool metalWanted = solid && metalDensity(p) > 0;
    bool noRoom = true;
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    const int32_t factories =
        db ? brain_->army()->countUnitsOfTypes(db->getSpecsOfType(uint8_t(UnitType::Factory)), false, &p) : 0;
    for (const ky::Ref<BaseManager>& b : pm.bases()) {
        // The main base is asked in whatever state it is; another base only in state 0, so one
        // that evaluateBase put in state 1 or 2 has no say.
        if (b.get() != pm.mainBase() && b->activityState != 0)
            continue;
        // The base's spots are its one group; a base without spots has no
        // group to hold it back.
        const float taken = b->metalSpots().empty() ? 1.0f : b->unusableMetalSpotFraction();
        // A fraction of 0.4 passes this test and the metal test below, so a single such base can
        // strike off both wishes and end the walk with 0.
        if (noRoom && !noWhereToRun_ && taken > kTakenShareForRoom) {
            // Without terrain, or once a factory stands on the planet, the base is enough by
            // itself. Otherwise it must have a place for a factory, and for vehicles, bots and
            // ships also a way to deploy them.
            if (!solid || factories != 0 || ((b->canPlaceVehicleFactory || b->canPlaceBotFactory) && b->canDeployLand) ||
                b->canPlaceAirFactory || (b->canPlaceNavalFactory && b->canDeployNaval))
                noRoom = false;
        }
        if (metalWanted && !noWhereToRun_ && b->unusableMetalSpotFraction() <= kFilledShareForMetal)
            metalWanted = false;
        if (!metalWanted && !noRoom)
            return 0;
    }
    if (metalWanted && noRoom)
        return 3;
    // Here at least one wish is left, as the loop returns once both are gone; without metal it
    // must be room.
    return metalWanted ? 1 : 2;
}

// Picks the known position with the lowest score, made of distance, nearness of the enemy and
// metal. The zero vector means that no position passed, so callers have to tell it from a real
// place.
ky::Vec3<float> StrategicManager::findLocationForAIResourceExpansion(int32_t mode, const ky::Vec3<float>& mainBase)
{
    AI_ZONE("StrategicManager::findLocationForAIResourceExpansion");
    PlanetManager& pm = *planetManager_;
    const SimPlanet& p = *planet();
    const float radius = pm.baseRadius();
    // Half the circumference, the longest surface distance between two points of the planet.
    const float half = std::numbers::pi_v<float> * p.getRadius();
    const bool anyBase = !pm.bases().empty();
    float best = std::numeric_limits<float>::infinity();
    ky::Vec3<float> result{};
    for (const ky::Ref<IntelPosition>& pos : intelManager_->positions()) {
        if (mode == 1 && pos->metalSpots == 0)
            continue;
        const BaseManager* closest = pm.findClosestBase(pos->position);
        const float baseDistance = closest ? pm.surfaceDistanceTo(pos->position, closest->center()) : 0.0f;
        if (baseDistance < radius)
            continue;
        float score = pm.surfaceDistanceTo(pos->position, mainBase);
        // The nearest base weighs three times as much as the main base: 1000 from the main base
        // and 400 from the nearest gives 250 + 300 = 550.
        if (anyBase)
            score = score * 0.25f + baseDistance * 0.75f;
        // Cuts on distance alone, ahead of the threat and enemy-distance steps. As best starts at
        // infinity, nothing is cut until a first position has been accepted.
        if (score > 1.5f * best)
            continue;
        const auto at = [&](const ThreatValues& v, InfluenceType t) { return v[uint32_t(t)]; };
        // Equal threats pass, so a position with no threat on either side stays in the choice.
        if (at(pos->enemyThreat, InfluenceType::AntiSurface) + at(pos->enemyThreat, InfluenceType::AntiAir) >
            at(pos->alliedThreat, InfluenceType::AntiSurface) + at(pos->alliedThreat, InfluenceType::AntiAir))
            continue;
        const float d = closestEnemyDistance(pos->position);
        // With the enemy at half of this limit the penalty is 100, so the 550 above becomes 650,
        // and three metal spots then bring it down to 545.
        if (d <= half)
            score += (1.0f - d / half) * kEnemyProximityPenalty;
        // Mode 2 looks for room only, so metal earns nothing there; mode 3 rewards metal but also
        // accepts positions without it.
        if (mode != 2)
            score -= kMetalSpotReward * float(pos->metalSpots);
        if (score < best) {
            best = score;
            result = pos->position;
        }
    }
    return result;
}

// The later of the first arrival and the full intel check, so time before that check does not
// count. With no present armies the result is the largest int32, which is why both callers test
// for an empty list first.
int32_t StrategicManager::earliestPresence() const
{
    int32_t earliest = std::numeric_limits<int32_t>::max();
    for (const PresentArmy& a : presentArmies_)
        earliest = std::min(earliest, a.since);
    return std::max(earliest, intelManager_->fullIntelCheckTime);
}

// A planet is lost when other armies have been present, with no live base of ours, for a time that
// grows with its surface. A radius of 500 gives about 628 seconds, and doubling the radius makes
// that four times as long.
bool StrategicManager::isPlanetLost()
{
    if (presentArmies_.empty() || hasActiveBase())
        return false;
    const int64_t now = brain_->world()->now();
    return now - int64_t(earliestPresence()) >= areaWindowMs(planet()->getRadius(), 5000.0);
}

// Scores the brain's other planets and returns the best, or null when none qualifies or there is
// no unit type database. On equal scores the earlier planet in the brain's list stays. Unless
// onlyWithoutPresence is set, planets with presence stay in the choice at half their score.
SimPlanet* StrategicManager::findPlanetWithoutPresence(bool onlyWithoutPresence, bool skipLost, bool solidOnly,
                                                       bool orbital, bool requireTeleporter)
{
    AI_ZONE("StrategicManager::findPlanetWithoutPresence");
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (!db)
        return nullptr;
    // The same rule as the hand-written test on the fabbers below, for units that are in platoons;
    // the two have to change together.
    const UnitSpecSet filter = db->evalExpressionCached(orbital ? "Fabber - Commander - Orbital" : "Fabber - Commander");
    const int64_t now = brain_->world()->now();
    const bool manyPlanets = brain_->planetManagers().size() >= 3;
    int64_t best = std::numeric_limits<int32_t>::min();
    SimPlanet* answer = nullptr;
    for (const ky::Ref<PlanetManager>& other : brain_->planetManagers()) {
        if (other.get() == planetManager_ || other->state != PlanetManager::kStateNone || !other->strategicManager())
            continue;
        if (requireTeleporter && other->teleporters().empty())
            continue;
        SimPlanet& planet = *other->planet();
        if (solidOnly && !planet.hasTerrain())
            continue;
        StrategicManager& them = *other->strategicManager();
        // A live base alone is not presence: it also takes a suitable fabber on the planet or in a
        // platoon listed for it.
        bool presence = false;
        if (them.hasActiveBase()) {
            for (const ky::Ref<SimUnit>& u : other->fabberManager()->units()) {
                if (!u->isDead() && u->planet() == &planet && !hasType(*u, UnitType::Commander) &&
                    !(orbital && hasType(*u, UnitType::Orbital))) {
                    presence = true;
                    break;
                }
            }
            presence = presence || brain_->interplanetaryRequests().platoonsByPlanet.anyPlatoonHasUnitsOfType(
                                       planet.id(), false, filter);
        }
        if (presence && onlyWithoutPresence)
            continue;
        if (skipLost && them.isPlanetLost())
            continue;
        // Two points for each full second the others have been there. The division comes first and
        // drops the remainder, so 90500 ms gives 180.
        const int64_t held =
            them.presentArmies().empty() ? 0 : (now - int64_t(them.earliestPresence())) / 1000 * 2;
        InfluenceMap& map = *them.influenceMap();
        int64_t threat = ky::saturatingInt32(map.getTotalPlanetEnemyThreat(InfluenceType::AntiOrbital));
        // Anti-surface threat counts only where there is ground to land on; elsewhere the
        // anti-orbital threat stands alone.
        if (planet.hasTerrain())
            threat = ky::saturatingInt32(double(map.getTotalPlanetEnemyThreat(InfluenceType::AntiSurface)) + double(threat));
        const int64_t thrust = ky::saturatingInt32(planet.config().required_thrust_power);
        const int64_t penalty = manyPlanets && thrust > 0 ? -50 * thrust : 0;
        // With a thrust of 4 on three or more planets, a threat of 300 and 180 for time held, the
        // score is -200 - 300 - 180 + 1000 = 320, or 160 with presence.
        const int64_t score =
            ky::saturatingInt32(double(penalty - threat - held + 1000) * (presence ? 0.5 : 1.0));
        if (score > best) {
            best = score;
            answer = &planet;
        }
    }
    return answer;
}

// A live main base is the landing place at once. Otherwise one of the best known positions is
// drawn at random, and the zero vector is returned when hostile anti-orbital threat rules out
// every position.
ky::Vec3<float> StrategicManager::findTransferLandingPosition()
{
    PlanetManager& pm = *planetManager_;
    if (BaseManager* main = pm.mainBase(); main && main->isLive())
        return main->center();
    const float radius = pm.baseRadius();
    struct Candidate {
        ky::Vec3<float> position;
        float score;
        bool surplus;
    };
    std::vector<Candidate> candidates;
    InfluenceMap& map = *influenceMap_;
    constexpr int32_t kHostile = int32_t(DiplomaticState::Hostile), kFriendly = int32_t(DiplomaticState::Allied);
    for (const ky::Ref<IntelPosition>& p : intelManager_->positions()) {
        if (map.getThreatForPosition(p->position, radius, kHostile, InfluenceType::AntiOrbital) > 0)
            continue;
        const float friendly = map.getThreatForPosition(p->position, radius, kFriendly, InfluenceType::AntiSurface) +
                               map.getThreatForPosition(p->position, radius, kFriendly, InfluenceType::AntiAir);
        const float hostile = map.getThreatForPosition(p->position, radius, kHostile, InfluenceType::AntiSurface) +
                              map.getThreatForPosition(p->position, radius, kHostile, InfluenceType::AntiAir);
        // Only a hostile excess counts, so extra friendly threat earns nothing. Three metal spots
        // with an excess of 40 score 150 - 40 = 110.
        const float surplus = hostile - friendly > 0 ? hostile - friendly : 0.0f;
        candidates.push_back({p->position, 50.0f * float(p->metalSpots) - surplus, surplus > 0});
    }
    if (candidates.empty())
        return {};
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    // Larger planets spread the landings over more positions: a radius of 500 allows the best 10,
    // never more than there are.
    size_t range = std::min(size_t(std::ceil(planet()->getRadius() / 50.0f)), candidates.size());
    // Without terrain the range is also held to the number of positions free of a hostile excess.
    // That may be zero, and a range below 2 takes the top candidate without a draw.
    if (!planet()->hasTerrain()) {
        const size_t clear = size_t(std::count_if(candidates.begin(), candidates.end(),
                                                  [](const Candidate& c) { return !c.surplus; }));
        range = std::min(range, clear);
    }
    // The brain's own generator: brains run as parallel jobs and never draw
    // from the world's.
    return candidates[range >= 2 ? brain_->pickIndex(uint32_t(range)) : 0].position;
}

// Says yes only with a commander on this planet. A planet whose state is not kStateNone is left
// without further questions; otherwise the enemy must be stronger here and some other planet
// clearly better.
bool StrategicManager::wantCommanderOffPlanet(bool byTeleporter)
{
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (!db || !brain_->army()->hasUnitOfTypes(db->getSpecsOfType(uint8_t(UnitType::Commander)), true, planet()))
        return false;
    if (planetManager_->state != PlanetManager::kStateNone)
        return true;
    if (presentArmies_.empty())
        return false;
    const float surplus = influenceMap_->getTotalPlanetEnemyThreat(InfluenceType::AntiSurface) -
                          influenceMap_->getTotalPlanetAllyThreat(InfluenceType::AntiSurface);
    if (!(surplus > 0))
        return false;
    for (const ky::Ref<PlanetManager>& other : brain_->planetManagers()) {
        if (other.get() == planetManager_ || other->state != PlanetManager::kStateNone || !other->strategicManager() ||
            !other->planet()->hasTerrain() || (byTeleporter && other->teleporters().empty()))
            continue;
        StrategicManager& them = *other->strategicManager();
        if (them.isPlanetLost())
            continue;
        const float theirs = them.influenceMap()->getTotalPlanetEnemyThreat(InfluenceType::AntiSurface) -
                             them.influenceMap()->getTotalPlanetAllyThreat(InfluenceType::AntiSurface);
        // With an excess of 100 here, a planet at 70 qualifies (87.5) and one at 90 does not
        // (112.5). Where the allies are ahead the value is negative and passes.
        if (surplus > kCommanderSurplus * theirs)
            return true;
    }
    return false;
}

bool StrategicManager::canProvideLandUnitAssistance()
{
    PlanetManager& pm = *planetManager_;
    if (!hasActiveBase() || pm.teleporters().empty())
        return false;
    // A planet with no land request of its own can help straight away; one that has a request can
    // help only if a request is picked for it.
    if (!pm.landRequest())
        return true;
    return bool(brain_->interplanetaryRequests().pickLandRequest(&pm));
}

bool StrategicManager::isSecuredPlanet()
{
    // The walk over the planet's units stands last, so it runs only when the other three
    // conditions hold.
    return hasActiveBase() && isAloneOnPlanet() && planet()->hasTerrain() &&
           activeBasesHoldUnits(*brain_, *planetManager_);
}

bool StrategicManager::isProductionPlanet()
{
    return hasActiveBase() && isAloneOnPlanet() && planet()->hasTerrain() && planetManager_->numFactories() > 0;
}

// Works as a ladder in which the first matching case wins. The top three cases take fixed levels
// at the very top of the range, above ordinary planets, whose level comes from threat and metal
// spots. A planet that matches nothing gets 0.
void StrategicManager::calcPlanetResourcePriorityLevel()
{
    AI_ZONE("StrategicManager::calcPlanetResourcePriorityLevel calcPlanetResourcePriorityLevel");
    PlanetManager& pm = *planetManager_;
    const bool active = hasActiveBase();
    int64_t level = 0;
    // This case needs no live base: it is for fabbers on a planet where no unit is assigned to a
    // live base.
    if (pm.fabberManager() && pm.fabberManager()->hasFabbersOnPlanet(false, true) &&
        !activeBasesHoldUnits(*brain_, pm)) {
        level = kMaxLevel;
    } else if (active && isAloneOnPlanet() &&
               (planetWeaponUsable_ || (planetCouldBeUsedAsKineticWeapon() && !pm.isMainEcoBase))) {
        level = int64_t(kMaxLevel) - 1;
    } else if (active && isSecuredPlanet() && brain_->interplanetaryRequests().pickLandRequest(&pm)) {
        level = int64_t(kMaxLevel) - 2;
    } else if (active) {
        const float e = influenceMap_->getTotalPlanetEnemyThreat(InfluenceType::AntiSurface);
        const float a = influenceMap_->getTotalPlanetAllyThreat(InfluenceType::AntiSurface);
        const double spots = double(metalSpotCount(*planet()));
        UnitTypeDB* db = brain_->armyUnitTypeDB();
        Platoon* pool = pm.platoonManager() ? pm.platoonManager()->unassignedPool() : nullptr;
        // A missing database, platoon manager or pool counts as having no such units.
        const bool poolHasFighters =
            db && pool && pool->numUnitsOfType(db->evalExpressionCached("Mobile - Fabber - Construction"), false) > 0;
        // With 12 spots, an enemy threat of 500 and an allied one of 300, the test is 500 > 375
        // and the level 212. At 350 it fails, leaving 12 if the pool has no such units and other
        // armies are present, else 0.
        if (e > kCommanderSurplus * a)
            level = ky::saturatingInt32(spots + double(e - a));
        else if (!poolHasFighters && !presentArmies_.empty())
            level = ky::saturatingInt32(spots);
    }
    resourcePriorityLevel_ = int32_t(std::clamp<int64_t>(level, 0, kMaxLevel));
}

// Ranks the planet by how much its fight matters, again with the first matching case winning. A
// planet held alone gets 0.
void StrategicManager::calcPlanetFocusPriorityLevel()
{
    AI_ZONE("StrategicManager::calcPlanetFocusPriorityLevel calcPlanetFocusPriorityLevel");
    if (isAloneOnPlanet()) {
        focusPriorityLevel_ = 0;
        return;
    }
    InfluenceMap& map = *influenceMap_;
    const SimPlanet* here = planet();
    // Land threat counts in full, and a tenth of the summed unit threat is added for units on this
    // planet, leaving out those that are orbital and not land.
    const float hostile = map.getTotalPlanetEnemyThreat(InfluenceType::Land) +
                          0.1f * map.sumThreat([here](SimUnit* u) {
                              return u->planet() == here &&
                                     (hasType(*u, UnitType::Land) || !hasType(*u, UnitType::Orbital));
                          });
    const float friendly = map.getTotalPlanetAllyThreat(InfluenceType::Land);
    int64_t level;
    // An allied commander facing the stronger side outranks everything else.
    if (map.getTotalPlanetAllyThreat(InfluenceType::Commander) > 0 && friendly < hostile) {
        level = kMaxLevel;
    } else if (map.getTotalPlanetEnemyThreat(InfluenceType::Commander) > 0) {
        // The weaker the enemy around its commander, the higher the level: a hostile threat of 300
        // gives the maximum less 300.
        level = int64_t(kMaxLevel) - ky::saturatingInt32(hostile);
    } else if (hostile > kCommanderSurplus * friendly) {
        const double x = double(hostile) - double(friendly);
        // The added constant is half the int32 range, which lifts weapon planets far above ones
        // ranked by threat and metal spots alone; the sum saturates at the top.
        if (planetWeaponUsable_ || planetCouldBeUsedAsKineticWeapon())
            level = ky::saturatingInt32(x + 1073741823.5);
        else
            level = ky::saturatingInt32(x + double(metalSpotCount(*here)));
    } else if (hostile == 0 && friendly == 0) {
        level = 10;
    } else {
        // Reached when the enemy has no clear lead: 301 against 300 gives 151. No hostile threat
        // against some friendly gives 0, below the 10 of a planet with neither.
        level = ky::saturatingInt32(std::ceil(double(hostile) * 0.5));
    }
    focusPriorityLevel_ = int32_t(std::clamp<int64_t>(level, 0, kMaxLevel));
}
