// Where attacking platoons go: the plain and the network destination
// searches over the intel positions, attack claims, and air support
// requests with their search.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/NeuralNetwork.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/Platoon.h"
#include "ai/strategy/AttackDestination.h"
#include "ai/strategy/IntelManager.h"
#include "ai/strategy/NeuralNetInputs.h"
#include "ai/strategy/StrategicManager.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/PathGraph.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderSupport.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimTool.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitSpecSet.h"

namespace {

constexpr int32_t kAirData = 128;  // the data filter that reads a position's air statistics
constexpr uint8_t kAir = 8, kOrbital = 9;

std::vector<ky::Ref<SimUnit>> refsOf(const std::vector<SimUnit*>& units)
{
    return {units.begin(), units.end()};
}

bool hasMoveType(const std::set<uint8_t>& types, std::initializer_list<uint8_t> wanted)
{
    for (uint8_t t : wanted)
        if (types.contains(t))
            return true;
    return false;
}

// The rally point of a movement type: naval for deep water and under
// water, land for every other type.
ky::Vec3<float> rallyPointFor(const PlanetManager& pm, uint8_t moveType)
{
    return moveType == 6 || moveType == 7 ? pm.navalRallyPoint() : pm.landRallyPoint();
}

// Move type 0 needs a base that can deploy land units, 6 and 7 one that can
// deploy naval units.
bool canDeployFor(const PlanetManager& pm, uint8_t moveType)
{
    const bool land = moveType == 0, naval = moveType == 6 || moveType == 7;
    if (!land && !naval)
        return true;
    for (const ky::Ref<BaseManager>& b : pm.bases()) {
        if (land ? b->canDeployLand : b->canDeployNaval)
            return true;
    }
    return false;
}

// The index of the largest output; a winner without a label (empty text,
// or past the texts: the outputs' names or target types) is set to -1 once
// and the largest taken again. Empty: -1.
int bestLabelledOutput(std::vector<float>& outputs, const std::vector<std::string>& labels)
{
    if (outputs.empty())
        return -1;
    int best = indexOfLargestOutput(outputs);
    if (size_t(best) >= labels.size() || labels[size_t(best)].empty()) {
        // The caller's vector is changed too, so the value read at the returned index fits the
        // choice: with {0.2, 0.9, 0.7} and no label for index 1, index 2 wins. A lone unlabelled
        // output comes back as index 0 with the value -1.
        outputs[size_t(best)] = -1.0f;
        best = indexOfLargestOutput(outputs);
    }
    return best;
}

// One locked pass of the network and its best output labelled in `labels`
// (its names unless told; read under the same lock); -1 for a network
// without outputs.
int runNetwork(NeuralNetwork& network, const NeuralNetInputs& inputs, std::vector<float>& outputs,
               std::vector<std::string> NeuralNetwork::*labels = &NeuralNetwork::outputNames)
{
    // The network holds its inputs and outputs itself, so one lock has to span the whole pass;
    // otherwise another caller's inputs could land between setting and reading. The outputs are
    // copied out and can be read after the lock is gone.
    std::lock_guard<std::mutex> lock(network.mutex);
    network.setInputs(inputs);
    network.feedForward();
    outputs = network.getOutputs();
    return bestLabelledOutput(outputs, network.*labels);
}

// The breadth-first walk over P's lattice neighbours for the first one
// connected for the movement type whose layer position lies within range
// of P; at most hopLimit levels.
std::optional<ky::Vec3<float>> connectedNeighbour(IntelPosition& P, uint8_t layer, int32_t hopLimit, float range,
                                                  const SimPlanet& planet)
{
    if (hopLimit < 1)
        return std::nullopt;
    // P starts out visited so the walk never offers it back, and the set keeps the lattice's back
    // links from being walked again.
    std::unordered_set<const IntelPosition*> visited{&P};
    std::vector<IntelPosition*> level = P.neighbours, next;
    for (int32_t hop = 0; hop < hopLimit && !level.empty(); ++hop) {
        next.clear();
        for (IntelPosition* c : level) {
            if (!visited.insert(c).second)
                continue;
            // Level order makes this the match with the fewest hops, not the nearest by distance.
            // Range is measured from P itself, however many hops away c lies.
            if (c->layerConnected[layer] &&
                surfaceDistance(P.position, c->layerPosition[layer], planet) <= range)
                return c->layerPosition[layer];
            next.insert(next.end(), c->neighbours.begin(), c->neighbours.end());
        }
        std::swap(level, next);
    }
    return std::nullopt;
}

// Every layer of the mask already cleared at P.
bool clearedFor(const IntelPosition& P, int32_t layerMask)
{
    // One uncleared layer keeps the position open: mask 0x47 against cleared layers 0x07 leaves
    // 0x40 and gives false.
    return (P.clearedLayers & layerMask) == layerMask;
}

}  // namespace

