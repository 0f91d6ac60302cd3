#include "nav/path/CostIntegrator.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ky/Probe.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/path/Path.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpace.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "nav/path/Voxel.h"

namespace nav {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kNoSector = 0xFFFFFFFFu;
constexpr uint32_t kNoMarked = 0xFFFFFFFEu;  // no sector id: ids count up from 1000

// The quotients the eikonal step takes of a voxel's own cost f.
struct OwnCost {
    float inv;        // 1 / f
    float twoOverSq;  // 2 / f^2
    float invSq;      // 1 / f^2
};

inline OwnCost ownCost(float f) { return {1.0f / f, 2.0f / (f * f), 1.0f / (f * f)}; }

// By the cost of a voxel's move entry (one byte), worked once: the main
// pass's every step would otherwise divide by it two or three times.
const std::array<OwnCost, 256> kOwnCosts = [] {
    std::array<OwnCost, 256> out{};
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = ownCost(float(i));
    return out;
}();

inline float eikonal(float t, const OwnCost& f, float a, float b, float c)
{
    // The values in order, by selects rather than branches: which one is
    // smallest changes from voxel to voxel. Costs are never NaN, and never
    // -0 (they are sums of non-negative costs from +0), so equal values are
    // the same bits whichever of them is picked.
    const float lo = std::min(a, b), hi = std::max(a, b);
    const float mid = std::max(lo, c);
    const float a1 = std::min(lo, c), a2 = std::min(hi, mid), a3 = std::max(hi, mid);
    if (a1 >= t)
        return t;
    float u = a1 + f.inv;
    if (u <= a2)
        return u;
    float h = f.twoOverSq - (a1 - a2) * (a1 - a2);
    u = h <= 0 ? (a1 + a2) / 2.0f : (a1 + a2 + std::sqrt(h)) / 2.0f;
    if (u <= a3)
        return u;
    const float s = a1 + a2 + a3;
    h = 4.0f * s * s - 12.0f * (a1 * a1 + a2 * a2 + a3 * a3 - f.invSq);
    return h <= 0 ? 2.0f * s / 6.0f : (2.0f * s + std::sqrt(h)) / 6.0f;
}

// How far ahead of the wave element the main pass fetches its cell.
constexpr size_t kFetchAhead = 4;

// Room in `next` for a wave grown from one of `size` elements. The waves
// grow a little each time, so room for exactly three times the last one
// would move the list to a new block at nearly every wave (and a large
// block comes as fresh pages); the room at least doubles instead. An empty
// list first takes a spare, which mostly has room enough already.
void makeRoom(std::vector<IntegratorImpl::WaveEntry>& next, size_t size, WaveLists* spares)
{
    if (next.capacity() >= size * 3)
        return;
    const size_t room = std::max(size * 3, next.capacity() * 2);
    if (spares && next.empty() && spares->take(next) && next.capacity() >= room)
        return;
    next.reserve(room);
}

}  // namespace

float eikonalUpdate(float t, float f, float a, float b, float c) { return eikonal(t, ownCost(f), a, b, c); }

bool WaveLists::take(std::vector<IntegratorImpl::WaveEntry>& list)
{
    if (spares.empty() || !list.empty())
        return false;
    list.swap(spares.back());
    spares.pop_back();
    return true;
}

