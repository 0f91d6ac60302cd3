/*
 * Keeps an AI's picture of one planet current and answers questions from it. The tick refreshes
 * intel first, then on full updates the influence map and the army and weapon data, serves path
 * requests, and looks after bases and the focus target at set intervals. The intel positions and
 * the list of present armies decide whether the AI is alone here, which lets path requests be
 * answered with a straight route. Other searches run backwards from the destination, keep their
 * nodes in the request between ticks and share one budget.
 */
#include "ai/strategy/StrategicManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/IntelManager.h"
#include "ai/strategy/PathRequest.h"
#include "history/PlanetHistory.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "specs/UnitSpecSet.h"

namespace {

constexpr float kProbeMargin = 5.0f;  // the source and destination probes reach this far past the terrain
constexpr float kSectorSize = 80.0f;  // the navigation graph's sector edge, world units

bool isSolid(const SimPlanet& planet) { return planet.hasTerrain(); }

}  // namespace

StrategicManager::StrategicManager(AIBrain* brain, PlanetManager* planetManager)
    : brain_(brain), planetManager_(planetManager)
{
    influenceMap_ = std::make_unique<InfluenceMap>(this);
    intelManager_ = std::make_unique<IntelManager>(this);
    intelManager_->generateIntelDataPositions();
}

StrategicManager::~StrategicManager()
{
    // Requests may outlive the manager in their platoons' hands; they leave
    // the queue now, so their own unlink later touches nothing of ours.
    while (!pathRequests.empty())
        pathRequests.nextItem()->unlink();
    // So may attack claims and air support requests.
    while (!attackDestinations_.empty())
        attackDestinations_.nextItem()->unlink();
    while (!airSupportRequests_.empty())
        airSupportRequests_.nextItem()->unlink();
    intelManager_.reset();
    influenceMap_.reset();
}

SimPlanet* StrategicManager::planet() const { return planetManager_->planet(); }

float StrategicManager::baseRadius() const { return planetManager_->baseRadius(); }

bool StrategicManager::isInBase(const ky::Vec3<float>& point) const
{
    return planetManager_->findBaseContaining(point) != nullptr;
}

// Averages the bases' centres, live or not; no bases give the default vector. The mean isn't put
// back on the surface: (100, 0, 0) and (0, 100, 0) give (50, 50, 0).
ky::Vec3<float> StrategicManager::baseCentre() const
{
    const auto& bases = planetManager_->bases();
    if (bases.empty())
        return {};
    ky::Vec3<float> sum{};
    for (const ky::Ref<BaseManager>& b : bases)
        sum = sum + b->center();
    return sum * (1.0f / float(bases.size()));
}

std::vector<ky::Vec3<float>> StrategicManager::liveBasePositions() const
{
    std::vector<ky::Vec3<float>> out;
    for (const ky::Ref<BaseManager>& b : planetManager_->bases()) {
        if (b->isLive())
            out.push_back(b->center());
    }
    return out;
}

bool StrategicManager::hasBuildersForRecon() const
{
    // A fabber on the planet, or units in its live bases.
    return !planetManager_->fabbers().empty() ||
           (!planetManager_->units().empty() && !liveBasePositions().empty());
}

// Move types 0 to 5 use the land point, 6 and 7 the naval one. Higher values get a default vector,
// which is no real rally point.
ky::Vec3<float> StrategicManager::rallyPoint(uint32_t moveType) const
{
    if (moveType <= 5)
        return planetManager_->landRallyPoint();
    if (moveType <= 7)
        return planetManager_->navalRallyPoint();
    return {};
}

// ---------------------------------------------------------------------------
// Tick

