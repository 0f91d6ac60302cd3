/*
 * Carries an attacking platoon from a chosen destination to the fight and back home, and prepares
 * what a network sees of that fight. A subclass sets `position_` and `destination_`, then calls
 * `setOff`, which claims the spot and asks for a path; `onPathFound` fills `waypoints` and raises
 * `pathReady`; `awaitPath` turns them into a move order. When that fails, `returnToBase` makes
 * home the destination and the same steps run again, and a second failure ends the task. The free
 * functions keep no state of their own and work on the platoon, claim or flags handed to them.
 */
#include "ai/platoons/AttackTaskSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ai/AIBrain.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/NeuralNetwork.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/platoons/PlatoonTask.h"
#include "ai/strategy/AttackDestination.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/IntelManager.h"
#include "ai/strategy/PathRequest.h"
#include "ai/strategy/StrategicManager.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderSupport.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/TargetMessage.h"

namespace attacktask {

// Names and types are appended in the order of `outputs`, so the network's output i belongs to
// `outputs[i]`; reordering the span changes what each output means.
NeuralNetworkShape networkShape(std::span<const AttackNetworkOutput> outputs)
{
    NeuralNetworkShape s;
    s.inputNodes = kNeuralStatCount;
    s.hiddenNodes = 385;
    s.outputNodes = int32_t(outputs.size());
    s.hiddenLayers = 2;
    for (const AttackNetworkOutput& o : outputs) {
        s.outputNames.emplace_back(o.name);
        s.outputToTypes.emplace_back(o.types);
    }
    return s;
}

ky::Vec3<float> homeOf(const PlanetManager& pm)
{
    ky::Vec3<float> home = pm.landRallyPoint();
    // A zero vector counts as "no rally point". Callers get zero back when there is no main base
    // either.
    if (isZero(home) && pm.mainBase())
        home = pm.mainBase()->center();
    return home;
}

void releaseClaim(ky::Ref<AttackDestination>& claim)
{
    if (!claim)
        return;
    // The platoon is cleared while the reference still keeps the claim alive. A second call finds
    // a null claim and returns, so releasing twice does nothing.
    claim->platoon = nullptr;
    claim = nullptr;
}

void takePath(PlatoonTask& task, const std::vector<ky::Vec3<float>>& path, std::vector<ky::Vec3<float>>& waypoints,
              bool& ready)
{
    task.nextTickTime = 0;
    ready = true;
    // An empty path still sets `ready` and leaves the waypoints alone. `awaitPath` reads "ready,
    // but no waypoints" as no route found.
    if (!path.empty())
        waypoints = path;
}

bool spotGoneOrMerged(Platoon& platoon, const AttackDestination* claim, int32_t layers, PlatoonTaskType type,
                      const ky::Vec3<float>& position, float radius, int32_t intervalMs, int32_t now,
                      int32_t& lastMergeCheck)
{
    const IntelPosition* intel = claim ? claim->intelPosition : nullptr;
    // One enemy layer is enough to keep the spot, but all of `layers` must be cleared to drop it.
    // With layers 3, enemyLayers 1 and clearedLayers 1 the platoon carries on; with clearedLayers
    // 3 it starts again. A claim without an intel position skips this test.
    if (intel && (!(intel->enemyLayers & layers) || (intel->clearedLayers & layers) == layers))
        return true;
    // The sum is taken in 64 bits so that a late time plus the interval can't overflow. The
    // interval must be exceeded: last check 10000 and interval 5000 pass at 15001, not at 15000.
    if (!(int64_t(now) > int64_t(lastMergeCheck) + intervalMs))
        return false;
    // Set before the search, so a search that finds nobody also waits a full interval.
    lastMergeCheck = now;
    Platoon* other = platoon.manager()->findMergeablePlatoon(position, radius, type, &platoon);
    if (!other)
        return false;
    other->transferUnitsTo(platoon, -1);
    return true;
}

bool markClearedInSight(Platoon& platoon, AttackDestination* claim, const ky::Vec3<float>& from, int32_t reconLayer,
                        int32_t layers)
{
    if (!claim || !claim->intelPosition)
        return false;
    IntelPosition& intel = *claim->intelPosition;
    const float s = platoon.planetManager()->intelRadius();
    const float d = surfaceDistance(from, intel.position, *platoon.planet());
    // Half the diagonal of a square of side s is added so that the corners are in sight too, not
    // just the centre. With s = 100 that is about 70.7, so a spot 200 away needs a sight range of
    // about 270.7.
    if (!(platoon.maxSightRange(reconLayer) >= d + 0.5f * std::sqrt(2.0f * s * s)))
        return false;
    intel.clearedLayers |= layers;
    return true;
}

int32_t disband(Platoon& platoon)
{
    platoon.stopUnits();
    platoon.manager()->disbandPlatoon(&platoon);
    return -1;
}

float netHostileThreat(Platoon& platoon, const ky::Vec3<float>& position, float radius, InfluenceType type)
{
    StrategicManager* strategy = platoon.planetManager()->strategicManager();
    if (!strategy)
        return 0;
    InfluenceMap& map = *strategy->influenceMap();
    // The third argument picks the side: 0 hostile, 2 allied. The result goes negative where
    // allies outweigh enemies: 30 hostile against 50 allied gives -20.
    return map.getThreatForPosition(position, radius, 0, type) - map.getThreatForPosition(position, radius, 2, type);
}

float hostileThreatCost(Platoon& platoon, const ky::Vec3<float>& position, float radius, InfluenceType type,
                        float factor)
{
    StrategicManager* strategy = platoon.planetManager()->strategicManager();
    if (!strategy)
        return 0;
    // Clamped before scaling, so with a factor of zero or more a negative threat reading can't
    // make a point cheaper than free.
    return factor * std::max(0.0f, strategy->influenceMap()->getThreatForPosition(position, radius, 0, type));
}

bool seenBy(SimUnit* unit, uint32_t armyIndex)
{
    const uint32_t code = observabilityCode(unit, armyIndex);
    const uint32_t level = code & 7u;
    // The low three bits are a level and the next bit is a separate flag that suffices alone: code
    // 5 fails, codes 3 and 13 pass.
    return (level >= 1 && level <= 4) || (code & 8u);
}

UnitSpecSet specsOf(AIBrain& brain, const std::string& expression)
{
    UnitTypeDB* db = brain.armyUnitTypeDB();
    return db ? db->evalExpressionCached(expression) : UnitSpecSet{};
}

Sides gatherSides(Platoon& platoon, const ky::Vec3<float>& centre, float radius)
{
    AIBrain& brain = *platoon.brain();
    const SimArmy& army = *brain.army();
    const UnitSpecSet present = specsOf(brain, "Mobile | Structure");
    Sides sides;
    platoon.planetManager()->enumUnitsAroundPoint(centre, radius, ~0u, [&](SimUnit* u) {
        const SimArmy* other = u->army();
        // Without a unit-type database `present` is empty, so everything found here is skipped and
        // only the platoon's own units remain.
        if (!u->spec() || !other || !present.contains(u->spec()) || !seenBy(u, army.index()))
            return true;
        if (other == &army || army.isAlliedWithOther(other->index())) {
            sides.allies.emplace_back(u);
        } else if (army.isHostileTo(other->index())) {
            // Units of armies neither allied nor hostile join no side. `enemies` and `enemyList`
            // are filled together and share their order.
            sides.enemies.emplace_back(u);
            sides.enemyList.push_back(u);
        }
        return true;
    });
    // Adds the platoon's units outside the radius or dropped by the filter; those already found
    // above now appear twice.
    for (SimUnit* u : platoon.units())
        sides.allies.emplace_back(u);
    std::sort(sides.allies.begin(), sides.allies.end(),
              [](const ky::Ref<SimUnit>& a, const ky::Ref<SimUnit>& b) { return a->id() < b->id(); });
    // `std::unique` removes only neighbouring duplicates, so it depends on the sort by id: 7, 3, 7
    // becomes 3, 7, 7 and then 3, 7.
    sides.allies.erase(std::unique(sides.allies.begin(), sides.allies.end(),
                                   [](const ky::Ref<SimUnit>& a, const ky::Ref<SimUnit>& b) { return a.get() == b.get(); }),
                       sides.allies.end());
    return sides;
}

NeuralNetInputs sideInputs(Platoon& platoon, const Sides& sides, int32_t layerMask, int32_t enemyLayerMask)
{
    AIBrain& brain = *platoon.brain();
    NeuralUnitStats allyData = gatherUnitNeuralNetData(*brain.world(), sides.allies, layerMask);
    const NeuralUnitStats enemyData =
        gatherUnitNeuralNetData(*brain.world(), sides.enemies, enemyLayerMask ? enemyLayerMask : layerMask);
    scaleNeuralUnitStats(allyData, brain.personality().neural_data_mod);
    return getNeuralNetInputs(allyData, enemyData);
}

void aimWeapons(Platoon& platoon, SimUnit* target)
{
    const int32_t now = platoon.brain()->world()->now();
    TargetMessage message;
    // The target's planet id, as every order's unit target has.
    message.planetId = target->planet() ? target->planet()->id() : 0xFFFFFFFFu;
    message.position = target->getPosition(now);
    message.orientation = target->getOrientation(now);
    message.data.setEntity(target->id());
    platoon.setWeaponsTarget(message);
}

void runToSafeBase(Platoon& platoon, const ky::Vec3<float>& from, InfluenceType alliedThreat, bool calmOnly)
{
    PlanetManager& pm = *platoon.planetManager();
    BaseManager* base = pm.mainBase();
    if (!base)
        return;
    SimPlanet& planet = *platoon.planet();
    BaseManager* closest = pm.findClosestBase(from);
    InfluenceMap* map = pm.strategicManager() ? pm.strategicManager()->influenceMap() : nullptr;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (const ky::Ref<BaseManager>& b : pm.bases()) {
        const bool usable = calmOnly ? b->activityState == BaseManager::kActive : b->isLive();
        // Without an influence map every base is skipped and the main base chosen above stands.
        if (!usable || (b.get() == closest && closest != pm.mainBase()) || !map)
            continue;
        if (!(map->getThreatForPosition(b->center(), b->radius(), 2, alliedThreat) > 0))
            continue;
        const float d = surfaceDistance(from, b->center(), planet);
        // `bestDistance` starts at infinity, not at the main base's distance, so the first base to
        // pass the tests replaces the main base even when it lies farther away.
        if (d < bestDistance) {
            bestDistance = d;
            base = b.get();
        }
    }
    platoon.moveTo(&planet, base->center(), false, true, kAllSquads);
}

}  // namespace attacktask