void WaveLists::give(std::vector<IntegratorImpl::WaveEntry>& list)
{
    if (!list.empty() || list.capacity() < kLeast)
        return;
    if (spares.size() < kLists) {
        spares.emplace_back().swap(list);
        return;
    }
    auto least = std::min_element(spares.begin(), spares.end(),
                                  [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (least->capacity() < list.capacity())
        least->swap(list);
}

WaveLists* IntegratorImpl::spareLists() const
{
    SearchSpaceRegistry* r = space->reg;
    return r && !r->dying ? &r->waveLists : nullptr;
}

bool IntegratorImpl::passable(const Voxel& v) const { return v.isPathableFor(space->moveType); }

Voxel* IntegratorImpl::neighbour(const Voxel& v, int k) const { return space->neighbourOf(v, k); }

void IntegratorImpl::seedGoal()
{
    if (!space->goalVoxel)
        return;
    FlowCell& c = space->getCell(*space->goalVoxel);
    c.flags |= FlowCell::kInWave;
    c.cost = 0;
    space->noteCostWrite(space->goalVoxel->sectorId);
    wave.push_back({space->goalVoxel, &c});
    state = Working;
}

void IntegratorImpl::resetToCreation()
{
    state = Idle;
    level = 0;
    stopLevel = kNone;
    levelCap = kNone;
    restart = false;
    generation = 0;
    seedsNeedSort = false;
    seeds.clear();
    wave.clear();
    nextWave.clear();
    repairWave.clear();
}

void IntegratorImpl::gather(Voxel& w, FlowCell& c, bool repair, float axis[3], FlowCell* taking[6],
                            Voxel* takingVoxels[6])
{
    for (int k = 0; k < 6; ++k) {
        taking[k] = nullptr;
        takingVoxels[k] = nullptr;
        Voxel* n = neighbour(w, k);
        if (c.linked(k)) {
            FlowCell* nc = space->findCell(n);
            if (n && nc && (!repair || nc->generation == generation)) {
                taking[k] = nc;
                takingVoxels[k] = n;
            }
            continue;
        }
        if (repair || !n || !passable(*n))
            continue;
        FlowCell& nc = space->getCell(*n);
        c.link(k);
        nc.link(k ^ 1);
        taking[k] = &nc;
        takingVoxels[k] = n;
    }
    for (int a = 0; a < 3; ++a) {
        axis[a] = kInf;
        for (int k = 2 * a; k < 2 * a + 2; ++k)
            if (taking[k])
                axis[a] = std::min(axis[a], taking[k]->cost + float(takingVoxels[k]->getCost(space->moveType)));
    }
}

bool IntegratorImpl::buildCostMap(int32_t& budget)
{
    static const uint32_t zone = probe::registerZoneName("nav::IntegratorImpl::buildCostMap Integrator buildCostMap");
    probe::ScopedZone scope(zone);
    const uint8_t m = space->moveType;
    stopLevel = kNone;

    // Level cap from the farthest follower.
    float farthestSq = 0;
    for (const Path* p : space->requesters) {
        if (!p->hasOwner)
            continue;
        ky::Vec3<float> d = p->owner.position - space->goalPosition;
        farthestSq = std::max(farthestSq, ky::dot(d, d));
    }
    if (farthestSq > 0)
        levelCap = 2u * uint32_t(std::sqrt(farthestSq) / voxelSize());

    // Seeds join the wave by level.
    if (!seeds.empty()) {
        if (seedsNeedSort) {
            std::stable_sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.level > b.level; });
            seedsNeedSort = false;
        }
        if (wave.empty())
            level = seeds.back().level;
        if (level >= seeds.back().level) {
            while (!seeds.empty()) {
                Seed s = seeds.back();
                if (s.level > level) {
                    if (!wave.empty())
                        break;
                    level = s.level;
                }
                seeds.pop_back();
                if (!passable(*s.voxel))
                    continue;
                FlowCell& c = space->getCell(*s.voxel);
                if (c.inWave())
                    continue;
                c.flags |= FlowCell::kInWave;
                wave.push_back({s.voxel, &c});
            }
        }
    }

    // Main pass, over the graph's compact records of the movement type: a
    // step reads the voxel's and its face neighbours' records, 32 bytes
    // each, instead of the whole voxels. Without them (no graph, or not a
    // ground type) no voxel can be processed and each element only leaves
    // the wave.
    uint32_t lastMarked = kNoMarked;
    PathGraphImpl* const graph = space->pathGraph();
    WaveLists* const spares = spareLists();
    const StepVoxel* const steps = graph ? graph->stepVoxels(m) : nullptr;
    Voxel* const voxels = world->voxels.data();
    const uint32_t voxelCount = uint32_t(world->voxels.size());
    FlowCell* taking[6];
    uint32_t takingIndex[6];
    float takingCost[6] = {};  // each taking cell's cost, read only beside it
    // The cells of the sector of the last voxel processed: most wave
    // voxels share their neighbours' sector. Cell vectors never move once
    // made (each is as long as its sector), so only a sector without one
    // yet is looked up again.
    uint32_t ownSector = kNoSector;
    FlowCell* ownCells = nullptr;
    size_t ownCount = 0;
    // The same for the last other sector a face neighbour lay in: a border
    // voxel's neighbours across the border mostly share one sector. Null
    // cells with a sector id: that sector has none yet. Forgotten whenever
    // a cell is made, which may make or grow a vector. (Any id, the one of
    // no sector too, can have cells, so a flag says whether one is held.)
    bool otherHeld = false;
    uint32_t otherSector = 0;
    FlowCell* otherCells = nullptr;
    size_t otherCount = 0;
    while (int64_t(budget) > int64_t(wave.size()) && !wave.empty()) {
        makeRoom(nextWave, wave.size(), spares);
        // Each voxel's record was fetched when it joined the wave, its cell
        // is fetched a few elements ahead.
        const size_t waveCount = wave.size();
        if (!steps) {
            for (const WaveEntry& e : wave)
                e.cell->flags &= uint8_t(~(FlowCell::kInWave | FlowCell::kDirectionValid));
        }
        for (size_t j = 0; steps && j < waveCount; ++j) {
            const WaveEntry& e = wave[j];
            FlowCell& c = *e.cell;
            c.flags &= uint8_t(~(FlowCell::kInWave | FlowCell::kDirectionValid));
            if (j + kFetchAhead < waveCount)
                __builtin_prefetch(wave[j + kFetchAhead].cell);
            const StepVoxel& w = steps[e.voxel - voxels];
            // A voxel that joined as a neighbour was filled with its
            // sector's neighbours; a seed or the goal may not be yet.
            if (!(w.bits & StepVoxel::Filled))
                graph->fillStepSector(m, *e.voxel);
            if (!(w.bits & StepVoxel::Open))
                continue;
            const uint32_t key = (w.bits & StepVoxel::Island) ? w.sectorId : kNoSector;
            // Marked sectors only grow during the pass, so the last key found
            // marked stays marked; neighbouring wave voxels mostly share it.
            if (key != lastMarked && !space->markedSectors.count(key)) {
                if ((e.voxel->borderFlags & 1) && level > 20) {
                    space->parkedSeeds[key].push_back({level, e.voxel});
                    continue;
                }
                Sector* sector = graph->getSector(key);
                if (!sector)
                    continue;  // a voxel outside every sector cannot be processed
                space->markedSectors[key] = sector;
                importParkedSeeds(*sector);
            }
            lastMarked = key;
            // The axis neighbours under the main pass's rule, each one's
            // cell cost plus its own cost (+infinity when it takes no part).
            float value[6];
            // The six link bits, 0 to 3 from the flags and 4, 5 from links.
            const unsigned linked = unsigned(c.flags >> 4) | (unsigned(c.links & 3u) << 4);
            if (w.sectorId != ownSector || !ownCells) {
                // The neighbours' records below are filled from here on.
                // Every cost this pass writes is of a voxel of ownSector.
                if (w.sectorId != ownSector) {
                    graph->readyStepSector(m, w.sectorId);
                    space->noteCostWrite(w.sectorId);
                }
                ownCells = space->sectorCells(w.sectorId, ownCount);
                ownSector = w.sectorId;
            }
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) {
                value[k] = kInf;
                taking[k] = nullptr;
                const uint32_t i = w.faces[size_t(k)];
                takingIndex[k] = i;
                if (i >= voxelCount)
                    continue;
                const StepVoxel& n = steps[i];
                FlowCell* nc;
                if (n.sectorId == w.sectorId)
                    nc = n.cellIndex < ownCount ? ownCells + n.cellIndex : nullptr;
                else {
                    if (!otherHeld || n.sectorId != otherSector) {
                        otherCells = space->sectorCells(n.sectorId, otherCount);
                        otherSector = n.sectorId;
                        otherHeld = true;
                    }
                    // The place findCell takes of the index.
                    const int16_t at = int16_t(n.cellIndex);
                    const size_t index = at == 0x7FFF ? 0 : size_t(at);
                    nc = otherCells && index < otherCount ? otherCells + index : nullptr;
                }
                if (linked & (1u << k)) {
                    if (!nc)
                        continue;
                } else {
                    if (!(n.bits & StepVoxel::Open))
                        continue;
                    if (!nc) {
                        nc = &space->getCell(n.sectorId, int16_t(n.cellIndex));
                        ownCells = space->sectorCells(w.sectorId, ownCount);
                        otherHeld = false;
                    }
                    c.link(k);
                    nc->link(k ^ 1);
                }
                taking[k] = nc;
                takingCost[k] = nc->cost;
                value[k] = takingCost[k] + float((n.bits & StepVoxel::Present) ? uint16_t(n.cost) : uint16_t(0xFFFF));
            }
            // The smaller of each axis pair (+infinity for none: costs are
            // never NaN).
            c.cost = eikonal(c.cost, kOwnCosts[w.cost], std::min(value[0], value[1]), std::min(value[2], value[3]),
                             std::min(value[4], value[5]));
            // Only flags change below, so the neighbours' costs read above
            // still hold; c's cost is read once.
            const float cost = c.cost;
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) {
                FlowCell* nc = taking[k];
                if (nc && !nc->inWave() && takingCost[k] > cost) {
                    nc->flags |= FlowCell::kInWave;
                    nextWave.push_back({voxels + takingIndex[k], nc});
                    // Its record was read above; its step in the next wave
                    // reads its face neighbours' records, which lie far
                    // apart in the list (above and below most of all).
                    // A face without a neighbour fetches the last record
                    // instead: a select, where a test would be a branch
                    // that the surface's turning makes hard to guess.
                    const StepVoxel& joined = steps[takingIndex[k]];
                    for (int f = 0; f < 6; ++f)
                        __builtin_prefetch(steps + std::min(joined.faces[size_t(f)], voxelCount - 1));
                    // A voxel across a sector face may lie in a sector not
                    // marked yet, whose border voxels the next wave parks
                    // by their border bit: a line of the whole voxel, which
                    // nothing else of the step reads.
                    if (joined.sectorId != w.sectorId)
                        __builtin_prefetch(&voxels[takingIndex[k]].borderFlags);
                }
            }
        }
        budget -= int32_t(wave.size());
        wave.clear();
        if (!nextWave.empty())
            wave.swap(nextWave);
        if (stopLevel == kNone && level > levelCap) {
            if (allFollowersReached())
                stopLevel = level + 5;
            else
                levelCap += 10;
        }
        ++level;
        if (level > stopLevel)
            break;
    }
    if (!wave.empty()) {
        if (level <= stopLevel)
            return false;
        // The wave the pass stops at is parked: the voxels with an island
        // rejoin when their sector is marked.
        constexpr uint8_t kParks = StepVoxel::Present | StepVoxel::Island;
        for (const WaveEntry& e : wave) {
            bool parks;
            if (steps) {
                const StepVoxel& w = steps[e.voxel - voxels];
                if (!(w.bits & StepVoxel::Filled))
                    graph->fillStepSector(m, *e.voxel);
                parks = (w.bits & kParks) == kParks && w.sectorId != kNoSector;
            } else {
                const VoxelMoveEntry& me = e.voxel->moveEntries[m];
                parks = me.present() && me.smallIsland != -1 && e.voxel->sectorId != kNoSector;
            }
            if (parks)
                space->parkedSeeds[e.voxel->sectorId].push_back({level, e.voxel});
            e.cell->flags &= uint8_t(~FlowCell::kInWave);
        }
        wave.clear();
    }

    // Repair start.
    if (restart && repairWave.empty()) {
        restart = false;
        FlowCell* goal = space->goalVoxel ? space->findCell(space->goalVoxel) : nullptr;
        if (goal && !goal->inWave()) {
            ++generation;
            goal->generation = generation;
            for (int k = 0; k < 6; ++k) {
                if (!goal->linked(k))
                    continue;
                Voxel* n = neighbour(*space->goalVoxel, k);
                FlowCell* nc = space->findCell(n);
                if (!n || !nc || !passable(*n) || nc->inWave() || nc->inRepairWave())
                    continue;
                nc->flags |= FlowCell::kInRepairWave;
                repairWave.push_back({n, nc});
            }
        }
    }

    // Repair pass.
    float axis[3];
    Voxel* takingVoxels[6];
    while (int64_t(budget) > int64_t(repairWave.size()) && !repairWave.empty()) {
        makeRoom(nextWave, repairWave.size(), spares);
        for (const WaveEntry& e : repairWave) {
            Voxel& w = *e.voxel;
            FlowCell& c = *e.cell;
            c.flags &= uint8_t(~FlowCell::kInRepairWave);
            if (!passable(w)) {
                c.generation = generation;
                continue;
            }
            gather(w, c, true, axis, taking, takingVoxels);
            space->noteCostWrite(w.sectorId);
            const float t = c.generation == generation ? c.cost : kInf;
            c.cost = eikonalUpdate(t, float(w.getCost(m)), axis[0], axis[1], axis[2]);
            c.flags &= uint8_t(~FlowCell::kDirectionValid);
            c.generation = generation;
            for (int k = 0; k < 6; ++k) {
                if (!c.linked(k))
                    continue;
                Voxel* n = neighbour(w, k);
                FlowCell* nc = space->findCell(n);
                if (!n || !nc || !passable(*n) || nc->inRepairWave())
                    continue;
                if (nc->cost > c.cost || nc->generation != generation) {
                    nc->flags |= FlowCell::kInRepairWave;
                    nextWave.push_back({n, nc});
                }
            }
        }
        budget -= int32_t(repairWave.size());
        repairWave.clear();
        repairWave.swap(nextWave);
    }
    if (!repairWave.empty())
        return false;
    // Every list is empty: their room goes to the next integration.
    if (spares) {
        spares->give(wave);
        spares->give(nextWave);
        spares->give(repairWave);
    }

    if (space->parkedSeeds.empty() || allFollowersReached())
        return true;
    std::vector<Sector*> found;
    for (const auto& [id, list] : space->parkedSeeds)
        if (Sector* s = graph ? graph->getSector(id) : nullptr)
            found.push_back(s);
    for (Sector* s : found)
        space->addSector(*s);
    space->parkedSeeds.clear();
    return found.empty();
}

