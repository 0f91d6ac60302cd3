// Small and large islands of the path graph, connectivity, and the rebuild
// of changed sectors.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "nav/NavWorld.h"
#include "nav/path/BuildBlocks.h"
#include "nav/path/PathGraph.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace nav {

namespace {

// Gives `seed`'s island for m the id k and spreads it over face neighbours
// of the same sector. A voxel's sector is tested (by its sectorId, which no
// flood writes) before any of its entries is read, so floods of different
// sectors may run on different threads. An entry already holding k is a
// visited voxel. False when the seed needs no island.
bool flood(Voxel* voxels, Voxel& seed, uint32_t m, int32_t k, std::vector<Voxel*>& stack) {
    if (!seed.needsSmallIsland(m))
        return false;
    stack.clear();
    stack.push_back(&seed);
    while (!stack.empty()) {
        Voxel* w = stack.back();
        stack.pop_back();
        VoxelMoveEntry& e = w->moveEntries[m];
        if (e.smallIsland == k)
            continue;
        e.smallIsland = k;
        for (int slot = 0; slot < kFaceNeighbours; ++slot) {
            uint32_t n = w->neighbours[size_t(slot)];
            if (n == kNoVoxel)
                continue;
            Voxel& nb = voxels[n];
            if (nb.sectorId != w->sectorId)
                continue;
            if (nb.needsSmallIsland(m))
                stack.push_back(&nb);
        }
    }
    return true;
}

bool holdsIsland(const Voxel& v, int32_t id) {
    for (const VoxelMoveEntry& e : v.moveEntries)
        if (e.smallIsland == id)
            return true;
    return false;
}

}  // namespace

void PathGraphImpl::addIslandLocation(uint8_t m, const Location& l) {
    islandSets[m].insert(l);
    hasIslandSet[m] = true;
}

void PathGraphImpl::floodSmallIsland(Voxel& seed, uint8_t m, int32_t id) {
    if (m >= kGroundMoveTypes)
        return;
    std::vector<Voxel*> stack;
    stack.reserve(maxVoxelsPerSector);
    if (!flood(world->voxels.data(), seed, m, id, stack))
        return;
    if (Sector* s = getSectorOfVoxel(seed)) {
        addIslandLocation(m, Location{s->id, id});
        for (Voxel* v : s->voxels)
            refreshStepVoxel(*v);
    } else {
        refreshStepVoxels();
    }
}

int32_t PathGraphImpl::floodSector(Sector& sector, std::vector<std::pair<uint8_t, Location>>& found) {
    std::vector<Voxel*> stack;
    stack.reserve(sector.voxels.size());
    Voxel* voxels = world->voxels.data();
    int32_t k = 1;
    for (Voxel* v : sector.voxels) {
        for (uint32_t j = 0; j < kGroundMoveTypes; ++j) {
            if (!v->moveEntries[j].present())
                continue;
            if (flood(voxels, *v, j, k, stack))
                found.push_back({uint8_t(j), Location{sector.id, k}});
            ++k;
        }
    }
    // The floods wrote only this sector's entries.
    for (Voxel* v : sector.voxels)
        refreshStepVoxel(*v);
    return k;
}

void PathGraphImpl::rebuildSmallIslands(Sector& sector) {
    static const uint32_t zone = probe::registerZoneName("nav::PathGraphImpl::rebuildSmallIslands");
    probe::ScopedZone scope(zone);
    if (sector.voxels.empty()) {
        KY_LOG(Error) << "Encountered sector with no voxels when building small islands";
        return;
    }
    std::vector<std::pair<uint8_t, Location>> found;
    int32_t k = floodSector(sector, found);
    for (const auto& [m, l] : found)
        addIslandLocation(m, l);
    maxSmallIslandId = std::max<uint64_t>(maxSmallIslandId, uint64_t(k));
}

