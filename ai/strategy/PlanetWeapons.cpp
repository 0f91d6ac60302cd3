// The strategic manager's planet-scale weapons: throwing its planet at an
// enemy planet, firing the planet weapon, picking nuke targets, and what it
// learns from nukes that land or are intercepted.
//
// A launch or a shot is posted for the next sim tick through the sim's own
// planet command checks with the brain's army as the issuer, so a brain
// never throws a planet whose engines, or fires a weapon whose control
// points, another army holds by then.
//
// Planet manager states read and written here: 0 normal, 1 waits to be
// thrown, 2 a target whose commanders must leave first, 3 thrown, 4 the
// target of a throw or a shot, 5 given up.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/IntelManager.h"
#include "ai/strategy/StrategicManager.h"
#include "history/PlanetHistory.h"
#include "ky/Saturate.h"
#include "physics/celestial/CelestialBody.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/OrbitalThrustResolver.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/orders/OrderSupport.h"
#include "sim/units/ReconObservability.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/PlanetConfig.h"
#include "trelproto/records/TargetMessage.h"

namespace {

constexpr int32_t kWaitToThrow = 1, kTargetWaits = 2, kThrown = 3, kTargeted = 4;
constexpr float kAntiNukeProbe = 5.0f;  // hostile anti-nuke threat this near an item defends it

// A queued itinerary or a target: the planet is on its way somewhere.
bool isUnderWay(const SimPlanet& planet)
{
    const CelestialBody* body = planet.getCelestialBody();
    return body && (!body->mItinerary.empty() || body->mTarget);
}

bool transferInProgress(const SimPlanet& planet)
{
    const CelestialBody* body = planet.getCelestialBody();
    return body && body->mTransferTargetRadius != 0;
}

bool hasEngines(const SimPlanet& planet) { return planet.thrustResolver() != nullptr; }

// Only the brain's own army is searched, so an ally's commander does not hold back a throw or a
// shot. The list is circular: its head is the army's own node, which ends the walk.
bool hasBuiltCommander(AIBrain& brain, const SimPlanet* planet)
{
    const SimArmy& army = *brain.army();
    for (auto* n = army.units.nextItem(); n != &army.units; n = n->nextItem()) {
        const SimUnit* u = n->item();
        if (!u->isDead() && u->isFullyBuilt() && u->planet() == planet && u->spec() &&
            u->spec()->unit_types.contains(UnitType::Commander))
            return true;
    }
    return false;
}

// The planet's gravity well: the id of the body it orbits, -1 around the star.
int64_t wellOf(const SimPlanet& planet)
{
    const CelestialBody* body = planet.getCelestialBody();
    const CelestialBody* well = body ? body->mGravWell : nullptr;
    if (!well)
        return -1;
    // The loop maps the well's body back to a planet id. The result is -1 as well when the planet
    // has no body or when the well belongs to no planet of the world.
    for (const ky::Ref<SimPlanet>& p : planet.world()->planets) {
        if (p->getCelestialBody() == well)
            return int64_t(p->id());
    }
    return -1;
}

float antiNukeRange(AIBrain& brain)
{
    const UnitSpec* silo = brain.specForFriendlyName("AntiNukeSilo");
    if (!silo)
        return 0;
    for (const UnitToolEntry& e : silo->tools) {
        if (e.toolSpec && e.toolSpec->tool_type == ToolType::Weapon)
            return e.toolSpec->max_range;
    }
    return 0;
}

}  // namespace

bool isKnownByRecon(SimUnit* unit, uint32_t armyIndex)
{
    // Recon keeps no record of an army's own units: those count as in sight.
    if (unit->army() && unit->army()->index() == armyIndex)
        return true;
    const uint32_t code = observabilityCode(unit, armyIndex);
    const uint32_t level = reconLevel(code);
    return (level >= kReconGhostUnbuilt && level <= kReconInSight) || (code & kReconRadarBit);
}