void StrategicManager::tick(bool fullUpdate)
{
    AI_ZONE("StrategicManager::tick");
    SimWorld& world = *brain_->world();
    const int32_t now = world.now();
    // Runs once. On a starting planet the opposing armies are taken as present before anything has
    // been seen of them; elsewhere nothing is added here.
    if (!started_) {
        started_ = true;
        if (planet()->isStartingPlanet()) {
            for (const ky::Ref<SimArmy>& a : world.armies)
                addPresentArmy(a.get(), now);
        }
    }
    {
        AI_ZONE("IntelManager::tick");
        intelManager_->tick();
    }
    // Worked out afresh from the scores as they stand after the intel tick, so it has to follow
    // that call.
    enemyIntelSeen_ = false;
    for (const ky::Ref<IntelPosition>& p : intelManager_->positions()) {
        if (p->attackScore > kLowestScore) {
            enemyIntelSeen_ = true;
            break;
        }
    }
    if (fullUpdate) {
        influenceMap_->update();
        updatePlanetArmyData();
        updatePlanetWeaponStatus();
    }
    // The times are widened to 64 bits before the interval is added, so a time near the int32
    // limit can't overflow. The interval checks below do the same.
    if (int64_t(now) >= int64_t(lastPresenceCheckTime) + kPresenceCheckMs) {
        checkArmiesStillPresent();
        lastPresenceCheckTime = now;
    }
    if (!planetIsUnderWay()) {
        if (planetWeaponIsOurs())
            evaluateUseOfPlanetWeapon();
        if (controlsPlanetEngines())
            evaluatePlanetAsKineticWeapon();
    }
    // Comes before the base checks because those can return early, and requests on a planet
    // without an active base would then go unserved.
    processPathRequests();

    const bool active = hasActiveBase();
    if (int64_t(now) >= int64_t(lastBaseEvaluationTime) + (active ? kBaseCheckMs : kIdleBaseCheckMs)) {
        evaluateBases();
        lastBaseEvaluationTime = now;
        // Asked again because the evaluation may have changed which bases are active since
        // `active` was read.
        if (!hasActiveBase())
            return;
        sortThreatenedBases();
    } else if (!active) {
        return;
    }
    if (int64_t(now) >= int64_t(lastFocusTime) + kFocusCheckMs) {
        chooseFocusTarget();
        lastFocusTime = now;
    }
}

// ---------------------------------------------------------------------------
// Armies and queries

bool StrategicManager::isOpposing(const SimArmy* army) const
{
    if (!army || army == brain_->army())
        return false;
    return !brain_->army()->isAlliedWithOther(army->index());
}

void StrategicManager::addPresentArmy(SimArmy* army, int32_t time)
{
    if (!isOpposing(army))
        return;
    for (const PresentArmy& p : presentArmies_) {
        if (p.army == army)
            return;
    }
    presentArmies_.push_back({army, time});
}

void StrategicManager::addSeenEnemySpec(const UnitSpec* spec)
{
    if (spec && std::find(seenEnemySpecs_.begin(), seenEnemySpecs_.end(), spec) == seenEnemySpecs_.end())
        seenEnemySpecs_.push_back(spec);
}

namespace {

// A position counts toward exploration when the planet has no metal or the
// position has metal spots.
bool counts(const IntelPosition& p, float metalDensity) { return !(metalDensity > 0) || p.metalSpots != 0; }

float metalDensityOf(const SimPlanet& planet)
{
    const PlanetBuilder* builder = planet.builder();
    return builder && builder->config ? builder->config->metal_density : 0.0f;
}

}  // namespace

// Stays false until each counted position has had sight or radar once, since an unexplored spot
// may hide an enemy; a negative time means it had none. Then `explored` is set, later calls skip
// the scan, and the answer is whether presentArmies_ is empty.
bool StrategicManager::isAloneOnPlanet()
{
    IntelManager& intel = *intelManager_;
    if (!intel.explored) {
        const float density = metalDensityOf(*planet());
        for (const ky::Ref<IntelPosition>& p : intel.positions()) {
            if (counts(*p, density) && p->lastSightTime < 0 && p->lastRadarTime < 0)
                return false;
        }
        intel.explored = true;
    }
    return presentArmies_.empty();
}