void PathGraphImpl::buildSmallIslandsParallel(std::span<Sector* const> sectors) {
    vorl::AsyncParallelForDriver* driver = world->state->workerPool;
    if (!driver) {
        for (Sector* s : sectors)
            if (!s->voxels.empty())
                rebuildSmallIslands(*s);
        return;
    }
    // One table per driver thread plus one for this thread; each sector is
    // flooded by one worker, which writes only that sector's voxels.
    // A cache line each, so workers appending to their own table do not
    // fight over a shared line. Sectors go out 16 at a time: their floods
    // differ a lot in cost (a full sector against a corner of one), and a
    // few large ranges leave one worker finishing alone.
    struct alignas(64) WorkerIslands {
        std::vector<std::pair<uint8_t, Location>> found;
        int32_t maxK = 0;
    };
    std::vector<WorkerIslands> workers(blockWorkerSlots(driver));
    runInBlocks(driver, sectors.size(), 16, [&](uint64_t start, uint64_t end, uint64_t worker) {
        WorkerIslands& w = workers[worker];
        for (uint64_t i = start; i < end; ++i) {
            Sector& s = *sectors[i];
            if (s.voxels.empty())
                continue;
            w.maxK = std::max(w.maxK, floodSector(s, w.found));
        }
    });
    for (const WorkerIslands& w : workers) {
        for (const auto& [m, l] : w.found)
            addIslandLocation(m, l);
        maxSmallIslandId = std::max<uint64_t>(maxSmallIslandId, uint64_t(w.maxK));
    }
}

void PathGraphImpl::buildIslands() {
    static const uint32_t zone = probe::registerZoneName("nav::PathGraphImpl::buildIslands");
    probe::ScopedZone scope(zone);
    std::vector<Sector*> sectors;
    sectors.reserve(liveSectorCount);
    for (const ky::Ref<Sector>& s : sectorsById)
        if (s)
            sectors.push_back(s.get());
    if (world->state->workerPool) {
        buildSmallIslandsParallel(sectors);
    } else {
        static const uint32_t smallZone = probe::registerZoneName("nav::PathGraphImpl::buildSmallIslands");
        probe::ScopedZone smallScope(smallZone);
        for (Sector* s : sectors)
            rebuildSmallIslands(*s);
    }
    // Every voxel's border pairs, found on the workers block by block, and
    // laid on their borders here in voxel order, as a walk over every voxel
    // would lay them, so the borders are made in its order. A pair is found
    // from both of its voxels, so each worker marks only the border voxels
    // of its own block.
    vorl::AsyncParallelForDriver* pool = world->state->workerPool;
    std::vector<Voxel>& voxels = world->voxels;
    constexpr uint64_t kBlock = 4096;
    std::vector<std::vector<BorderPair>> pairs((voxels.size() + kBlock - 1) / kBlock);
    runInBlocks(pool, voxels.size(), kBlock, [&](uint64_t first, uint64_t end, uint64_t) {
        std::vector<BorderPair>& out = pairs[first / kBlock];
        for (uint64_t i = first; i < end; ++i) {
            const size_t before = out.size();
            findBorderPairs(uint32_t(i), out);
            if (out.size() > before)
                voxels[i].borderFlags |= 1;
        }
    });
    // Here a pair's voxels only go onto the end of its border's list; each
    // list is sorted once on the workers below, into what adding them one
    // at a time keeps (ascending, each once), instead of each insertion
    // searching the list on this thread.
    BorderWalk walk;
    for (std::vector<BorderPair>& block : pairs) {
        for (const BorderPair& p : block) {
            Border* border = borderOf(p, walk);
            border->voxels.push_back(&voxels[p.a]);
            border->voxels.push_back(&voxels[p.b]);
        }
        block = {};
    }
    // Each border's list and centre alone, on the workers.
    std::vector<Border*> all;
    all.reserve(borders.size());
    for (auto& [key, border] : borders)
        all.push_back(border.get());
    runInBlocks(pool, all.size(), 256, [&](uint64_t first, uint64_t end, uint64_t) {
        for (uint64_t i = first; i < end; ++i) {
            std::vector<Voxel*>& list = all[i]->voxels;
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
            list.shrink_to_fit();
            all[i]->updateCentre();
        }
    });
    buildLargeIslands();
    islandsBuilt = true;
}

void PathGraphImpl::buildLargeIslands() {
    static const uint32_t zone = probe::registerZoneName("nav::PathGraphImpl::buildLargeIslands");
    probe::ScopedZone scope(zone);
    // Each movement type's islands alone, on the workers: a type writes
    // only its own tables and reads the sectors' borders, which none
    // changes.
    runInBlocks(world->state->workerPool, kGroundMoveTypes, 1, [&](uint64_t first, uint64_t end, uint64_t) {
        for (uint64_t i = first; i < end; ++i) {
            const uint8_t m = uint8_t(i);
            largeIslands[m].clear();
            largeIslandIndex[m].clear();
            hasLargeIslands[m] = false;
            if (hasIslandSet[m])
                buildLargeIslands(m);
        }
    });
}

