/*
 * Keeps one goal's route data current: it seeds the goal, steps the sector flood and then the cost
 * integration under budgets, and derives flow directions from the finished costs. Each update
 * ticks the flood first, and the integrator spends voxels only while the flood is not running.
 * Sectors join the integration through markSectorForIntegration, which puts the space back on the
 * active list when a new one arrives. Costs live in flowCells, and cellsBySector mirrors where
 * each vector lies, so code that makes, grows, replaces or drops a vector has to keep the two in
 * step. Paths hold raw pointers into this data, which sendOnChanged and detachPaths clear.
 */
#include "nav/path/SearchSpace.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cmath>
#include <limits>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "nav/Agent.h"
#include "nav/NavLog.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/Path.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "nav/path/Voxel.h"
#include "physics/world/DynamicObj.h"

namespace nav {

namespace {

// The sector of a path attached nowhere: detachPaths writes it and releasePath tests for it.
constexpr uint32_t kNoSector = 0xFFFFFFFFu;

// Unit vectors in the order of kNeighbourOffsets, so one slot number k serves a voxel's neighbour,
// its clear flag and its direction. An offset of (1, 0, 1) becomes about (0.707, 0, 0.707), which
// keeps a diagonal from pulling harder merely because it is longer.
std::array<ky::Vec3<float>, 26> makeDirections()
{
    std::array<ky::Vec3<float>, 26> out{};
    for (size_t k = 0; k < 26; ++k) {
        const VoxelPos& d = kNeighbourOffsets[k];
        out[k] = ky::normalize(ky::Vec3<float>{float(d.x), float(d.y), float(d.z)});
    }
    return out;
}

// The two sides a diagonal lies between (sides: 0 +y, 1 -y, 2 +x, 3 -x).
constexpr int kDiagonalSides[4][2] = {{0, 2}, {0, 3}, {1, 2}, {1, 3}};
// The face neighbours an edge or corner neighbour lies between.
constexpr int kEdgeAxes[8][2] = {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {5, 0}, {5, 1}, {5, 2}, {5, 3}};
// Row k - 18 serves slot k: slot 18 needs face neighbours 4, 0 and 2 clear, slot 25 needs 5, 1 and
// 3.
constexpr int kCornerAxes[8][3] = {{4, 0, 2}, {4, 0, 3}, {4, 1, 2}, {4, 1, 3}, {5, 0, 2}, {5, 0, 3}, {5, 1, 2}, {5, 1, 3}};
// A side is clear when its face neighbour and the two edge neighbours above
// and below it are.
constexpr int kSideSlots[4][3] = {{0, 10, 14}, {1, 11, 15}, {2, 12, 16}, {3, 13, 17}};

}  // namespace

const std::array<ky::Vec3<float>, 26> kNeighbourDirections = makeDirections();

namespace {

// Spaces' serials: a mark never matches a later space made at the same address.
std::atomic<uint64_t> nextSerial{1};

}  // namespace

// The space joins no list here; the caller stores it in its map and then calls markActive. The
// flood runner and integrator are handed the space itself, so they are made last, after the goal,
// flags and target are set. Serials start at 1, which leaves 0 to mean "no mark".
SearchSpace::SearchSpace(NavWorld& w, const VoxelPos& k, uint8_t m, const ky::Vec3<float>& goal, Voxel* voxel,
                         float offset, Agent* targetAgent)
    : key(k), moveType(m), goalPosition(goal), goalVoxel(voxel), goalOffset(offset), world(&w),
      reg(&w.state->searchSpaces), voxels(&w.voxels), serial(nextSerial.fetch_add(1, std::memory_order_relaxed)) {
    if (targetAgent) {
        flags |= kTargetAgent;
        target.reset(targetAgent);
    }
    floodRunner = std::make_unique<FloodRunner>(*this);
    integrator = std::make_unique<IntegratorImpl>(w, *this);
    integrator->seedGoal();
}

// Only a space that is both active and linked counts itself off, because the registry's destructor
// has already unlinked its spaces and zeroed the count. The results go back while the registry and
// graph can still be reached, and the paths are detached before their pointers would dangle. The
// last unlink takes a released space off the released list.
SearchSpace::~SearchSpace() {
    if (active() && isLinked()) {
        unlink();
        --registry().activeCount;
    }
    flags &= uint8_t(~kActive);
    releaseResults();
    detachPaths();
    if (integrator)
        integrator->resetToCreation();
    clear();
    unlink();
}

// The object deletes itself, so a space has to come from new, as createSearchSpace makes it.
void SearchSpace::destroy() { delete this; }

SearchSpaceRegistry& SearchSpace::registry() const { return *reg; }

PathGraphImpl* SearchSpace::pathGraph() const { return world->pathGraph(); }

// Joins at the front, while updateSearchSpaces walks from the back, so the space that has been
// active longest is served first. The early return keeps activeCount from counting a space twice.
void SearchSpace::markActive() {
    if (released() || active())
        return;
    SearchSpaceRegistry& r = registry();
    unlink();
    insertBefore(r.activeSpaces.nextItem());
    flags |= kActive;
    ++r.activeCount;
}

// Each stage runs only when its budget is strictly larger than its current front: a frontier of 40
// with a border budget of 40 waits. A waiting stage still makes the result true, so the space
// stays active until a later tick can afford it.
bool SearchSpace::update(int32_t& voxelBudget, int32_t& borderBudget) {
    static const uint32_t zone = probe::registerZoneName("nav::SearchSpace::update SearchSpace update");
    probe::ScopedZone scope(zone);
    if (target.alive() && floodRunner->state != FloodRunner::Idle)
        followTarget();
    if (int64_t(borderBudget) > int64_t(floodRunner->frontierSize()) && floodRunner->state == FloodRunner::Running)
        floodRunner->tick(borderBudget);
    // The flood's state is read again after its tick, so a flood that ends in this step lets the
    // integration start in the same step.
    if (int64_t(voxelBudget) > int64_t(integrator->waveSize()) && floodRunner->state != FloodRunner::Running) {
        if (integrator->state == IntegratorImpl::Idle)
            return true;
        if (integrator->state == IntegratorImpl::Working) {
            // Finishing still returns true. The next update finds the state Complete and returns
            // false, unless a live target keeps the space going.
            if (integrator->buildCostMap(voxelBudget))
                integrator->state = IntegratorImpl::Complete;
            return true;
        }
    }
    return target.alive() || floodRunner->state == FloodRunner::Running ||
           integrator->state != IntegratorImpl::Complete;
}

// Moves the goal only when the target stands on another voxel and the current integration is
// complete, so a fast target cannot restart the costs before they are ever finished.
void SearchSpace::followTarget() {
    Agent& t = *target.get();
    // A raised goal is first put on the ground, and the result is written back to the agent's own
    // goal. When no ground is found, this step is skipped and the old goal stays.
    if (t.mGoal.flags & AgentGoal::kRaised) {
        ky::Vec3<float> p = t.mGoal.position;
        if (!snapPosToGround(*world, p, moveType, 4))
            return;
        t.mGoal.position = p;
    }
    Voxel* v = t.mVoxel;
    if (!v || v == goalVoxel || integrator->state != IntegratorImpl::Complete)
        return;
    ky::Vec3<float> p = t.body().getSurfacePosition();
    if (v->isPathableFor(moveType)) {
        moveGoal(p, v);
        return;
    }
    // The same comparison createSearchSpace makes with its radius, here with -1: it holds only for
    // a default radius below -1.
    const bool bounded = -1.0f > defaultGoalRadius(*world, moveType);
    if (Voxel* fixed = goalFixupTowardSource(*world, goalVoxel, moveType, p, -1, bounded))
        moveGoal(p, fixed);
}

void SearchSpace::runToCompletion() {
    int32_t budget = std::numeric_limits<int32_t>::max();
    // A space that follows a live target never reports completion: it is
    // done once its flood and integration have no work left.
    while (update(budget, budget)) {
        if (target.alive() && floodRunner->state != FloodRunner::Running &&
            integrator->state != IntegratorImpl::Working)
            break;
        // update spends through the reference, and both budgets are this one variable, so it is
        // refilled before each further round.
        budget = std::numeric_limits<int32_t>::max();
    }
    // A space with a live target stays on the active list, so later ticks go on following the
    // target.
    if (active() && !target.alive()) {
        unlink();
        flags &= uint8_t(~kActive);
        --registry().activeCount;
    }
}

// All refusals come before the first change, so false leaves the goal, costs and routes as they
// were. The new voxel must be connected to the old one for this movement type and lie in a known
// sector.
bool SearchSpace::moveGoal(const ky::Vec3<float>& position, Voxel* voxel) {
    if (!voxel || voxel == goalVoxel || integrator->state != IntegratorImpl::Complete)
        return false;
    PathGraphImpl* graph = pathGraph();
    if (!graph || !goalVoxel || !graph->areVoxelsConnected(*goalVoxel, *voxel, moveType))
        return false;
    Sector* sector = graph->getSectorOfVoxel(*voxel);
    if (!sector) {
        logf("nav: moveGoal() new goal loc has an invalid sector?!?");
        return false;
    }
    // The old costs measure the way to the old voxel, so they go before the new goal is seeded.
    releaseResults();
    integrator->resetToCreation();
    const int32_t oldIsland = goalVoxel->moveEntries[moveType].present() ? goalVoxel->moveEntries[moveType].smallIsland : -1;
    const int32_t newIsland = voxel->moveEntries[moveType].present() ? voxel->moveEntries[moveType].smallIsland : -1;
    // Small island numbers are compared together with the sector, as in a Location: island 3 of
    // sector 7 is not island 3 of sector 8.
    const bool sameIsland = oldIsland == newIsland && goalVoxel->sectorId == voxel->sectorId;
    goalVoxel = voxel;
    goalPosition = position;
    integrator->seedGoal();
    // The sector routes still end at the same location, so they are kept and only the goal's own
    // result is replaced, with the new position as its waypoint. In the other branch the routes
    // lead to the wrong place and are all dropped.
    if (sameIsland) {
        PathResult r;
        r.location = {sector->id, newIsland};
        r.waypoint = position;
        // The map's own entry is passed on, not the local copy, so that the kMarked flag set by
        // markSectorForIntegration is kept.
        PathResult& stored = routeResults[r.location];
        stored = r;
        markSectorForIntegration(sector, stored);
        sendOnChanged();
    } else {
        clear();
        if (!released())
            sendOnChanged();
    }
    return true;
}

// Leaves the cells and the integrator alone; a caller that also wants the costs gone calls
// releaseResults as well.
void SearchSpace::clear() {
    markedSectors.clear();
    routeResults.clear();
    floodRunner->reset();
}

// Without a graph, or while the registry is dying, the vectors are simply freed instead of going
// to the pool.
void SearchSpace::releaseResults() {
    PathGraphImpl* graph = pathGraph();
    const size_t largest = graph ? size_t(graph->maxVoxelsPerSector) : 0;
    SearchSpaceRegistry* r = reg;
    for (auto& [id, cells] : flowCells) {
        if (r && !r->dying && largest > 0) {
            // Pooled vectors are clean throughout, and only the cells of
            // the sector's own voxels can have changed since (see
            // usedCells): the rest is still clean.
            CellPool::clearCells(cells.data(), usedCells(id, cells.size()));
            r->cellPool.give(std::move(cells), largest);
        }
    }
    // The spans must go together with the vectors: a span left behind would point at memory the
    // pool may already have given to another space. Raising the epoch voids the no-direction marks
    // taken on the old cells.
    flowCells.clear();
    cellsBySector.clear();
    ++cellEpoch;
}

// The cached cell and path result point into containers that the callers drop or rewrite, so they
// are cleared here. The paths stay attached to the space.
void SearchSpace::sendOnChanged() {
    for (Path* p : requesters) {
        p->recompute = true;
        p->currentVoxel = nullptr;
        p->cachedCell = nullptr;
        p->pathResult = nullptr;
    }
}

// Besides losing their cached pointers, the paths forget the space and their attach location, so
// none of them reaches back into it later.
void SearchSpace::detachPaths() {
    sendOnChanged();
    for (Path* p : requesters) {
        p->searchSpace = nullptr;
        p->attachLocation = {kNoSector, -1};
        p->state = Path::Waiting;
    }
    requesters.clear();
}

void SearchSpace::releasePath(Path& path) {
    if (released())
        return;
    const Location& l = path.attachLocation;
    if (l.sector != kNoSector && l.smallIsland != -1 && !floodRunner->pending.empty())
        floodRunner->pending.erase(l);
    requesters.erase(&path);
    // The cells go back to the pool at once, while the space itself waits on the released list
    // until the next updateSearchSpaces.
    if (requesters.empty()) {
        releaseResults();
        releaseSearchSpace(*world, *this);
    }
}

// The result must lie in the given sector. Its flag is set before the early return, so when
// islands 0 and 1 of one sector are both on routes, both results are marked though the sector is
// added once.
void SearchSpace::markSectorForIntegration(Sector* sector, PathResult& result) {
    if (!sector) {
        KY_LOG(Info) << "SearchSpace::markSectorForIntegration attempted to integrate a null sector.";
        return;
    }
    result.flags |= PathResult::kMarked;
    if (markedSectors.count(result.location.sector))
        return;
    addSector(*sector);
    markActive();
}

// Does not activate the space; markSectorForIntegration does that after calling it.
void SearchSpace::addSector(Sector& sector) {
    markedSectors[sector.id] = &sector;
    integrator->importParkedSeeds(sector);
}

// Overwrites every field, flags included, so an entry already marked loses kMarked unless the
// incoming result carries it.
void SearchSpace::storePathResult(const PathResult& result) {
    PathResult& r = routeResults[result.location];
    r.location = result.location;
    r.border = result.border;
    r.costInt = result.costInt;
    r.cost = result.cost;
    r.waypoint = result.waypoint;
    r.flags = result.flags;
}

// The pointer stays good while other results are added, since an unordered_map never moves its
// elements; it ends when clear drops them.
PathResult* SearchSpace::findPathResult(const Location& l) {
    auto it = routeResults.find(l);
    return it == routeResults.end() ? nullptr : &it->second;
}

void SearchSpace::takeCells(uint32_t sectorId, std::vector<FlowCell> cells) {
    // As long as the sector, as every vector makeCell makes: a shorter one
    // would have to grow when a cell past its end is made, moving the
    // cells the waves point at. Cells past the sector's voxels belong to
    // no voxel and stay clean, as releaseResults expects of them; a longer
    // vector (a game saved when every vector was as long as the largest
    // sector) loses them.
    const size_t used = usedCells(sectorId, cells.size());
    std::fill(cells.begin() + std::ptrdiff_t(used), cells.end(), FlowCell{});
    const size_t length = cellsFor(sectorId);
    // For a sector of 300 voxels, a saved vector of 512 cells has cells 300 to 511 reset and is
    // cut to 300, while one of 200 is filled out to 300.
    if (cells.size() < length || (sectorOf(sectorId) && cells.size() > length))
        cells.resize(length);
    // The assignment replaces the vector's memory, so its new place is noted before any lookup can
    // follow the old one.
    std::vector<FlowCell>& held = flowCells[sectorId];
    held = std::move(cells);
    noteCells(sectorId, held);
    ++cellEpoch;
}

const Sector* SearchSpace::sectorOf(uint32_t sectorId) const {
    const PathGraphImpl* graph = pathGraph();
    return graph ? graph->getSector(sectorId) : nullptr;
}

size_t SearchSpace::cellsFor(uint32_t sectorId) const {
    // A listed voxel's cell is at its place in the list; one made after the
    // build is listed nowhere and takes the first cell.
    if (const Sector* sector = sectorOf(sectorId))
        return std::max<size_t>(sector->voxels.size(), 1);
    const PathGraphImpl* graph = pathGraph();
    return graph ? size_t(graph->maxVoxelsPerSector) : 0;
}

// Without a sector there is no telling which cells were used, so all of them count and get
// cleared.
size_t SearchSpace::usedCells(uint32_t sectorId, size_t count) const {
    return sectorOf(sectorId) ? std::min(count, cellsFor(sectorId)) : count;
}

// Reached when cellsBySector has no entry for the sector. A sector without a vector is not
// remembered, so it is hashed again on each lookup until makeCell or takeCells gives it one.
SearchSpace::CellSpan SearchSpace::learnCells(uint32_t sectorId) {
    auto it = flowCells.find(sectorId);
    if (it == flowCells.end())
        return {};
    return noteCells(sectorId, it->second);
}

SearchSpace::CellSpan SearchSpace::noteCells(uint32_t sectorId, std::vector<FlowCell>& cells) {
    const CellSpan span{cells.data(), cells.size()};
    // The subtraction is unsigned: an id one below kFirstSectorId wraps to 0xFFFFFFFF, fails the
    // bound and stays hashed.
    const uint32_t i = sectorId - kFirstSectorId;
    if (i < (1u << 24)) {  // ids are dense from kFirstSectorId; anything else stays hashed
        if (i >= cellsBySector.size())
            cellsBySector.resize(size_t(i) + 1);
        cellsBySector[i] = span;
    }
    return span;
}

// Index 0x7FFF belongs to a voxel listed in no sector and stands for cell 0; without its exception
// below it would ask for a vector of 32768 cells.
FlowCell& SearchSpace::makeCell(uint32_t sectorId, int16_t sectorIndex) {
    auto found = flowCells.find(sectorId);
    if (found == flowCells.end()) {
        SearchSpaceRegistry& r = registry();
        // Sectors never grow after the build, so no listed voxel lies past
        // its sector's length; one that did would still get a cell.
        size_t length = cellsFor(sectorId);
        if (size_t(sectorIndex) >= length && sectorIndex != 0x7FFF)
            length = size_t(sectorIndex) + 1;
        bool made = false;
        std::vector<FlowCell> cells = r.cellPool.take(length, made);
        ++(made ? r.resizedVecs : r.cachedVecs);
        // Adding to the map may rehash it, but the other vectors' cells stay where they are, so
        // the spans already noted remain right.
        found = flowCells.emplace(sectorId, std::move(cells)).first;
    }
    std::vector<FlowCell>& cells = found->second;
    size_t index = sectorIndex == 0x7FFF ? 0 : size_t(sectorIndex);
    // Growing may move every cell of the sector, so pointers to them go stale; the epoch tells the
    // marks, and noteCells below records the new place.
    if (index >= cells.size()) {
        cells.resize(index + 1);
        ++cellEpoch;
    }
    noteCells(sectorId, cells);
    return cells[index];
}

// The reference survives the computation because that looks neighbours up with findCell, which
// makes no cells. The returned cell may still lack a valid direction when the neighbours' pulls
// cancel out; the next call then tries again.
FlowCell* SearchSpace::getFlow(const Voxel& voxel) {
    FlowCell& c = getCell(voxel);
    if (std::isinf(c.cost))
        return nullptr;
    if (!c.directionValid())
        computeFlowDirection(voxel, c);
    return &c;
}

// Slots 0 to 5 are faces, 6 to 9 diagonals between two sides, 10 to 17 edges and 18 to 25 corners.
// Beyond the faces, what lies between must be clear, so a direction does not cut past a blocked
// voxel: slot 6 lies between sides 0 and 2 and needs slots 0, 10, 14, 2, 12 and 16. A descent
// judges faces by pathability, otherwise the cell's links decide.
const FlowCell* SearchSpace::qualifyingCell(const Voxel* n, const FlowCell& c, int k, const bool clear[26],
                                            bool descent) {
    if (k < 6) {
        if (descent ? !(n && n->isPathableFor(moveType)) : !c.linked(k))
            return nullptr;
        return findCell(n);
    }
    if (!n || !n->isPathableFor(moveType))
        return nullptr;
    const FlowCell* nc = findCell(n);
    if (!nc)
        return nullptr;
    auto sideClear = [&](int side) {
        for (int slot : kSideSlots[side])
            if (!clear[slot])
                return false;
        return true;
    };
    bool ok;
    if (k < 10) {
        ok = sideClear(kDiagonalSides[k - 6][0]) && sideClear(kDiagonalSides[k - 6][1]);
    } else if (k < 18) {
        ok = clear[kEdgeAxes[k - 10][0]] && clear[kEdgeAxes[k - 10][1]];
    } else {
        const int* a = kCornerAxes[k - 18];
        ok = clear[a[0]] && clear[a[1]] && clear[a[2]];
    }
    return ok ? nc : nullptr;
}

// Sums the directions to cheaper neighbours, each weighted by its drop in cost. With a cost of 5
// and neighbours of 4 toward +x and +y alone, the sum is (1, 1, 0) and the direction about (0.71,
// 0.71, 0). A neighbour of infinite cost is never below g, so no infinity enters the sum.
void SearchSpace::computeFlowDirection(const Voxel& voxel, FlowCell& cell) {
    if (std::isinf(cell.cost)) {
        computeDescentDirection(voxel, cell);
        return;
    }
    Voxel* ns[26];
    bool clear[26];
    for (int k = 0; k < 26; ++k) {
        ns[k] = neighbourOf(voxel, k);
        // A missing neighbour counts as clear, so it does not rule out the diagonals beside it; it
        // has no cell and adds no pull itself.
        clear[k] = !ns[k] || ns[k]->isPathableFor(moveType);
    }
    const float g = cell.cost;
    ky::Vec3<float> dir{0, 0, 0};
    for (int k = 0; k < 26; ++k) {
        const FlowCell* nc = qualifyingCell(ns[k], cell, k, clear, false);
        if (nc && nc->cost < g)
            dir += kNeighbourDirections[size_t(k)] * (g - nc->cost);
    }
    const ky::Vec3<float> toGoal = ky::normalize(goalPosition - voxelCentre(voxel.pos));
    // Equal drops on opposite sides cancel, and a sum this short has no direction worth
    // normalising.
    if (ky::dot(dir, dir) > 0.0001f) {
        dir = ky::normalize(dir);
        cell.flags |= FlowCell::kDirectionValid;
        // Near the goal, over voxels of cost 1, the direction snaps to the goal itself if the two
        // differ by less than about 37 degrees (cosine 0.8).
        if (g < 10 && voxel.getCost(moveType) == 1 && ky::dot(toGoal, dir) > 0.8f)
            dir = toGoal;
        cell.direction = dir;
    } else if (g == 0) {
        cell.direction = toGoal;
        cell.flags |= FlowCell::kDirectionValid;
    } else {
        cell.flags &= uint8_t(~FlowCell::kDirectionValid);
        cell.direction = {0, 0, 0};
    }
}

// For a cell the costs have not reached. Infinity plus 1 is still infinity, so any qualifying
// neighbour of finite cost beats it, and the cheapest wins. The comparison is strict: with 7 in
// slots 2 and 9, slot 2 is taken.
void SearchSpace::computeDescentDirection(const Voxel& voxel, FlowCell& cell) {
    Voxel* ns[26];
    bool clear[26];
    for (int k = 0; k < 26; ++k) {
        ns[k] = neighbourOf(voxel, k);
        clear[k] = !ns[k] || ns[k]->isPathableFor(moveType);
    }
    float best = cell.cost + 1;
    int choice = -1;
    for (int k = 0; k < 26; ++k) {
        const FlowCell* nc = qualifyingCell(ns[k], cell, k, clear, true);
        if (nc && nc->cost < best) {
            best = nc->cost;
            choice = k;
        }
    }
    if (choice >= 0) {
        cell.direction = kNeighbourDirections[size_t(choice)];
        cell.flags |= FlowCell::kDirectionValid;
    } else {
        cell.flags |= FlowCell::kNoDirection;
    }
}

// Sectors past the end of a counter list add nothing, which equals a count of 0; the first write
// then makes it 1 and moves the sum.
uint64_t SearchSpace::descentStamp(const NoDirectionMark& mark) const {
    const PathGraphImpl* graph = pathGraph();
    uint64_t stamp = cellEpoch + (graph ? graph->entryEpoch : 0);
    for (size_t j = 0; j < mark.sectorCount; ++j) {
        const uint32_t i = mark.sectors[j] - kFirstSectorId;
        if (i < costWrites.size())
            stamp += costWrites[i];
        if (graph && i < graph->entryWrites.size())
            stamp += graph->entryWrites[i];
    }
    return stamp;
}

// Collects each distinct sector among the neighbours once. The stamp comes last because it sums
// the counters of the sectors gathered here. A cleared mark has no cell, so stillNoDirection never
// accepts it.
void SearchSpace::markNoDirection(const Voxel& voxel, const FlowCell& cell, NoDirectionMark& mark) const {
    mark = {};
    for (int k = 0; k < 26; ++k) {
        const Voxel* n = neighbourOf(voxel, k);
        if (!n)
            continue;
        uint8_t j = 0;
        while (j < mark.sectorCount && mark.sectors[j] != n->sectorId)
            ++j;
        if (j < mark.sectorCount)
            continue;
        if (mark.sectorCount == mark.sectors.size()) {
            mark = {};  // more sectors than one voxel's neighbours can touch: no mark
            return;
        }
        mark.sectors[mark.sectorCount++] = n->sectorId;
    }
    mark.cell = &cell;
    mark.space = serial;
    mark.stamp = descentStamp(mark);
}

bool SearchSpace::stillNoDirection(const FlowCell& cell, const NoDirectionMark& mark) const {
    return mark.cell == &cell && mark.space == serial && std::isinf(cell.cost) && !cell.directionValid() &&
           (cell.flags & FlowCell::kNoDirection) && descentStamp(mark) == mark.stamp;
}

}  // namespace nav