bool StrategicManager::planetCouldBeUsedAsKineticWeapon()
{
    AI_ZONE("StrategicManager::planetCouldBeUsedAsKineticWeapon planetCouldBeUsedAsKineticWeapon");
    const int32_t state = planetManager_->state;
    if (state == kThrown || state == kTargeted)
        return false;
    uint32_t alive = 0;
    for (const ky::Ref<SimPlanet>& p : brain_->world()->planets)
        alive += !p->isDead();
    if (alive <= 2)
        return false;
    const SimPlanet& p = *planet();
    // The usable flag is what updatePlanetWeaponStatus last stored. Such a planet qualifies only
    // while an army that is neither ours nor allied controls the weapon; an unclaimed, own or
    // allied weapon rules the throw out.
    if (planetWeaponUsable_ && p.weaponSpec()) {
        const SimArmy* owner = p.weaponControl.controllingArmy();
        if (!owner || owner == brain_->army() || brain_->army()->isAlliedWith(owner->index()))
            return false;
    }
    return hasEngines(p);
}

bool StrategicManager::controlsPlanetEngines() const
{
    const OrbitalThrustResolver* r = planet()->thrustResolver();
    // The resolver reports an army id, whereas alliance checks and posted commands take the army's
    // index. kNoArmy is ruled out before the ids are compared.
    return r && r->activeArmy() != OrbitalThrustResolver::kNoArmy && r->activeArmy() == int32_t(brain_->army()->id());
}

void StrategicManager::updatePlanetWeaponStatus()
{
    AI_ZONE("StrategicManager::updatePlanetWeaponStatus updatePlanetWeaponStatus");
    const SimPlanet& p = *planet();
    if (!p.weaponSpec()) {
        planetWeaponUsable_ = false;
        return;
    }
    // The weapon's parts are its control points: usable once every one of
    // them is held.
    const auto& parts = p.weaponControl.entries();
    // Any army's claim counts, so usable does not mean ours: evaluateUseOfPlanetWeapon checks the
    // controller itself. With 2 of 3 parts claimed, or with no parts listed, the weapon is not
    // usable.
    size_t held = 0;
    for (const ControlPointEntry* e : parts)
        held += e->claimingArmy() != nullptr;
    planetWeaponUsable_ = !parts.empty() && held == parts.size();
}

// kineticTarget_ is a plain pointer to one of the brain's planet managers, so it has to be cleared
// before that manager goes away. Only the address is compared; gone is not dereferenced.
void StrategicManager::releasePlanetManager(const PlanetManager* gone)
{
    if (kineticTarget_ == gone)
        kineticTarget_ = nullptr;
}

PlanetManager* StrategicManager::bestPlanetTarget(bool respawnRule)
{
    PlanetManager* best = nullptr;
    float bestScore = -std::numeric_limits<float>::infinity();
    const bool ownRespawns = planet()->respawns();
    for (const ky::Ref<PlanetManager>& other : brain_->planetManagers()) {
        PlanetManager& m = *other;
        // A manager whose state is not 0 is skipped, except the current kineticTarget_: it may sit
        // in state 2 from the last evaluation and must stay eligible. The null check on the
        // strategic manager also guards the uses below.
        if (&m == planetManager_ || m.state == PlanetManager::kStateGone || m.planet()->isDead() ||
            isUnderWay(*m.planet()) || m.state == kThrown || (m.state != 0 && &m != kineticTarget_) ||
            !m.planet()->hasTerrain() || !m.strategicManager() || m.strategicManager()->presentArmies().empty())
            continue;
        if (respawnRule && !ownRespawns && m.planet()->respawns())
            continue;
        InfluenceMap& map = *m.strategicManager()->influenceMap();
        const float hostile = map.getTotalPlanetEnemyThreat(InfluenceType::Economy) +
                              map.getTotalPlanetEnemyThreat(InfluenceType::Commander);
        const float friendly = map.getTotalPlanetAllyThreat(InfluenceType::Economy) +
                               map.getTotalPlanetAllyThreat(InfluenceType::Commander);
        if (!(hostile > friendly))
            continue;
        float focus = 0;
        if (focusTarget_)
            focus = map.getTotalPlanetThreatForArmy(focusTarget_, InfluenceType::Commander) +
                    map.getTotalPlanetThreatForArmy(focusTarget_, InfluenceType::Economy);
        // The focus army's share counts ten times: hostile 50 of which focus 20, with friendly 10,
        // scores 200 + 30 - 10 = 220, ahead of another planet with hostile 150, friendly 10 and no
        // focus share at 140.
        const float score = 10 * focus + (hostile - focus) - friendly;
        if (score > bestScore) {
            bestScore = score;
            best = &m;
        }
    }
    return best;
}