void IntegratorImpl::importParkedSeeds(const Sector& sector)
{
    auto it = space->parkedSeeds.find(sector.id);
    if (it != space->parkedSeeds.end()) {
        for (const Seed& s : it->second)
            if (passable(*s.voxel))
                seeds.push_back(s);
        seedsNeedSort = true;
        space->parkedSeeds.erase(it);
    }
    if (!wave.empty() || !seeds.empty())
        state = Working;
}

bool IntegratorImpl::voxelChanged(Voxel& v)
{
    const bool repairIdle = repairWave.empty();
    FlowCell& c = space->getCell(v);
    if (c.inWave())
        return true;
    if (repairIdle || c.generation == generation)
        restart = true;
    for (int k = 0; k < 6; ++k) {
        if (!c.linked(k))
            continue;
        Voxel* n = neighbour(v, k);
        FlowCell* nc = space->findCell(n);
        if (n && nc && passable(*n) && (repairIdle || nc->generation == generation))
            restart = true;
    }
    state = Working;
    return true;
}

bool IntegratorImpl::allFollowersReached() const
{
    if (space->flowCells.empty())
        return false;
    for (const Path* p : space->requesters) {
        if (!p->currentVoxel)
            return false;
        const FlowCell* c = space->findCell(p->currentVoxel);
        if (!c || std::isinf(c->cost))
            return false;
    }
    return true;
}

}  // namespace nav