void PathGraphImpl::buildLargeIslands(uint8_t m) {
    if (m >= kGroundMoveTypes)
        return;
    std::vector<LargeIsland>& out = largeIslands[m];
    LocationIndex& index = largeIslandIndex[m];
    const std::unordered_set<Location, LocationIslandHash>& set = islandSets[m];
    out.clear();
    index.clear();
    hasLargeIslands[m] = true;
    // Seeds in ascending order, so island numbers do not follow hash order.
    std::vector<Location> seeds(set.begin(), set.end());
    std::sort(seeds.begin(), seeds.end());
    index.reserve(seeds.size());
    std::vector<Location> stack;
    for (const Location& seed : seeds) {
        if (index.contains(seed))
            continue;
        const uint32_t n = uint32_t(out.size());
        out.emplace_back();
        index.insert(seed, n);
        stack.assign(1, seed);
        while (!stack.empty()) {
            Location l = stack.back();
            stack.pop_back();
            out[n].locations.push_back(l);
            Sector* s = getSector(l.sector);
            if (!s)
                continue;
            for (const ky::Ref<Border>& b : s->borders) {
                if (!b->isOpen() || b->moveType() != m)
                    continue;
                const Location* other = b->key.lo == l ? &b->key.hi : b->key.hi == l ? &b->key.lo : nullptr;
                if (!other || !set.count(*other) || index.contains(*other))
                    continue;
                index.insert(*other, n);
                stack.push_back(*other);
            }
        }
        std::sort(out[n].locations.begin(), out[n].locations.end());
    }
}

void PathGraphImpl::removeTinyIslands() {
    // Which islands are tiny, on the workers in blocks of islands of every
    // movement type at once (a few types hold most of the islands). A small
    // island's id is its sector's for one (voxel, type) seed, so only that
    // type's entries hold it: removing another type's islands changes no
    // count here. A tiny island's count saw every voxel it has, so those are
    // kept for the removal, which then reads no sector's voxel list again.
    struct Count {
        uint8_t moveType;
        uint8_t voxelCount = 0;
        uint32_t island;
        std::array<Voxel*, 3> voxels{};
    };
    std::vector<Count> counts;
    for (uint8_t m = 0; m < kGroundMoveTypes; ++m)
        for (uint32_t n = 0; n < largeIslands[m].size(); ++n)
            counts.push_back({m, 0, n});
    runInBlocks(world->state->workerPool, counts.size(), 64, [&](uint64_t first, uint64_t end, uint64_t) {
        for (uint64_t i = first; i < end; ++i) {
            Count& c = counts[i];
            uint32_t count = 0;
            for (const Location& l : largeIslands[c.moveType][c.island].locations) {
                const Sector* s = getSector(l.sector);
                if (!s)
                    continue;
                for (Voxel* v : s->voxels)
                    if (v->sectorId == l.sector && holdsIsland(*v, l.smallIsland)) {
                        if (++count > 3)
                            break;
                        c.voxels[count - 1] = v;
                    }
                if (count > 3)
                    break;
            }
            c.voxelCount = uint8_t(std::min<uint32_t>(count, 4));
        }
    });
    bool removed = false;
    for (const Count& c : counts) {
        if (c.voxelCount > 3)
            continue;
        const uint8_t m = c.moveType;
        removed = true;
        for (Voxel* v : std::span<Voxel* const>(c.voxels.data(), c.voxelCount))
            if (v->moveEntries[m].present()) {
                v->moveEntries[m] = VoxelMoveEntry{};
                refreshStepVoxel(*v);
            }
        for (const Location& l : largeIslands[m][c.island].locations) {
            islandSets[m].erase(l);
            Sector* s = getSector(l.sector);
            if (!s)
                continue;
            // A border of a removed island leaves the table and both
            // sectors' lists: nothing may reach the island through it.
            std::vector<ky::Ref<Border>> kept;
            for (ky::Ref<Border>& b : s->borders) {
                if (b->key.lo != l && b->key.hi != l) {
                    kept.push_back(std::move(b));
                    continue;
                }
                const Location& other = b->key.lo == l ? b->key.hi : b->key.lo;
                if (Sector* o = getSector(other.sector); o && o != s)
                    std::erase(o->borders, b);
                borders.erase(b->key);
            }
            s->borders = std::move(kept);
        }
    }
    if (removed)
        buildLargeIslands();
}