// True when each counted position has sight or radar within a window that grows with the planet's
// surface: a radius of 500 gives an area of about 3141593 and so about 314 seconds. The answer is
// stored with the sim time, and calls at that same time reuse it.
bool StrategicManager::haveFullPlanetIntel()
{
    IntelManager& intel = *intelManager_;
    const int32_t now = brain_->world()->now();
    if (intel.fullIntelCheckTime == now)
        return intel.fullIntelAnswer;
    const float r = planet()->getRadius();
    // The surface area 4πr² / 10000, in seconds; saturated to the sim's clock.
    const double windowMs = std::min(double(r) * double(r) * 12.566371 / 10000.0 * 1000.0, 2147483647.0);
    const int64_t window = int64_t(windowMs);
    const float density = metalDensityOf(*planet());
    bool answer = true;
    for (const ky::Ref<IntelPosition>& p : intel.positions()) {
        if (!counts(*p, density))
            continue;
        // Must come before the age test: early in the game a small negative time plus the window
        // is still ahead of the clock and would pass as fresh.
        if (p->lastSightTime < 0 && p->lastRadarTime < 0) {
            answer = false;
            break;
        }
        if (int64_t(p->lastSightTime) + window < now && int64_t(p->lastRadarTime) + window < now) {
            answer = false;
            break;
        }
    }
    intel.fullIntelCheckTime = now;
    intel.fullIntelAnswer = answer;
    return answer;
}

bool StrategicManager::hasEnemyThreatOfTypes(std::span<const InfluenceType> types) const
{
    for (InfluenceType t : types) {
        if (influenceMap_->getTotalPlanetEnemyThreatOnPlanet(t) > 0)
            return true;
    }
    return false;
}

// InfluenceType::All sums the whole value table of each unit, other types a single entry. Null
// units, dead ones and those without a spec add nothing.
float StrategicManager::threatForUnitGroup(const std::vector<SimUnit*>& units, InfluenceType type)
{
    AI_ZONE("StrategicManager::threatForUnitGroup");
    float sum = 0;
    for (SimUnit* u : units) {
        if (!u || u->isDead() || !u->spec())
            continue;
        const AISpecInfo& info = brain_->getSpecInfo(u->spec());
        if (type == InfluenceType::All) {
            for (float v : info.values)
                sum += v;
        } else if (uint32_t(type) < kInfluenceTypeCount) {
            sum += info.value(type);
        }
    }
    return sum;
}

// Asks for economy and production threat, over the opposing armies of the world and not just
// presentArmies_. With no opposing army the result is infinity.
float StrategicManager::closestEnemyDistance(const ky::Vec3<float>& position) const
{
    float best = std::numeric_limits<float>::infinity();
    for (const ky::Ref<SimArmy>& a : brain_->world()->armies) {
        if (!isOpposing(a.get()))
            continue;
        best = std::min(best, influenceMap_->getClosestThreatDistForArmy(a.get(), position,
                                                                        InfluenceType::EconomyProduction));
    }
    return best;
}

bool StrategicManager::haveSeenEnemyUnits(const UnitSpecSet& specs) const
{
    for (const UnitSpec* s : seenEnemySpecs_) {
        if (specs.contains(s))
            return true;
    }
    return false;
}

void StrategicManager::updatePlanetArmyData()
{
    AI_ZONE("StrategicManager::updatePlanetArmyData");
    // Rebuilt from nothing, so an army without a recent item (age under 1.0) has no entry instead
    // of an outdated one.
    planetArmyData_.clear();
    for (const ky::Ref<InfluenceItem>& item : influenceMap_->items()) {
        if (!(item->age < 1.0f) || !item->unit || !item->unit->army())
            continue;
        PlanetArmyData& d = planetArmyData_[item->unit->army()->id()];
        d.unitCount += 1;
        if (const UnitSpec* spec = item->unit->spec())
            d.metalProduction += spec->production.metal;
        // toolValue stays 0: tool specs carry no value of their own here.
    }
}

void StrategicManager::checkArmiesStillPresent()
{
    AI_ZONE("StrategicManager::checkArmiesStillPresent");
    // Missing threat says something only when the planet has been covered recently. Without this
    // test an army that is merely out of sight would be struck off, and isAloneOnPlanet could turn
    // true too early.
    if (!haveFullPlanetIntel())
        return;
    std::erase_if(presentArmies_, [this](const PresentArmy& p) {
        return !influenceMap_->armyHasPlanetThreat(p.army, InfluenceType::Land) &&
               !influenceMap_->armyHasPlanetThreat(p.army, InfluenceType::Air) &&
               !influenceMap_->armyHasPlanetThreat(p.army, InfluenceType::Naval);
    });
}

