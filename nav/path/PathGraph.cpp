// The path graph's tables, sectors, borders and build. Islands and
// connectivity are in Islands.cpp.
#include "nav/path/PathGraph.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/path/BuildBlocks.h"
#include "nav/path/VoxelClassification.h"

namespace nav {

namespace {

// The classification's voxels and sectors, made in this graph's world. A
// world that holds its most voxels drops the rest into a spare record.
class GraphVoxelSink : public VoxelSink {
public:
    explicit GraphVoxelSink(PathGraphImpl& g) : graph(g) {}
    // The classification makes a cell's sector before the cell's voxels:
    // the last one made names the sector of the voxels that follow.
    void getOrCreateSector(const SectorCell& cell) override {
        lastCell = cell;
        lastSector = graph.getOrCreateSector(cell)->id;
    }
    void reserve(size_t voxels) override { graph.world->reserveVoxels(voxels); }
    // The voxels' sectors are found when the sectors list them.
    Voxel* appendVoxels(std::span<const VoxelPos> positions, std::vector<uint32_t>& place) override {
        return graph.world->appendVoxels(positions, place);
    }
    Voxel& getOrCreateVoxel(const VoxelPos& pos) override {
        Voxel* v = lastSector != kNoVoxel && sectorCellOf(pos) == lastCell
                       ? graph.world->getOrCreateVoxel(pos, lastSector)
                       : graph.world->getOrCreateVoxel(pos);
        if (v)
            return *v;
        spare = Voxel(pos, kNoVoxel);
        return spare;
    }

private:
    PathGraphImpl& graph;
    Voxel spare;
    SectorCell lastCell{};
    uint32_t lastSector = kNoVoxel;
};

// How each neighbour slot is found from slots already linked: an edge
// neighbour is a face neighbour's face neighbour, a corner one a face
// neighbour's edge neighbour. A link holds exactly what the lookup finds at
// its offset, so where the voxel in between exists the answer is its link,
// and only where none does is the lookup asked.
struct LinkRoutes {
    struct Route {
        int8_t first = -1, second = -1;  // slot of the voxel in between, then its slot
    };
    std::array<std::array<Route, 3>, 26> routes{};

