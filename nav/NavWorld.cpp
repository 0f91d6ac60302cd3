#include "nav/NavWorld.h"

#include <limits>
#include <stdexcept>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/Ticks.h"
#include "nav/NavSpec.h"
#include "nav/path/DirtyVoxels.h"
#include "nav/path/NavStructure.h"
#include "nav/path/PathGraph.h"

namespace nav {

NavWorld::NavWorld(vorl::Profiler* profiler, PhysicsWorld* physicsWorld, NavGeom* navGeom, NavSpec* spec,
                   ky::TaskQueue* queue, vorl::AsyncParallelForDriver* workerPool)
    : state(std::make_unique<NavWorldState>()), taskQueue(queue) {
    state->spec = spec;
    state->profiler = profiler;
    state->physicsWorld = physicsWorld;
    state->workerPool = workerPool;
    // The circling state of air agents starts from a fixed seed rather than
    // the calendar, so a replayed game circles the same way.
    randomState = 2463534242u;
    voxelTable.reset();
    modifications.max_load_factor(1.0f);
    state->pathGraph = std::make_unique<PathGraph>(std::make_unique<PathGraphImpl>(*this));

    static const uint32_t zone = probe::registerZoneName("nav::PathGraphImpl::init");
    probe::ScopedZone scope(zone);
    PathGraphImpl* graph = pathGraph();
    graph->geometry = navGeom;
    graph->init();
}

NavWorld::~NavWorld() {
    // Structures take their stamps and meshes back through the path graph.
    destroyAllStructures(*this);
    if (state)
        state->pathGraph.reset();
    voxels = {};
    voxelTree.clear();
    bounds = ky::AABB::empty();
    voxelTable.reset();
}

void NavWorld::tick(float dt, int32_t& voxelBudget, int32_t& borderBudget) {
    if (dt == 0)
        return;
    {
        static const uint32_t zone = probe::registerZoneName("nav::NavWorld::tick Update PathGraphs");
        probe::ScopedZone scope(zone);
        cleanDirtyVoxels(*this);
    }
    updateSearchSpaces(*this, dt, voxelBudget, borderBudget);
}

PathGraphImpl* NavWorld::pathGraph() const { return state && state->pathGraph ? state->pathGraph->get() : nullptr; }

Voxel* NavWorld::getOrCreateVoxel(const VoxelPos& pos) {
    uint32_t found = voxelTable.find(pos, voxels.data());
    if (found != kNoVoxel)
        return &voxels[found];
    if (voxels.size() >= VoxelTable::kCapacity) {
        KY_LOG(Error) << "NavWorld::getOrCreateVoxel: the world holds its most voxels (" << voxels.size()
                      << "); no voxel at " << pos;
        return nullptr;
    }
    const Sector* sector = pathGraph() ? pathGraph()->findSectorByCell(sectorCellOf(pos)) : nullptr;
    voxels.emplace_back(pos, sector ? sector->id : kNoVoxel);
    voxelTable.insert(uint32_t(voxels.size() - 1), voxels.data());
    return &voxels.back();
}

void NavWorld::finishVoxels() {
    const float s = voxelSize();
    bounds = ky::AABB::empty();
    for (const Voxel& v : voxels) {
        bounds.extend({float(v.pos.x) * s, float(v.pos.y) * s, float(v.pos.z) * s});
        bounds.extend({float(v.pos.x + 1) * s, float(v.pos.y + 1) * s, float(v.pos.z + 1) * s});
    }
    try {
        voxelTree.build(bounds, voxels.size(), [&](uint64_t i) { return voxelBox(voxels[i].pos); });
    } catch (const std::length_error& e) {
        KY_LOG(Error) << "NavWorld::finishVoxels: " << voxels.size()
                      << " voxels are too many for the voxel octree; the world answers no spatial query (" << e.what()
                      << ")";
        return;
    }
    const std::vector<uint64_t>& order = voxelTree.order();
    std::vector<Voxel> sorted;
    sorted.reserve(order.size());
    for (uint64_t i : order)
        sorted.push_back(voxels[i]);
    voxelTree.dropOrder();
    voxels = std::move(sorted);
    voxelTable.reset(voxels.size());
    for (uint32_t i = 0; i < voxels.size(); ++i)
        voxelTable.insert(i, voxels.data());
}

uint32_t NavWorld::voxelIndex(const Voxel* v) const {
    if (!v || voxels.empty() || v < voxels.data() || v >= voxels.data() + voxels.size())
        return kNoVoxel;
    return uint32_t(v - voxels.data());
}

float NavWorld::getMoveTypeRadius(uint8_t moveType) const {
    const NavSpec* spec = state ? state->spec : nullptr;
    return spec ? spec->moveTypeRadius(MoveType(moveType)) : 0.0f;
}

NavWorld* setUpNavWorld(std::unique_ptr<NavWorld>& slot, uint32_t planetId, NavSpec* spec, vorl::Profiler* profiler,
                        PhysicsWorld* physicsWorld, NavGeom* navGeom, ky::TaskQueue* taskQueue,
                        vorl::AsyncParallelForDriver* workerPool) {
    if (!spec)
        return slot.get();
    if (slot) {
        slot->state->spec = spec;
        return slot.get();
    }
    int64_t start = ky::tickCount();
    slot = std::make_unique<NavWorld>(profiler, physicsWorld, navGeom, spec, taskQueue, workerPool);
    KY_LOG(Info) << "Planet[" << planetId << "] Nav Init time[" << ky::ticksToSeconds(ky::tickCount() - start) << "s]";
    return slot.get();
}

}  // namespace nav