// The army leaves the present list and the influence map first, so a new focus is chosen without
// its data. That choice is made at once, as the old target can't stand until the next focus
// interval in tick.
void StrategicManager::removeArmy(SimArmy* army)
{
    std::erase_if(presentArmies_, [army](const PresentArmy& p) { return p.army == army; });
    influenceMap_->removeArmy(army);
    if (focusTarget_ == army) {
        focusTarget_ = nullptr;
        chooseFocusTarget();
    }
}

// ---------------------------------------------------------------------------
// Path requests

void PathRequest::pushOpen(AStarNode* node)
{
    heap.push_back(node);
    std::push_heap(heap.begin(), heap.end(), &PathRequest::after);
}

// Closed nodes may still have entries in the heap; they are dropped here as they reach the front.
// Null means there is nothing left to expand.
AStarNode* PathRequest::topOpen()
{
    while (!heap.empty() && !heap.front()->open) {
        std::pop_heap(heap.begin(), heap.end(), &PathRequest::after);
        heap.pop_back();
    }
    return heap.empty() ? nullptr : heap.front();
}

void PathRequest::popTop()
{
    std::pop_heap(heap.begin(), heap.end(), &PathRequest::after);
    heap.pop_back();
}

void PathRequest::reopen(AStarNode* node)
{
    // The node may sit in the heap under its old, higher cost, or not at all
    // (closed): rebuild, which keeps one entry per open node.
    node->open = true;
    // Erasing from the middle breaks the heap order, so the whole vector is rebuilt; push_heap
    // would need the rest to be in order. Callers set the new cost before the call, because the
    // order depends on it.
    std::erase(heap, node);
    heap.push_back(node);
    std::make_heap(heap.begin(), heap.end(), &PathRequest::after);
}

// Only queues the request; the search happens in processPathRequests. The queue links requests
// without owning them, so the caller has to hold the returned reference for as long as it wants
// the answer.
ky::Ref<PathRequest> StrategicManager::requestPath(const ky::Vec3<float>& from, const ky::Vec3<float>& to,
                                                   uint8_t moveType, PathCost costFunction, PathDone onComplete)
{
    ky::Ref<PathRequest> r(new PathRequest);
    r->from = from;
    r->to = to;
    r->moveType = moveType;
    r->costFunction = std::move(costFunction);
    r->onComplete = std::move(onComplete);
    r->insertBefore(pathRequests.nextItem());  // newest at the front
    return r;
}

size_t StrategicManager::queuedPathRequests() const
{
    size_t n = 0;
    for (const ky::DListItem<PathRequest>* i = pathRequests.nextItem(); i != &pathRequests; i = i->nextItem())
        ++n;
    return n;
}

// Serves the oldest request first, with one budget for the whole call. A request that runs out of
// budget stays at the back with its nodes and resumes there next time, while newer ones wait. The
// callback gets an empty list when there is no route.
void StrategicManager::processPathRequests()
{
    AI_ZONE("StrategicManager::processPathRequests");
    int32_t budget = kPathBudget;
    const bool terrain = isSolid(*planet());
    while (!pathRequests.empty()) {
        // The oldest is at the back. Held across the callback: a requester
        // that drops its reference there must not free the request under us.
        ky::Ref<PathRequest> request(pathRequests.prevItem()->item());
        std::vector<ky::Vec3<float>> waypoints;
        const bool done = request->moveType < 8 && terrain ? pathToLocationWithNav(*request, waypoints, budget)
                                                           : pathToLocationWithIntel(*request, waypoints, budget);
        if (done) {
            if (request->onComplete)
                request->onComplete(waypoints);
            request->unlink();
            // The requester may hold on to the finished request, so the search memory is released
            // here. The heap has bare pointers to the nodes and must be emptied along with them.
            request->nodes.clear();
            request->heap.clear();
        }
        if (budget <= 0)
            break;
    }
}