    LinkRoutes()
    {
        auto slotOf = [](int x, int y, int z) {
            for (int slot = 0; slot < 26; ++slot)
                if (kNeighbourOffsets[slot] == VoxelPos{int16_t(x), int16_t(y), int16_t(z)})
                    return slot;
            return -1;
        };
        for (int slot = kFaceNeighbours; slot < 26; ++slot) {
            const VoxelPos& d = kNeighbourOffsets[slot];
            const int along[3] = {d.x, d.y, d.z};
            size_t k = 0;
            for (int axis = 0; axis < 3; ++axis) {
                if (along[axis] == 0)
                    continue;
                int step[3] = {0, 0, 0};
                step[axis] = along[axis];
                routes[size_t(slot)][k++] = {int8_t(slotOf(step[0], step[1], step[2])),
                                             int8_t(slotOf(d.x - step[0], d.y - step[1], d.z - step[2]))};
            }
        }
    }
};

// The voxel's neighbour slots of `from` .. `end` (faces 0-5, edges 6-17,
// corners 18-25), the slots they are found through linked already.
template <class Find>
void linkSlots(std::vector<Voxel>& voxels, Voxel& v, int from, int end, const Find& find)
{
    static const LinkRoutes table;
    for (int slot = from; slot < end; ++slot) {
        uint32_t index = kNoVoxel;
        bool found = false;
        if (slot >= kFaceNeighbours) {
            for (const LinkRoutes::Route& r : table.routes[size_t(slot)]) {
                if (r.first < 0)
                    break;
                if (const uint32_t via = v.neighbours[size_t(r.first)]; via != kNoVoxel) {
                    index = voxels[via].neighbours[size_t(r.second)];
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            const VoxelPos& d = kNeighbourOffsets[slot];
            index = find(VoxelPos{int16_t(v.pos.x + d.x), int16_t(v.pos.y + d.y), int16_t(v.pos.z + d.z)});
        }
        v.neighbours[size_t(slot)] = index;
    }
}

}  // namespace


size_t DirtyVoxelSet::slotOf(const Voxel* v) const {
    uint64_t k = uint64_t(reinterpret_cast<uintptr_t>(v));
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    const size_t mask = slots.size() - 1;
    size_t i = size_t(k) & mask;
    while (slots[i] && slots[i] != v)
        i = (i + 1) & mask;
    return i;
}

bool DirtyVoxelSet::insert(Voxel* v) {
    if (!v)
        return false;
    if ((marked.size() + 1) * 2 > slots.size()) {
        slots.assign(std::max<size_t>(16, slots.size() * 2), nullptr);
        for (Voxel* m : marked)
            slots[slotOf(m)] = m;
    }
    Voxel*& slot = slots[slotOf(v)];
    if (slot)
        return false;
    slot = v;
    marked.push_back(v);
    return true;
}

size_t DirtyVoxelSet::count(const Voxel* v) const {
    return v && !slots.empty() && slots[slotOf(v)] == v ? 1 : 0;
}

void DirtyVoxelSet::clear() {
    constexpr size_t kKept = 4096;
    if (slots.size() > kKept) {
        // Swapped out: assigning {} would keep the capacity.
        std::vector<Voxel*>().swap(slots);
        std::vector<Voxel*>().swap(marked);
        return;
    }
    std::fill(slots.begin(), slots.end(), nullptr);
    marked.clear();
}

void Border::addVoxel(Voxel* v) {
    auto it = std::lower_bound(voxels.begin(), voxels.end(), v);
    if (it == voxels.end() || *it != v)
        voxels.insert(it, v);
}

bool Border::updateCentre() {
    if (centreVoxel)
        return false;
    const uint32_t m = key.moveType;
    auto isOpenVoxel = [m](const Voxel& v) { return !v.isBlocked() && m < kGroundMoveTypes && v.moveEntries[m].open(); };
    ky::Vec3<float> sum{0, 0, 0};
    ky::Vec3<float> openSum{0, 0, 0};
    uint32_t openCount = 0;
    for (const Voxel* v : voxels) {
        ky::Vec3<float> c = voxelCentre(v->pos);
        sum += c;
        if (isOpenVoxel(*v)) {
            openSum += c;
            ++openCount;
        }
    }
    if (voxels.empty())
        return false;
    if (openCount > 0)
        flags |= kOpen;
    else
        flags &= uint8_t(~kOpen);
    ky::Vec3<float> target = openCount > 0 ? openSum / float(openCount) : sum / float(voxels.size());
    float best = std::numeric_limits<float>::infinity();
    for (Voxel* v : voxels) {
        if (openCount > 0 && !isOpenVoxel(*v))
            continue;
        ky::Vec3<float> d = voxelCentre(v->pos) - target;
        float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
        if (d2 < best) {
            best = d2;
            centreVoxel = v;
            centrePos = v->pos;
        }
    }
    return true;
}

bool LargeIsland::contains(const Location& l) const {
    return std::binary_search(locations.begin(), locations.end(), l);
}

PathGraphImpl::PathGraphImpl(NavWorld& w) : world(&w) {}

PathGraphImpl::~PathGraphImpl() = default;

void PathGraphImpl::init() {
    clear();
    build(geometry);
}

void PathGraphImpl::clear() {
    dirtyVoxels.clear();
    sectorsById.clear();
    liveSectorCount = 0;
    borders.clear();
}

Sector* PathGraphImpl::getOrCreateSector(const SectorCell& cell) {
    auto it = sectorsByCell.find(cell);
    if (it != sectorsByCell.end())
        return it->second.get();
    ky::Ref<Sector> s{new Sector};
    // Sectors are made only during the build, before any is dropped, so this
    // is 1000 + the number of live sectors; counting the dropped slots too
    // keeps a later id from landing on a live one.
    s->id = kFirstSectorId + uint32_t(sectorsById.size());
    s->cell = cell;
    s->box = sectorBox(cell);
    sectorsByCell.emplace(cell, s);
    sectorsById.push_back(s);
    ++liveSectorCount;
    return s.get();
}

Sector* PathGraphImpl::findSectorByCell(const SectorCell& cell) const {
    auto it = sectorsByCell.find(cell);
    return it == sectorsByCell.end() ? nullptr : it->second.get();
}

Sector* PathGraphImpl::getSector(uint32_t id) const {
    if (id < kFirstSectorId || id - kFirstSectorId >= sectorsById.size())
        return nullptr;
    return sectorsById[id - kFirstSectorId].get();
}

Sector* PathGraphImpl::getSectorOfVoxel(const Voxel& v) const { return findSectorByCell(sectorCellOf(v.pos)); }

void PathGraphImpl::findBorderPairs(uint32_t index, std::vector<BorderPair>& out) const {
    const Voxel* voxels = world->voxels.data();
    const Voxel& v = voxels[index];
    if (v.isBlocked())
        return;
    for (int slot = 0; slot < kFaceNeighbours; ++slot) {
        const uint32_t n = v.neighbours[size_t(slot)];
        if (n == kNoVoxel)
            continue;
        const Voxel& nb = voxels[n];
        // A listed voxel's sectorId is the sector of its cell, so comparing
        // ids compares cells, and the id finds the sector without hashing
        // the cell.
        if (nb.isBlocked() || nb.sectorId == v.sectorId)
            continue;
        const Sector* sa = getSector(v.sectorId);
        const Sector* sb = getSector(nb.sectorId);
        if (!sa || !sb || sa->cell == sb->cell)
            continue;
        for (uint8_t m = 0; m < kGroundMoveTypes; ++m) {
            const VoxelMoveEntry& ea = v.moveEntries[m];
            const VoxelMoveEntry& eb = nb.moveEntries[m];
            if (!ea.present() || ea.smallIsland == -1 || !eb.present() || eb.smallIsland == -1)
                continue;
            out.push_back({BorderKey::between(m, Location{sa->id, ea.smallIsland}, Location{sb->id, eb.smallIsland}),
                           index, n});
        }
    }
}

Border* PathGraphImpl::borderOf(const BorderPair& pair, BorderWalk& walk) {
    Voxel* voxels = world->voxels.data();
    Border*& last = walk.last[pair.key.moveType];
    if (!last || !(last->key == pair.key)) {
        auto it = borders.find(pair.key);
        if (it != borders.end()) {
            last = it->second.get();
        } else {
            ky::Ref<Border> border{new Border};
            border->key = pair.key;
            borders.emplace(pair.key, border);
            getSector(voxels[pair.a].sectorId)->borders.push_back(border);
            getSector(voxels[pair.b].sectorId)->borders.push_back(border);
            last = border.get();
        }
    }
    return last;
}

void PathGraphImpl::addToBorder(const BorderPair& pair, BorderWalk& walk) {
    Border* border = borderOf(pair, walk);
    border->addVoxel(&world->voxels[pair.a]);
    border->addVoxel(&world->voxels[pair.b]);
}

void PathGraphImpl::buildBordersAroundVoxel(Voxel& v, BorderWalk& walk) {
    walk.pairs.clear();
    findBorderPairs(uint32_t(&v - world->voxels.data()), walk.pairs);
    for (const BorderPair& p : walk.pairs) {
        world->voxels[p.a].borderFlags |= 1;
        world->voxels[p.b].borderFlags |= 1;
        addToBorder(p, walk);
    }
}

void PathGraphImpl::build(NavGeom* geom) {
    if (geom) {
        const PhysicsWorld* physics = world->state->physicsWorld;
        const NavSpec* spec = world->state->spec;
        if (physics && spec) {
            GraphVoxelSink sink(*this);
            classifyVoxels(*geom, *physics, *spec, sink, world->state->workerPool);
        } else {
            KY_LOG(Error) << "PathGraphImpl::build: navigation geometry without a physics world or a spec; the world "
                             "has no voxels";
        }
    }
    buildFromVoxels();
}

void PathGraphImpl::buildFromVoxels() {
    islandsBuilt = false;
    world->finishVoxels();

    std::vector<Voxel>& voxels = world->voxels;
    // Entries and neighbour links, each voxel alone, on the worker pool:
    // faces first, then edges through them, then corners through those.
    // Each round reads only the slots the rounds before it wrote. A face
    // link and its opposite name each other, since no two voxels share a
    // place: the lookup finds the +y, +x and +z faces (even slots), and
    // each voxel found there is given its odd slot back, which is what the
    // lookup at the opposite offset finds; nothing else sets an odd slot.
    // A lookup mostly misses the caches, and this halves them.
    auto find = [&](const VoxelPos& p) { return world->voxelTable.find(p, voxels.data()); };
    runInBlocks(world->state->workerPool, voxels.size(), 4096, [&](uint64_t first, uint64_t end, uint64_t) {
        for (uint64_t i = first; i < end; ++i) {
            Voxel& v = voxels[i];
            if (v.flags & VoxelFlags::Blocked)
                v.flags = VoxelFlags::Blocked;
            for (uint32_t m = 0; m < kGroundMoveTypes; ++m) {
                VoxelMoveEntry& e = v.moveEntries[m];
                e = VoxelMoveEntry{};
                if (!v.isBlocked() && (moveTypeTerrainMask(m) & v.flags))
                    e.flags = 0;
            }
            for (int slot = 0; slot < kFaceNeighbours; slot += 2) {
                linkSlots(voxels, v, slot, slot + 1, find);
                v.neighbours[size_t(slot + 1)] = kNoVoxel;
            }
        }
    });
    // Each odd slot is written by the one voxel at its offset, if any.
    runInBlocks(world->state->workerPool, voxels.size(), 4096, [&](uint64_t first, uint64_t end, uint64_t) {
        for (uint64_t i = first; i < end; ++i)
            for (size_t slot = 0; slot < size_t(kFaceNeighbours); slot += 2)
                if (const uint32_t to = voxels[i].neighbours[slot]; to != kNoVoxel)
                    voxels[to].neighbours[slot + 1] = uint32_t(i);
    });
    for (const std::pair<int, int>& slots : {std::pair{kFaceNeighbours, 18}, std::pair{18, 26}})
        runInBlocks(world->state->workerPool, voxels.size(), 4096, [&](uint64_t first, uint64_t stop, uint64_t) {
            for (uint64_t i = first; i < stop; ++i)
                linkSlots(voxels, voxels[i], slots.first, slots.second, find);
        });
    // The sectors' voxel lists, in voxel order. Voxels of one cell mostly
    // come in runs (octree order): a run looks its sector up once.
    Sector* s = nullptr;
    for (Voxel& v : voxels) {
        const SectorCell cell = sectorCellOf(v.pos);
        if (!s || !(s->cell == cell))
            s = getOrCreateSector(cell);
        // A voxel made before its cell had a sector carries no valid id; the
        // sector that lists it is its sector.
        v.sectorId = s->id;
        v.sectorIndex = int16_t(s->voxels.size());
        s->voxels.push_back(&v);
    }

    addPathCostForWallBorders();

    uint64_t total = 0;
    maxVoxelsPerSector = 0;
    for (ky::Ref<Sector>& s : sectorsById) {
        if (!s)
            continue;
        if (s->voxels.empty()) {
            s = nullptr;
            --liveSectorCount;
            continue;
        }
        s->voxels.shrink_to_fit();  // the lists never grow after the build
        total += s->voxels.size();
        maxVoxelsPerSector = std::max<uint64_t>(maxVoxelsPerSector, s->voxels.size());
    }
    averageVoxelsPerSector = liveSectorCount ? total / liveSectorCount : 0;

    buildIslands();
    removeTinyIslands();
    // Made again from the finished voxels when an integration asks.
    for (auto& table : stepTables)
        table = {};
}

void PathGraphImpl::StepTable::Free::operator()(void* p) const { std::free(p); }

StepVoxel* PathGraphImpl::stepVoxels(uint8_t m) {
    const std::vector<Voxel>& voxels = world->voxels;
    if (m >= kGroundMoveTypes || voxels.empty())
        return nullptr;
    StepTable& table = stepTables[m];
    if (table.size != voxels.size()) {
        // Once per movement type, on the first integration after the
        // build. calloc hands a large block over as fresh zero pages, which
        // cost nothing until a sector's records are filled into them.
        table = {};
        const size_t bytes = voxels.size() * sizeof(StepVoxel) + alignof(StepVoxel);
        table.storage.reset(std::calloc(bytes, 1));
        if (!table.storage) {
            KY_LOG(Error) << "PathGraphImpl::stepVoxels: no memory for " << voxels.size() << " records";
            return nullptr;
        }
        const uintptr_t at = reinterpret_cast<uintptr_t>(table.storage.get());
        const uintptr_t aligned = (at + alignof(StepVoxel) - 1) & ~uintptr_t(alignof(StepVoxel) - 1);
        table.records = reinterpret_cast<StepVoxel*>(aligned);
        table.size = voxels.size();
        table.sectors.assign(sectorsById.size(), StepTable::Unfilled);
    }
    return table.records;
}

void PathGraphImpl::fillStepRecords(StepTable& table, uint8_t m, const Voxel& v) {
    const Voxel* voxels = world->voxels.data();
    Sector* s = getSector(v.sectorId);
    if (!s || size_t(v.sectorIndex) >= s->voxels.size() || s->voxels[size_t(v.sectorIndex)] != &v) {
        table.records[&v - voxels] = StepVoxel::of(v, m);
        return;
    }
    const uint32_t i = s->id - kFirstSectorId;
    if (i >= table.sectors.size())
        table.sectors.resize(size_t(i) + 1, StepTable::Unfilled);
    if (table.sectors[i] != StepTable::Unfilled)
        return;
    for (const Voxel* w : s->voxels)
        table.records[w - voxels] = StepVoxel::of(*w, m);
    table.sectors[i] = StepTable::Filled;
}

void PathGraphImpl::fillStepSector(uint8_t m, const Voxel& v) {
    StepTable& table = stepTables[m];
    if (size_t(&v - world->voxels.data()) >= table.size)
        return;
    fillStepRecords(table, m, v);
}

void PathGraphImpl::makeStepSectorReady(uint8_t m, uint32_t sectorId) {
    StepTable& table = stepTables[m];
    Sector* s = getSector(sectorId);
    if (!s || s->voxels.empty() || !table.records)
        return;  // no voxel lists the id, so no step reads it as its own
    const Voxel* voxels = world->voxels.data();
    StepVoxel* const records = table.records;
    fillStepRecords(table, m, *s->voxels.front());
    // The voxels beside the sector lie in face-adjacent sectors: each such
    // sector is filled whole, the first time one of its records is found
    // unfilled.
    for (const Voxel* v : s->voxels)
        for (int k = 0; k < kFaceNeighbours; ++k) {
            const uint32_t n = v->neighbours[size_t(k)];
            if (n < table.size && !(records[n].bits & StepVoxel::Filled))
                fillStepSector(m, voxels[n]);
        }
    table.sectors[sectorId - kFirstSectorId] = StepTable::Ready;
}

void PathGraphImpl::refreshStepVoxel(const Voxel& v) {
    const size_t i = size_t(&v - world->voxels.data());
    for (uint32_t m = 0; m < kGroundMoveTypes; ++m)
        if (i < stepTables[m].size)
            stepTables[m].records[i] = StepVoxel::of(v, m);
}

void PathGraphImpl::refreshStepVoxels() {
    for (StepTable& table : stepTables)
        table = {};
    ++entryEpoch;
}

PathGraph::PathGraph(std::unique_ptr<PathGraphImpl> graph) : impl(std::move(graph)) {}

PathGraph::~PathGraph() {
    if (impl)
        impl->clear();
}

}  // namespace nav