void blendNeighbourStats(NeuralUnitStats& current, const NeuralUnitStats& n)
{
    // In index order: later entries see the blended earlier ones.
    auto weighted = [&](size_t i, size_t weight) {
        // The test keeps the divisor above zero for counts. Entry 24 sees its weight at 7 already
        // blended, while 34 and 38 come before theirs at 43 and use the unblended one.
        if (current[weight] > 0 || n[weight] > 0)
            current[i] = (n[weight] * n[i] * 0.25f + current[weight] * current[i]) / (n[weight] + current[weight]);
    };
    for (size_t i = 0; i < current.size(); ++i) {
        // Entries matched by no case, such as 0 to 6 and the even ones from 44 to 74, keep the
        // position's own value.
        const bool added = (i >= 7 && i <= 19) || i == 25 || i == 28 || i == 29 || i == 35 ||
                           (i >= 43 && i <= 75 && i % 2 == 1);
        if (added)
            current[i] += 0.25f * n[i];
        else if (i == 24)
            weighted(i, 7);
        else if (i == 34 || i == 38)
            weighted(i, 43);
        else if (i == 32)
            current[i] = std::min(current[i], 0.25f * n[i]);
        else if (i == 33 || i == 39)
            current[i] = std::max(current[i], 0.25f * n[i]);
        else if (i == 42)
            current[i] += (n[i] - n[1]) * 0.25f;
    }
}

bool neighbourHasStats(const NeuralUnitStats& stats)
{
    // A neighbour without units would still take part in the minimum at entry 32 and the
    // difference at 42, so findPlaceToAttackNeural asks this before blending.
    return stats[kNeuralStatUnits] > 0;
}