void StrategicManager::clearSpentKineticTarget()
{
    if (kineticTarget_ && (kineticTarget_->state == PlanetManager::kStateGone || kineticTarget_->planet()->isDead()))
        kineticTarget_ = nullptr;
}

void StrategicManager::evaluatePlanetAsKineticWeapon()
{
    AI_ZONE("StrategicManager::evaluatePlanetAsKineticWeapon");
    if (!planetCouldBeUsedAsKineticWeapon())
        return;
    PlanetManager& pm = *planetManager_;
    // Still waiting while the target is in state 4 means that another throw or a shot has claimed
    // it, since a throw from here would have set this planet to 3. Forgetting the target also
    // makes bestPlanetTarget skip it while it stays in that state.
    if (pm.state == kWaitToThrow && kineticTarget_ && kineticTarget_->state == kTargeted) {
        pm.state = 0;
        kineticTarget_ = nullptr;
    }
    // Has to come before the target's state is reset below, or a manager already marked gone would
    // be put back to 0.
    clearSpentKineticTarget();
    if (!controlsPlanetEngines())
        return;
    PlanetManager* winner = bestPlanetTarget(true);
    if (kineticTarget_ && kineticTarget_ != winner)
        kineticTarget_->state = 0;
    kineticTarget_ = winner;
    if (!winner) {
        pm.state = 0;
        return;
    }
    // While the brain has a finished commander on either planet, both are only marked; each later
    // evaluation selects a target anew and tests again.
    if (hasBuiltCommander(*brain_, planet()) || hasBuiltCommander(*brain_, winner->planet())) {
        winner->state = kTargetWaits;
        pm.state = kWaitToThrow;
        return;
    }
    SimWorld* world = brain_->world();
    const int32_t army = int32_t(brain_->army()->index());
    const uint32_t from = planet()->id(), to = winner->planet()->id();
    // The command runs later, so it captures planet ids and the army index instead of managers or
    // planets that might be gone by then. The states are set at once, which keeps other managers
    // from choosing the same target meanwhile.
    brain_->post([world, army, from, to] { world->issuePlanetAttack(army, from, to); });
    winner->state = kTargeted;
    pm.state = kThrown;
}

// The same selection as for a throw, with three differences: the respawn rule is off, commanders
// on this planet do not matter, and this planet manager's own state is left alone.
void StrategicManager::evaluateUseOfPlanetWeapon()
{
    AI_ZONE("StrategicManager::evaluateUseOfPlanetWeapon");
    if (!planetWeaponUsable_ || transferInProgress(*planet()))
        return;
    clearSpentKineticTarget();
    if (planet()->weaponControl.controllingArmy() != brain_->army())
        return;
    PlanetManager* winner = bestPlanetTarget(false);
    if (kineticTarget_ && kineticTarget_ != winner)
        kineticTarget_->state = 0;
    kineticTarget_ = winner;
    if (!winner)
        return;
    if (hasBuiltCommander(*brain_, winner->planet())) {
        winner->state = kTargetWaits;
        return;
    }
    SimWorld* world = brain_->world();
    const int32_t army = int32_t(brain_->army()->index());
    const uint32_t from = planet()->id(), to = winner->planet()->id();
    brain_->post([world, army, from, to] { world->issuePlanetFireWeapon(army, from, to); });
    winner->state = kTargeted;
}

bool StrategicManager::planetIsUnderWay() const { return isUnderWay(*planet()); }

bool StrategicManager::planetWeaponIsOurs() const
{
    return planet()->weaponSpec() && planet()->weaponControl.controllingArmy() == brain_->army();
}

// Each remembered interception within silo range counts as one nuke that would be stopped.
// rememberInterception keeps the points at least one range apart, so interceptions close to each
// other count once.
int32_t StrategicManager::antiNukeCoverageCount(const ky::Vec3<float>& position)
{
    const float range = antiNukeRange(*brain_);
    if (!(range > 0))
        return 0;
    int32_t n = 0;
    for (const ky::Vec3<float>& p : interceptionPoints_)
        n += surfaceDistance(p, position, *planet()) <= range;
    return n;
}