namespace {

// The search runs backwards, so the distance that counts is the one to the start. A node's cost is
// its parent's cost plus this value: from a parent at 300, nodes 200 and then 100 away cost 500
// and 600 without a cost function.
float estimateAt(PathRequest& r, const ky::Vec3<float>& p, float edge)
{
    float e = ky::length(p - r.from);
    if (r.costFunction)
        e += r.costFunction(p, edge);
    return e;
}

// Parents lead from the goal, on the start's side, to the destination's side, so the order is
// already right for travel. Every second node is kept and the exact destination added: nodes A, B,
// C, D, E give A, C, E and `to`.
void routeFrom(const AStarNode* goal, const ky::Vec3<float>& to, std::vector<ky::Vec3<float>>& out)
{
    int k = 0;
    for (const AStarNode* n = goal; n; n = n->parent, ++k) {
        if (k % 2 == 0)
            out.push_back(n->point);
    }
    out.push_back(to);
}

// One search call over a node graph: expand(current) returns the number of
// neighbours it visited (the budget it costs), cost(current) what that
// expansion would cost before it runs; isGoal tests a node.
template <class IsGoal, class Cost, class Expand>
bool runSearch(PathRequest& r, int32_t& budget, IsGoal isGoal, Cost expansionCost, Expand expand,
               std::vector<ky::Vec3<float>>& out)
{
    // True means finished, with a route or with `out` empty for none; false means the request
    // keeps its state for another call.
    bool first = true;
    while (budget > 0) {
        AStarNode* current = r.topOpen();
        if (!current) {
            out.clear();
            return true;  // nothing open: no route
        }
        if (isGoal(*current)) {
            routeFrom(current, r.to, out);
            return true;
        }
        // The first expansion of a call runs whatever it costs, so each call makes progress. With
        // 5 left and a cost of 8 this returns false; processPathRequests calls again, the
        // expansion takes the budget to -3, and its loop ends.
        if (!first && expansionCost(*current) > budget)
            return false;
        // Popped before expanding, because new nodes may take over the front of the heap.
        r.popTop();
        budget -= expand(*current);
        current->open = false;
        first = false;
    }
    // Tells a search that has run dry from one that is merely out of budget, so a missing route is
    // reported now and not a tick later.
    if (!r.topOpen()) {
        out.clear();
        return true;
    }
    return false;
}

}  // namespace

bool StrategicManager::pathToLocationWithIntel(PathRequest& r, std::vector<ky::Vec3<float>>& out, int32_t& budget)
{
    AI_ZONE("StrategicManager::pathToLocationWithIntel");
    SimPlanet& p = *planet();
    const float d = surfaceDistance(r.from, r.to, p);
    // The search may stop within half the trip of the start, or three base radii if that is more.
    // With a base radius of 50, a distance of 1000 gives 500 and a distance of 200 gives 150.
    const float near = std::max(3.0f * baseRadius(), d / 2.0f);
    if (!r.started) {
        r.started = true;
        if (isAloneOnPlanet() || 3.0f * baseRadius() >= d || isInBase(r.to)) {
            out = {r.to};
            return true;
        }
        IntelPosition* root = intelManager_->nearestIntelPosition(r.to);
        if (!root) {
            out.clear();
            return true;
        }
        ky::Ref<AStarIntelNode> node(new AStarIntelNode);
        node->intel = root;
        node->point = root->position;
        node->index = 0;
        float edge = ky::length(root->position - r.to);
        node->estimate = edge;
        if (r.costFunction)
            node->estimate += r.costFunction(root->position, edge);
        node->cost = node->estimate;
        r.nodes.push_back(node);
        r.pushOpen(node.get());
        budget -= 1;
    }
    // Nodes by their intel position, rebuilt per call from the request's list.
    std::unordered_map<const IntelPosition*, AStarIntelNode*> byIntel;
    byIntel.reserve(r.nodes.size());
    for (const ky::Ref<AStarNode>& n : r.nodes)
        byIntel.emplace(static_cast<AStarIntelNode*>(n.get())->intel, static_cast<AStarIntelNode*>(n.get()));

    auto isGoal = [&](const AStarNode& n) {
        return surfaceDistance(n.point, r.from, p) <= near || isInBase(n.point);
    };
    auto cost = [](const AStarNode& n) { return int32_t(static_cast<const AStarIntelNode&>(n).intel->neighbours.size()); };
    auto expand = [&](AStarNode& n) {
        auto& current = static_cast<AStarIntelNode&>(n);
        for (IntelPosition* next : current.intel->neighbours) {
            float edge = ky::length(next->position - current.point);
            const float estimate = estimateAt(r, next->position, edge);
            const float newCost = current.cost + estimate;
            auto it = byIntel.find(next);
            if (it != byIntel.end()) {
                AStarIntelNode* existing = it->second;
                // Strictly cheaper, so equal costs don't reopen nodes. A closed node that gets
                // cheaper is expanded again, since its neighbours' costs were built on the old
                // value.
                if (newCost < existing->cost) {
                    existing->cost = newCost;
                    existing->parent = &current;
                    r.reopen(existing);
                }
                continue;
            }
            ky::Ref<AStarIntelNode> node(new AStarIntelNode);
            node->intel = next;
            node->point = next->position;
            node->index = uint32_t(r.nodes.size());
            node->estimate = estimate;
            node->cost = newCost;
            node->parent = &current;
            byIntel.emplace(next, node.get());
            // The request's list owns the node, while the heap, the map and the parent links hold
            // bare pointers. Nodes are allocated one by one, so growth of the list doesn't move
            // them.
            r.nodes.push_back(node);
            r.pushOpen(node.get());
        }
        return int32_t(current.intel->neighbours.size());
    };
    return runSearch(r, budget, isGoal, cost, expand, out);
}