// Walks the ranked positions from the best down and returns the first one that survives the layer,
// threat and reach tests. A zero vector means no place was found, and chosen is then left as the
// caller passed it.
ky::Vec3<float> StrategicManager::findPlaceToAttack(const std::vector<SimUnit*>& units,
                                                    const ky::Vec3<float>& position, int32_t layerMask,
                                                    IntelPosition*& chosen, bool ignoreThreat)
{
    AI_ZONE("StrategicManager::findPlaceToAttack findPlaceToAttack generic");
    SimPlanet& planet = *this->planet();
    const bool solid = planet.hasTerrain();
    // A zero vector also stands for a position or rally point that is not set. A planet without
    // terrain skips this and the reach tests, and the attack goes to the intel position as it is.
    if (solid && isZero(position))
        return {};
    const auto [found, moveType] = mostRestrictiveCommonMoveType(units);
    if (!found || !canDeployFor(*planetManager_, moveType))
        return {};
    const float range = maxWeaponRangeForUnits(units);
    if (!(range > 0))
        return {};
    const std::set<uint8_t> types = validMoveTypesForGroup(units);
    const bool land = hasMoveType(types, {0, 1}), air = types.contains(kAir), orbital = types.contains(kOrbital),
               naval = hasMoveType(types, {6, 7});
    // Stays 0 and unread under ignoreThreat. A group with several movement types adds up a share
    // for each, naval ones counting both as Naval and as Sub.
    float groupThreat = 0;
    if (!ignoreThreat) {
        if (land)
            groupThreat += threatForUnitGroup(units, InfluenceType::Land);
        if (air)
            groupThreat += threatForUnitGroup(units, InfluenceType::Air);
        if (orbital)
            groupThreat += threatForUnitGroup(units, InfluenceType::Orbital);
        if (naval) {
            groupThreat += threatForUnitGroup(units, InfluenceType::Naval);
            groupThreat += threatForUnitGroup(units, InfluenceType::Sub);
        }
    }
    nav::NavWorld* nav = planet.navWorld();
    const nav::Voxel* region = nullptr;
    if (solid) {
        region = projectToPlanetSurface(planet, position, moveType);
        if (!region || !nav)
            return {};
    }
    // Rounded down: range 100 over spacing 40 allows 2 hops, and a range below one spacing allows
    // none.
    const int32_t hopLimit = int32_t(range / intelManager_->spacing());
    const ky::Vec3<float> rally = rallyPointFor(*planetManager_, moveType);
    if (solid && isZero(rally))
        return {};
    const bool atRally = position == rally;
    // Filled at the first position that needs it and reused for the rest, since neither the
    // group's region nor the rally point changes during the search.
    std::optional<bool> rallyReachable;
    if (atRally)
        rallyReachable = true;

    // Has to come before the list is read; the break below relies on falling scores.
    intelManager_->rank(1);
    for (IntelPosition* P : intelManager_->ranked()) {
        if (P->adjustedAttackScore <= kLowestScore)
            break;
        if (!(layerMask & P->enemyLayers) || clearedFor(*P, layerMask))
            continue;
        if (isZero(P->layerPosition[moveType]))
            continue;
        if (!ignoreThreat) {
            float hostile = 0, friendly = 0;
            auto add = [&](InfluenceType t) {
                hostile += P->enemyThreat[uint32_t(t)];
                friendly += P->alliedThreat[uint32_t(t)];
            };
            if (land || naval)
                add(InfluenceType::AntiSurface);
            if (air)
                add(InfluenceType::AntiAir);
            if (orbital)
                add(InfluenceType::AntiOrbital);
            if (naval)
                add(InfluenceType::AntiSub);
            // The friendly side must be at least twice the hostile one. With 10 allied and 40 from
            // the group, a hostile 25 passes and 30 is skipped, as 60 exceeds 50.
            if (2.0f * hostile > friendly + groupThreat)
                continue;
        }
        ky::Vec3<float> target = P->position;
        if (solid && !atRally) {
            if (!rallyReachable)
                rallyReachable = nav::isVoxelConnectedToPosition(*nav, const_cast<nav::Voxel*>(region), rally, moveType);
            if (*rallyReachable) {
                // The stored connection flags stand in for a path query, which is why they are
                // read only when the group's region is linked to the rally point.
                if (P->layerConnected[moveType]) {
                    target = P->layerPosition[moveType];
                } else {
                    // The position itself is not connected, but a connected spot within weapon
                    // range of it will do.
                    const std::optional<ky::Vec3<float>> near =
                        connectedNeighbour(*P, moveType, hopLimit, range, planet);
                    if (!near)
                        continue;
                    target = *near;
                }
            } else if (moveType != kAir && moveType != kOrbital) {
                AI_ZONE("StrategicManager::findPlaceToAttack generic can path");
                // Here the group is cut off from the rally point, so its own region has to be
                // tested against the target. Air and orbital movement skips this and keeps the
                // position unchanged.
                nav::snapPosToGround(*nav, target, moveType, 4.0f);
                ky::Vec3<float> probe = target;
                const nav::Voxel* there = nav::findNearestPathableVoxel(*nav, probe, moveType, nullptr, range);
                const nav::PathGraphImpl* graph = nav->pathGraph();
                if (!there || !graph || !graph->areVoxelsConnected(*region, *there, moveType))
                    continue;
            }
        }
        chosen = P;
        return target;
    }
    return {};
}