void StrategicManager::rememberInterception(const ky::Vec3<float>& position)
{
    const float range = antiNukeRange(*brain_);
    if (!(range > 0))
        return;
    for (const ky::Vec3<float>& p : interceptionPoints_) {
        if (surfaceDistance(p, position, *planet()) < range)
            return;
    }
    interceptionPoints_.push_back(position);
}

void StrategicManager::addLaunchedNuke(SimProjectile* nuke, const ky::Vec3<float>& target)
{
    launchedNukes_.push_back({ky::Ref<SimProjectile>(nuke), target});
}

// A null nuke counts as not friendly and has a blast radius of 0. Only friendly interceptions
// teach a defended spot; a nuke that is not friendly sets hadNukeEvent_ whether it lands or is
// stopped.
void StrategicManager::onNukeEvent(SimProjectile* nuke, const ky::Vec3<float>& position, bool detonation)
{
    SimArmy* owner = nuke ? nuke->army() : nullptr;
    const bool friendly = owner && (owner == brain_->army() || brain_->army()->isAlliedWith(owner->index()));
    const AmmoSpec* ammo = nuke ? nuke->spec() : nullptr;
    if (detonation) {
        const float radius = ammo ? ammo->splash_radius : 0;
        // Commanders survive a blast often enough to be kept.
        std::vector<SimUnit*> gone;
        for (const ky::Ref<InfluenceItem>& item : influenceMap_->threatsInArea(position, radius)) {
            if (item->unit && !(item->threat[uint32_t(InfluenceType::Commander)] > 0))
                gone.push_back(item->unit.get());
        }
        // Removal waits until the walk over the area list is done, because that list is the map's
        // own cache and removeUnit could change it underneath the loop.
        for (SimUnit* u : gone)
            influenceMap_->removeUnit(u);
        std::erase_if(interceptionPoints_,
                      [&](const ky::Vec3<float>& p) { return surfaceDistance(p, position, *planet()) <= radius; });
        if (!friendly)
            hadNukeEvent_ = true;
    } else if (friendly) {
        rememberInterception(position);
    } else {
        hadNukeEvent_ = true;
    }
    // Last, because the list may hold the final reference to the nuke.
    forgetLaunchedNuke(nuke);
}

void StrategicManager::forgetLaunchedNuke(const SimProjectile* nuke)
{
    std::erase_if(launchedNukes_, [nuke](const LaunchedNuke& n) { return n.nuke.get() == nuke; });
}