namespace {

// Only the direction of the position matters, not its height. With a top radius of 520 and lowest
// ground at 480 the probe runs from 525 down to 475. The result can be null.
nav::Voxel* projectForPath(SimPlanet& planet, nav::NavWorld& nav, const ky::Vec3<float>& position, uint32_t moveType)
{
    const ky::Vec3<float> dir = ky::normalize(position);
    return nav::findNearestVoxel(nav, dir * (planet.getMaxSurfaceRadius() + kProbeMargin),
                                 dir * (planet.getMinGroundHeight() - kProbeMargin), moveType);
}

// Floor and not truncation: -1 falls in cell -1 and 1 in cell 0, where truncation would put both
// in cell 0.
int64_t sectorCell(float v) { return int64_t(std::floor(v / kSectorSize)); }

bool sameSectorCell(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    return sectorCell(a.x) == sectorCell(b.x) && sectorCell(a.y) == sectorCell(b.y) && sectorCell(a.z) == sectorCell(b.z);
}

nav::Location locationOf(const std::pair<int32_t, int32_t>& side) { return {uint32_t(side.first), side.second}; }

bool touches(const nav::Border& b, const nav::Location& l) { return b.key.lo == l || b.key.hi == l; }

bool usable(const nav::Border& b, uint8_t moveType) { return b.isOpen() && b.moveType() == moveType && b.centreVoxel; }

}  // namespace