// Like the plain search it returns the first ranked position that passes, or a zero vector with
// chosen untouched. The network's verdict replaces the threat sums, and spots claimed by platoons
// are passed over. The path query comes last and runs only for positions the network has accepted.
ky::Vec3<float> StrategicManager::findPlaceToAttackNeural(const std::vector<SimUnit*>& units,
                                                          const ky::Vec3<float>& position, NeuralNetwork& network,
                                                          float threshold, int32_t layerMask, int32_t dataFilter,
                                                          IntelPosition*& chosen, int32_t allowedLayers)
{
    AI_ZONE("StrategicManager::findPlaceToAttack findPlaceToAttack w/ network");
    if (isZero(position))
        return {};
    const auto [found, commonMoveType] = mostRestrictiveCommonMoveType(units);
    const uint8_t moveType = commonMoveType;  // a plain local: lambdas below capture it
    if (!found || !canDeployFor(*planetManager_, moveType))
        return {};
    // Movement types that share targets share one key: 1 to 4 become 0 and 7 becomes 6. A claim
    // has to carry the folded value in its moveType to match here.
    const uint8_t coverLayer = moveType == 6 || moveType == 7 ? 6 : (moveType >= 1 && moveType <= 4 ? 0 : moveType);
    const float range = maxWeaponRangeForUnits(units);
    if (!(range > 0))
        return {};
    SimPlanet& planet = *this->planet();
    nav::NavWorld* nav = planet.navWorld();
    const nav::Voxel* region = projectToPlanetSurface(planet, position, moveType);
    if (!region || !nav)
        return {};
    NeuralUnitStats group = gatherUnitNeuralNetData(*brain_->world(), refsOf(units), layerMask);
    scaleNeuralUnitStats(group, brain_->personality().neural_data_mod);
    const float spacing = intelManager_->spacing();
    const int32_t hopLimit = int32_t(range / spacing);
    const bool landGroup = moveType < 6;
    const ky::Vec3<float> rally = rallyPointFor(*planetManager_, moveType);
    if (isZero(rally))
        return {};
    const bool atRally = position == rally;
    std::optional<bool> rallyReachable;
    // Runs the connection query at most once per search; its uses below skip it when the group
    // stands on the rally point.
    auto reachable = [&] {
        if (!rallyReachable)
            rallyReachable = nav::isVoxelConnectedToPosition(*nav, const_cast<nav::Voxel*>(region), rally, moveType);
        return *rallyReachable;
    };

    intelManager_->rank(1);
    const std::vector<IntelPosition*>& ranked = intelManager_->ranked();
    // Radius 0.5 gives 80, and small planets still get 3. Counting stops here, so a validCount
    // equal to coverLimit means at least that many positions worth attacking.
    const size_t coverLimit = size_t(std::max(3, int(planet.getRadius() * 160.0f)));
    size_t validCount = 0;
    while (validCount < ranked.size() && validCount < coverLimit && ranked[validCount]->adjustedAttackScore > kLowestScore)
        ++validCount;

    std::vector<float> outputs;
    for (IntelPosition* P : ranked) {
        if (P->adjustedAttackScore <= kLowestScore)
            break;
        if (landGroup && !P->hasStructures && !P->hasCommander)
            continue;
        if (!(layerMask & P->enemyLayers) || clearedFor(*P, layerMask))
            continue;
        uint8_t layer = moveType;
        if (isZero(P->layerPosition[layer]))
            continue;
        // Movement type 1 without the 8 bit in allowedLayers uses layer 0's position and
        // connections instead, and needs a position there too. The final path query still goes by
        // moveType. An allowedLayers of -1 turns the restriction off.
        if (allowedLayers != -1 && moveType == 1 && !(allowedLayers & 8)) {
            layer = 0;
            if (isZero(P->layerPosition[layer]))
                continue;
        }
        ky::Vec3<float> target = P->position;
        {
            AI_ZONE("StrategicManager::findPlaceToAttack findPlaceToAttack alreadyCovered");
            bool covered = false;
            int32_t claims = 0;
            const float d0 = surfaceDistance(position, target, planet);
            for (auto* n = attackDestinations_.nextItem(); n != &attackDestinations_ && !covered; n = n->nextItem()) {
                const AttackDestination& a = *n->item();
                // A released claim has no platoon, so this test has to come before its position is
                // read below. The asker's own claim is not exempt: a platoon that still holds one
                // can find the spot covered by itself.
                if (!a.platoon || uint8_t(a.moveType) != coverLayer || !(a.layerMask & layerMask) ||
                    surfaceDistance(a.target, target, planet) > spacing)
                    continue;
                if (!P->hasCommander) {
                    const float d = surfaceDistance(a.platoon->position(), target, planet);
                    // A claim gives way only to a group more than a quarter nearer. Against a
                    // group at distance 100, a claimant at 120 covers the spot, since 90 is within
                    // 100, and one at 140 does not, since 105 is beyond it.
                    covered = 0.75f * d <= d0;
                } else if (validCount >= coverLimit) {
                    // Commanders may draw several platoons: the fifth claim closes the spot, and
                    // only where targets are plentiful. With fewer positions than coverLimit,
                    // claims never close it.
                    covered = ++claims >= 5;
                }
            }
            if (covered)
                continue;
        }
        // When the region is not linked to the rally point, target stays the raw position and the
        // path query after the network decides.
        if (atRally || reachable()) {
            if (P->layerConnected[layer]) {
                target = P->layerPosition[layer];
            } else {
                const std::optional<ky::Vec3<float>> near = connectedNeighbour(*P, layer, hopLimit, range, planet);
                if (!near)
                    continue;
                target = *near;
            }
        }
        // A copy, because the blending below writes into it and the position's own statistics must
        // stay as they were.
        NeuralUnitStats candidate = dataFilter == kAirData ? P->airStats : P->surfaceStats;
        for (IntelPosition* N : P->neighbours) {
            const NeuralUnitStats& stats = dataFilter == kAirData ? N->airStats : N->surfaceStats;
            if (neighbourHasStats(stats))
                blendNeighbourStats(candidate, stats);
        }
        const int best = runNetwork(network, getNeuralNetInputs(group, candidate), outputs);
        // The sign test must come first, as -1 is no index. An output equal to the threshold
        // passes.
        if (best < 0 || threshold > outputs[size_t(best)])
            continue;
        if (!atRally && !reachable()) {
            AI_ZONE("StrategicManager::findPlaceToAttack findPlaceToAttack canPath");
            ky::Vec3<float> goal = target;
            // Unlike in findPlaceToAttack, air and orbital groups get no exemption from this
            // query.
            if (!nav::canPathFromVoxel(*nav, const_cast<nav::Voxel*>(region), goal, moveType, range))
                continue;
        }
        chosen = P;
        return target;
    }
    return {};
}