// Walks from planets to ranked positions, to the items near them, to the units a blast at an item
// would catch. The outcome goes into out and count, and count is written only together with a
// target.
bool StrategicManager::findNukeTarget(int32_t readyNukes, const AmmoSpec& ammo, float valueFactor, TargetMessage& out,
                                      int32_t& count)
{
    AI_ZONE("StrategicManager::findNukeTarget");
    const float blast = ammo.full_damage_splash_radius;
    // The value each nuke must destroy: factor 1.5 and a nuke cost of 1000 ask for 1500 per nuke,
    // stopped ones included, so 3000 for two.
    const float floor = valueFactor * ammo.build_metal_cost;
    float bestValue = -std::numeric_limits<float>::infinity();
    const int64_t hereWell = wellOf(*planet());
    const uint32_t ownIndex = brain_->army()->index();
    for (const ky::Ref<PlanetManager>& other : brain_->planetManagers()) {
        PlanetManager& m = *other;
        if (m.state == PlanetManager::kStateGone || m.planet()->isDead() || !m.strategicManager())
            continue;
        SimPlanet& target = *m.planet();
        if (ammo.interplanetary_type != InterplanetaryType::System) {
            const int64_t w1 = hereWell, w2 = wellOf(target);
            // Two planets around the star both report -1, which the equality below would take for
            // a shared well.
            if (w1 == -1 && w2 == -1 && &target != planet())
                continue;
            // Reachable are the same planet, a sibling in the same well, or a pair where one
            // orbits the other: from a moon with well 4, planet 4 qualifies.
            const bool sameWell = &target == planet() || w1 == w2 || w1 == int64_t(target.id()) ||
                                  w2 == int64_t(planet()->id());
            if (!sameWell)
                continue;
        }
        if (!target.hasTerrain())
            continue;
        StrategicManager& them = *m.strategicManager();
        IntelManager& intel = *them.intelManager();
        intel.computeAttackScores();
        intel.rank(2);
        for (IntelPosition* p : intel.ranked()) {
            if (!(p->attackScore > kLowestScore))
                break;
            bool covered = false;
            // Nukes already on their way are recorded with the target planet's manager; a position
            // within the full damage radius of one is not targeted again.
            for (const LaunchedNuke& n : them.launchedNukes_) {
                if (surfaceDistance(n.target, p->position, target) <= blast) {
                    covered = true;
                    break;
                }
            }
            if (covered)
                continue;
            // A copy: the area list is the map's cache.
            const InfluenceMap::ItemList items = them.influenceMap()->threatsInArea(p->position, m.intelRadius());
            for (const ky::Ref<InfluenceItem>& item : items) {
                if (!item->unit || item->unit->isDead())
                    continue;
                // The hostile anti-nuke threat is used as the number of nukes that will be
                // stopped. Remembered interceptions are asked only if the map shows none.
                int32_t defence = ky::saturatingInt32(them.influenceMap()->getThreatForPosition(
                    item->position, kAntiNukeProbe, int32_t(DiplomaticState::Hostile), InfluenceType::AntiNuke));
                if (defence == 0)
                    defence = antiNukeCoverageCount(item->position);
                if (!(defence < readyNukes))
                    continue;
                bool commanderTargeted = false;
                int32_t needed = 0;
                float value = 0;
                m.enumUnitsAroundPoint(item->position, blast, uint32_t(-1), [&](SimUnit* u) {
                    const UnitSpec* spec = u->spec();
                    if (!spec || !u->army() || !brain_->army()->isHostileTo(u->army()->index()) ||
                        !isKnownByRecon(u, ownIndex))
                        return true;
                    const bool commander = spec->unit_types.contains(UnitType::Commander);
                    if (!commander && !spec->unit_types.contains(UnitType::Structure))
                        return true;
                    if (commander && !commanderTargeted) {
                        float damage = ammo.damage;
                        if (auto it = ammo.armor_damage_map.find(spec->armor_type); it != ammo.armor_damage_map.end())
                            damage *= it->second;
                        // Health 12000 against damage 10000 with an armour factor of 0.5 takes
                        // ceil(12000 / 5000) = 3 nukes. Without damage the count becomes 1e9, so
                        // that the test below passes the commander over.
                        const double n = damage > 0 ? std::ceil(double(spec->max_health) / double(damage)) : 1e9;
                        const int32_t nukes = ky::saturatingInt32(n);
                        // The sum is taken in 64 bits so that a saturated count cannot overflow. A
                        // commander that is too costly adds no value either, and another in the
                        // same blast can still be chosen.
                        if (int64_t(nukes) + defence > readyNukes)
                            return true;  // passed over
                        commanderTargeted = true;
                        needed = nukes;
                    }
                    // The brain's economy evaluation of the spec is its AI
                    // spec info's Economy value.
                    value += spec->production.energy / 100 + spec->production.metal + spec->build_metal_cost +
                             brain_->getSpecInfo(spec).value(InfluenceType::Economy);
                    return true;
                });
                int64_t nukes = commanderTargeted ? needed : 1;
                nukes += defence;
                if (nukes > readyNukes)
                    continue;
                // An affordable commander wins over any earlier candidate whatever its value, and
                // its value becomes the bar for later ones. Otherwise the value must pay for every
                // nuke, stopped ones included; on equal value the later item wins.
                if (commanderTargeted || (value >= float(nukes) * floor && value >= bestValue)) {
                    bestValue = value;
                    out = TargetMessage{};
                    out.planetId = target.id();
                    out.position = item->position;
                    out.data.setSpot();
                    count = int32_t(nukes);
                }
            }
        }
    }
    // No success flag is kept: out must arrive with planetId 0xFFFFFFFF, or a leftover id would
    // read as a found target.
    return out.planetId != 0xFFFFFFFFu;
}