void PathGraphImpl::dropSectorBorders(Sector& sector, const std::unordered_set<uint32_t>& rebuilt) {
    for (ky::Ref<Border>& b : sector.borders) {
        const Location& other = b->key.lo.sector == sector.id ? b->key.hi : b->key.lo;
        if (!rebuilt.count(other.sector))
            if (Sector* o = getSector(other.sector))
                std::erase(o->borders, b);
        borders.erase(b->key);
    }
    sector.borders.clear();
}

void PathGraphImpl::rebuildSectors(std::span<const uint32_t> sectorIds) {
    if (!islandsBuilt)
        return;
    std::vector<uint32_t> ids(sectorIds.begin(), sectorIds.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<Sector*> sectors;
    std::unordered_set<uint32_t> rebuilt;
    for (uint32_t id : ids) {
        if (Sector* s = getSector(id)) {
            sectors.push_back(s);
            rebuilt.insert(id);
        }
    }
    if (sectors.empty())
        return;
    for (Sector* s : sectors) {
        for (Voxel* v : s->voxels) {
            for (uint32_t j = 0; j < kGroundMoveTypes; ++j) {
                VoxelMoveEntry& e = v->moveEntries[j];
                if (e.smallIsland != -1)
                    islandSets[j].erase(Location{s->id, e.smallIsland});
                e.smallIsland = -1;
            }
        }
        dropSectorBorders(*s, rebuilt);
    }
    if (world->state->workerPool) {
        buildSmallIslandsParallel(sectors);
    } else {
        for (Sector* s : sectors)
            rebuildSmallIslands(*s);
    }
    BorderWalk walk;
    for (Sector* s : sectors)
        for (Voxel* v : s->voxels)
            buildBordersAroundVoxel(*v, walk);
    for (auto& [key, border] : borders)
        border->updateCentre();
    buildLargeIslands();
}

bool PathGraphImpl::isVoxelInIslandSet(const Voxel& v, uint8_t m) const {
    if (m >= kGroundMoveTypes || !hasLargeIslands[m])
        return false;
    const VoxelMoveEntry& e = v.moveEntries[m];
    if (!e.present() || e.smallIsland == -1 || v.sectorId == kNoVoxel)
        return false;
    return largeIslandIndex[m].contains(Location{v.sectorId, e.smallIsland});
}

bool PathGraphImpl::areVoxelsConnected(const Voxel& a, const Voxel& b, uint8_t m) const {
    if (m >= kGroundMoveTypes || !hasLargeIslands[m])
        return false;
    const VoxelMoveEntry& ea = a.moveEntries[m];
    const VoxelMoveEntry& eb = b.moveEntries[m];
    if (!ea.present() || !eb.present() || ea.smallIsland == -1 || eb.smallIsland == -1 || a.sectorId == kNoVoxel ||
        b.sectorId == kNoVoxel)
        return false;
    const LocationIndex& index = largeIslandIndex[m];
    uint32_t ia = index.find(Location{a.sectorId, ea.smallIsland});
    return ia != LocationIndex::kNone && ia == index.find(Location{b.sectorId, eb.smallIsland});
}

int32_t PathGraphImpl::largeIslandOf(const Location& l, uint8_t m) const {
    if (m >= kGroundMoveTypes || !hasLargeIslands[m])
        return -1;
    uint32_t n = largeIslandIndex[m].find(l);
    return n == LocationIndex::kNone ? -1 : int32_t(n);
}

const LargeIsland* PathGraphImpl::connectedLocations(const Location& l, uint8_t m) const {
    if (m >= kGroundMoveTypes || !hasLargeIslands[m])
        return nullptr;
    int32_t n = largeIslandOf(l, m);
    if (n < 0) {
        KY_LOG(Error) << "PathGraph::connectedLocations - Unexpected error for Location [" << "Sector: " << l.sector
                      << ",  Small Island:" << l.smallIsland << "]  MoveType: [" << int(m) << "]";
        return nullptr;
    }
    return &largeIslands[m][size_t(n)];
}

}  // namespace nav