namespace {

constexpr int32_t kSurfaceLayerMask = 0x47;  // land, naval and structure layers

// Some seen hostile unit around `at` carries, complete, an anti-entity weapon
// that names the projectile (its id without ".json").
bool interceptorGuards(PlanetManager& pm, const SimArmy& army, const ky::Vec3<float>& at, const std::string& projectile,
                       int32_t now)
{
    std::string id = projectile;
    // Turns "pod.json" into "pod"; a name without the ending is compared as it is.
    if (const size_t ext = id.rfind(".json"); ext != std::string::npos)
        id.erase(ext, 5);
    bool guarded = false;
    pm.enumUnitsAroundPoint(at, 200.0f, kSurfaceLayerMask, [&](SimUnit* u) {
        if (u->isDead() || !u->army() || !army.isHostileTo(u->army()->index()))
            return true;
        const uint32_t code = observabilityCode(u, army.index());
        const uint32_t level = code & 7u;
        // Seen means a level from 1 to 4 or the 8 bit set: codes 4 and 13 count, 0 and 5 do not.
        // findAirSupportRequest uses the same test.
        if (!((level >= 1 && level <= 4) || (code & 8u)))
            return true;
        Buildable* b = u->buildable();
        if (!b || !b->isCompleteAt(now))
            return true;
        for (const auto& tool : u->tools()) {
            const ToolSpec* spec = tool->spec();
            if (spec && spec->auto_task_type == "anti_entity" && spec->anti_entity_targets.contains(id)) {
                guarded = true;
                return false;
            }
        }
        return true;
    });
    return guarded;
}

}  // namespace

// Called once per planet with a shared bestScore, which is both the bar to beat and a result. On
// success it and landing are written together; on false both keep their values, so the caller's
// earlier landing stands.
bool StrategicManager::findCannonLanding(const NeuralUnitStats& cargo, uint8_t moveType, float range,
                                         const std::string& deployProjectile, NeuralNetwork& network,
                                         float& bestScore, ky::Vec3<float>& landing)
{
    AI_ZONE("StrategicManager::findCannonLanding");
    SimPlanet& planet = *this->planet();
    nav::NavWorld* nav = planet.navWorld();
    const int32_t now = brain_->world()->now();
    const SimArmy& army = *brain_->army();
    intelManager_->rank(1);
    std::vector<float> outputs;
    for (IntelPosition* P : intelManager_->ranked()) {
        // Scores fall along the list, so nothing after the first one at or below the bar can beat
        // it.
        if (P->adjustedAttackScore <= kLowestScore || !(P->adjustedAttackScore > bestScore))
            break;
        if (!(P->enemyLayers & kSurfaceLayerMask))
            continue;
        if (interceptorGuards(*planetManager_, army, P->position, deployProjectile, now))
            continue;
        ky::Vec3<float> ground = P->position;
        if (!nav)
            continue;
        nav::fixupGoalOutsideStructure(*nav, P->position, moveType, ground);
        // Only asks whether the movement type has pathable ground near the spot, searching at
        // least 4 units out even for a shorter weapon range; the landing stays at the adjusted
        // point.
        if (!nav::findNearestPathableVoxel(*nav, ground, moveType, nullptr, std::max(range, 4.0f)))
            continue;
        // Judged on the position's own statistics, without the neighbour blend of
        // findPlaceToAttackNeural, and labelled by target types instead of output names.
        const int best =
            runNetwork(network, getNeuralNetInputs(cargo, P->surfaceStats), outputs, &NeuralNetwork::outputToTypes);
        if (best >= 0 && outputs[size_t(best)] >= 0.5f) {
            bestScore = P->adjustedAttackScore;
            landing = ground;
            return true;
        }
    }
    return false;
}