NetworkAttackTask::NetworkAttackTask(Platoon* platoon) : PlatoonTask(platoon) {}

NetworkAttackTask::~NetworkAttackTask()
{
    // The request's callbacks hold a bare pointer to this task, so the task gives up its request
    // before it goes.
    pathRequest_ = nullptr;
    releaseAttackDestination();
}

void NetworkAttackTask::onPathFound(const std::vector<ky::Vec3<float>>& path)
{
    attacktask::takePath(*this, path, waypoints, pathReady);
}

void NetworkAttackTask::returnToBase(int32_t now)
{
    // Must come first: this reset clears the destination, which is then set to home.
    reset(now, true);
    destination_ = attacktask::homeOf(*platoon->planetManager());
    returningToBase_ = true;
}

int32_t NetworkAttackTask::setOff(int32_t now, StrategicManager* strategy, bool reached, IntelPosition* chosen,
                                  int32_t layers, int32_t priority)
{
    if (reached || !strategy) {
        returnToBase(now);
        return 10;
    }
    const auto [found, moveType] = mostRestrictiveCommonMoveType(platoon->units());
    if (!found) {
        // Already heading home, another `returnToBase` would only lead back here, so the task ends
        // instead of looping.
        if (returningToBase_)
            return giveUp();
        returnToBase(now);
        return 10;
    }
    // An existing claim is kept rather than doubled.
    if (!attackDestination_ && !returningToBase_)
        attackDestination_ = strategy->addAttackDestination(platoon, destination_, chosen, layers, priority);
    pathRequest_ = attacktask::requestPath(*strategy, this, position_, destination_, moveType);
    // Cleared after the request is made, so the code counts on the path being delivered later, not
    // from inside `requestPath`.
    pathReady = false;
    // No merging while the route is pending; `awaitPath` allows it again once the platoon moves.
    platoon->mergeAllowed = false;
    state_ = kAwaitingPath;
    return 300;
}

int32_t NetworkAttackTask::awaitPath()
{
    if (!pathReady)
        return 300;
    pathRequest_ = nullptr;
    if (!waypoints.empty()) {
        platoon->moveAlongPath(platoon->planet(), waypoints, true);
        // Emptied after use, otherwise a later failed request would look like a route and send the
        // platoon along the old one.
        waypoints.clear();
        platoon->mergeAllowed = true;
        state_ = kOnTheWay;
        return 10;
    }
    if (!returningToBase_) {
        returnToBase(platoon->brain()->world()->now());
        return 10;
    }
    // Unlike `giveUp`, this doesn't stop the units, so they leave the platoon with a direct move
    // home as their last order.
    platoon->moveTo(platoon->planet(), destination_, false, true, kAllSquads);
    platoon->manager()->disbandPlatoon(platoon);
    return -1;
}

int32_t NetworkAttackTask::giveUp()
{
    return attacktask::disband(*platoon);
}

void NetworkAttackTask::releaseAttackDestination()
{
    attacktask::releaseClaim(attackDestination_);
}