// Searches over the borders between navigation locations, a node being a border plus the side it
// was reached from. The start is projected and tested on each call, so a resumed request ends
// without a route if its start is no longer open to the move type.
bool StrategicManager::pathToLocationWithNav(PathRequest& r, std::vector<ky::Vec3<float>>& out, int32_t& budget)
{
    AI_ZONE("StrategicManager::pathToLocationWithNav");
    SimPlanet& p = *planet();
    nav::NavWorld* nav = p.navWorld();
    nav::PathGraphImpl* graph = nav ? nav->pathGraph() : nullptr;
    const uint32_t m = r.moveType;
    auto fail = [&out] {
        out.clear();
        return true;
    };
    if (!nav || !graph || m > 7)
        return fail();
    nav::Voxel* fromVoxel = projectForPath(p, *nav, r.from, m);
    if (!fromVoxel || !fromVoxel->moveEntries[m].open())
        return fail();
    const nav::Location fromLocation{fromVoxel->sectorId, fromVoxel->moveEntries[m].smallIsland};
    const float d = surfaceDistance(r.from, r.to, p);
    const float near = std::max(3.0f * baseRadius(), d / 2.0f);

    if (!r.started) {
        r.started = true;
        if (!nav::arePositionsConnected(*nav, r.from, r.to, m))
            return fail();
        if (isAloneOnPlanet()) {
            out = {r.to};
            return true;
        }
        nav::Voxel* toVoxel = projectForPath(p, *nav, r.to, m);
        if (!toVoxel || !toVoxel->moveEntries[m].open())
            return fail();
        const nav::Location toLocation{toVoxel->sectorId, toVoxel->moveEntries[m].smallIsland};
        const bool sameIsland = graph->areVoxelsConnected(*fromVoxel, *toVoxel, uint8_t(m)) &&
                                fromLocation.smallIsland == toLocation.smallIsland;
        // The cell test uses a fixed grid: x 70 and x 85 lie in different cells although 15 units
        // apart, so that pair needs one of the other shortcuts or a search.
        if ((sameIsland && sameSectorCell(nav::voxelCentre(fromVoxel->pos), nav::voxelCentre(toVoxel->pos))) ||
            3.0f * baseRadius() >= d || isInBase(r.to)) {
            out = {r.to};
            return true;
        }
        nav::Sector* sector = graph->getSector(toVoxel->sectorId);
        if (!sector)
            return fail();
        // The usable borders of the destination's own island are the starting nodes. If there are
        // none, the heap stays empty and runSearch reports no route.
        for (const ky::Ref<nav::Border>& b : sector->borders) {
            if (!usable(*b, uint8_t(m)) || !touches(*b, toLocation))
                continue;
            ky::Ref<AStarBorderNode> node(new AStarBorderNode);
            node->border = b;
            node->side = {int32_t(toLocation.sector), toLocation.smallIsland};
            node->point = nav::voxelCentre(b->centreVoxel->pos);
            node->index = uint32_t(r.nodes.size());
            float edge = ky::length(node->point - r.from);
            node->estimate = edge;
            if (r.costFunction)
                node->estimate += r.costFunction(node->point, edge);
            node->cost = node->estimate;
            r.nodes.push_back(node);
            r.pushOpen(node.get());
        }
        budget -= int32_t(sector->borders.size());
    }

    std::unordered_map<const nav::Border*, AStarBorderNode*> byBorder;
    byBorder.reserve(r.nodes.size());
    for (const ky::Ref<AStarNode>& n : r.nodes) {
        auto* bn = static_cast<AStarBorderNode*>(n.get());
        byBorder.emplace(bn->border.get(), bn);
    }
    auto otherSide = [](const AStarBorderNode& n) {
        const nav::Location side = locationOf(n.side);
        return n.border->key.lo == side ? n.border->key.hi : n.border->key.lo;
    };
    auto isGoal = [&](const AStarNode& n) {
        const auto& bn = static_cast<const AStarBorderNode&>(n);
        return touches(*bn.border, fromLocation) || surfaceDistance(n.point, r.from, p) <= near || isInBase(n.point);
    };
    auto cost = [&](const AStarNode& n) {
        // A sector that can't be found costs nothing, and expand then adds no neighbours, which
        // makes the node a dead end.
        const nav::Sector* s = graph->getSector(otherSide(static_cast<const AStarBorderNode&>(n)).sector);
        return s ? int32_t(s->borders.size()) : 0;
    };
    auto expand = [&](AStarNode& n) {
        auto& current = static_cast<AStarBorderNode&>(n);
        const nav::Location next = otherSide(current);
        const nav::Sector* s = graph->getSector(next.sector);
        if (!s)
            return 0;
        for (const ky::Ref<nav::Border>& b : s->borders) {
            if (b.get() == current.border.get() || !usable(*b, uint8_t(m)) || !touches(*b, next))
                continue;
            const ky::Vec3<float> point = nav::voxelCentre(b->centreVoxel->pos);
            float edge = ky::length(point - current.point);
            const float estimate = estimateAt(r, point, edge);
            const float newCost = current.cost + estimate;
            auto it = byBorder.find(b.get());
            if (it != byBorder.end()) {
                AStarBorderNode* existing = it->second;
                if (newCost < existing->cost) {
                    existing->cost = newCost;
                    existing->parent = &current;
                    // The side has to change with the parent: a border can be reached from either
                    // end, and expansion goes on through the opposite one.
                    existing->side = {int32_t(next.sector), next.smallIsland};
                    r.reopen(existing);
                }
                continue;
            }
            ky::Ref<AStarBorderNode> node(new AStarBorderNode);
            node->border = b;
            node->side = {int32_t(next.sector), next.smallIsland};
            node->point = point;
            node->index = uint32_t(r.nodes.size());
            node->estimate = estimate;
            node->cost = newCost;
            node->parent = &current;
            byBorder.emplace(b.get(), node.get());
            r.nodes.push_back(node);
            r.pushOpen(node.get());
        }
        return int32_t(s->borders.size());
    };
    return runSearch(r, budget, isGoal, cost, expand, out);
}