ky::Ref<AttackDestination> StrategicManager::addAttackDestination(Platoon* platoon, const ky::Vec3<float>& target,
                                                                  IntelPosition* intel, int32_t layerMask,
                                                                  uint32_t moveType)
{
    ky::Ref<AttackDestination> d(new AttackDestination);
    d->platoon = platoon;
    d->intelPosition = intel;
    d->target = target;
    d->layerMask = layerMask;
    d->moveType = moveType;
    // The newest claim goes to the front of the list. The returned reference is the only one, so a
    // caller that drops it takes the claim off the list at once.
    d->insertBefore(attackDestinations_.nextItem());
    return d;
}

ky::Ref<AirSupportRequest> StrategicManager::addAirSupportRequest(Platoon* platoon)
{
    ky::Ref<AirSupportRequest> r(new AirSupportRequest);
    r->platoon = platoon;
    // Added at the end, so findAirSupportRequest, which walks from the front, meets the oldest
    // open request first.
    r->insertBefore(&airSupportRequests_);
    return r;
}

// Returns a plain pointer and leaves the request unmarked. The caller marks it as served by taking
// a reference; until then the next search can find it again. Null for groups that are neither air
// nor orbital, and when no request passes.
AirSupportRequest* StrategicManager::findAirSupportRequest(const std::vector<SimUnit*>& units, float radius,
                                                           NeuralNetwork& network, float threshold,
                                                           const UnitSpecSet& specs, int32_t ownFilter,
                                                           int32_t enemyFilter)
{
    AI_ZONE("StrategicManager::findAirSupportRequest");
    const auto [found, moveType] = mostRestrictiveCommonMoveType(units);
    if (!found || (moveType != kAir && moveType != kOrbital))
        return nullptr;
    SimWorld& world = *brain_->world();
    const NeuralUnitStats own = gatherUnitNeuralNetData(world, refsOf(units), ownFilter);
    const SimArmy& army = *brain_->army();
    std::vector<float> outputs;
    for (auto* n = airSupportRequests_.nextItem(); n != &airSupportRequests_; n = n->nextItem()) {
        AirSupportRequest& request = *n->item();
        // Served already (an air platoon holds the second reference), or withdrawn.
        if (request.useCount() != 1 || !request.platoon)
            continue;
        // Read at the time of the search, so the fight is judged where the requester is now, not
        // where it called.
        const ky::Vec3<float> centre = request.platoon->position();
        std::vector<ky::Ref<SimUnit>> seen;
        planetManager_->enumUnitsAroundPoint(centre, radius, ~0u, [&](SimUnit* u) {
            if (!u->spec() || !specs.contains(u->spec()) || !u->army() || u->army() == &army ||
                !army.isHostileTo(u->army()->index()))
                return true;
            const uint32_t code = observabilityCode(u, army.index());
            const uint32_t level = code & 7u;
            if ((level >= 1 && level <= 4) || (code & 8u))
                seen.emplace_back(u);
            return true;
        });
        const NeuralUnitStats theirs = gatherUnitNeuralNetData(world, seen, enemyFilter);
        const int best = runNetwork(network, getNeuralNetInputs(own, theirs), outputs);
        // The first request to reach the threshold wins, even if a later one would score higher.
        if (best >= 0 && !(outputs[size_t(best)] < threshold))
            return &request;
    }
    return nullptr;
}
