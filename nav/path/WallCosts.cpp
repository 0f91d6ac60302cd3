// The path graph build's permanent wall records: clearance blocking around
// blocked voxels, then extra cost beside the edge of walkable ground.
#include <algorithm>
#include <map>
#include <vector>

#include "ky/Log.h"
#include "ky/Ticks.h"
#include "nav/CostModification.h"
#include "nav/CostStampSet.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/path/DirtyVoxels.h"
#include "nav/path/PathGraph.h"

namespace nav {

namespace {

// The terrain that counts as the edge of walkable ground for a movement
// type: a voxel of it (without the type's own terrain) beside a walkable
// voxel makes that voxel cost more.
constexpr uint8_t kShoreMasks[10] = {
    VoxelFlags::DeepWater | VoxelFlags::Seafloor | VoxelFlags::Lava | VoxelFlags::Blocked,  // land-small
    VoxelFlags::Lava | VoxelFlags::Blocked,                                                // amphibious
    VoxelFlags::Lava | VoxelFlags::Blocked,                                                // amphibious-large
    0,                                                                                     // hover
    0,                                                                                     // hover-large
    VoxelFlags::WaterSurface,                                                              // water-hover
    VoxelFlags::WaterSurface | VoxelFlags::Lava | VoxelFlags::Blocked,                     // deepwater
    VoxelFlags::WaterSurface | VoxelFlags::Lava | VoxelFlags::Blocked,                     // underwater
    0,                                                                                     // air
    0,                                                                                     // orbital
};

constexpr uint8_t kWallCost = 5;

struct RadiusGroup {
    float radius;
    std::vector<uint8_t> moveTypes;  // ascending
};

bool openFor(const Voxel& v, uint8_t m) { return m < kGroundMoveTypes && v.moveEntries[m].open(); }

}  // namespace

void PathGraphImpl::addPathCostForWallBorders() {
    const int64_t start = ky::tickCount();
    const NavSpec* spec = world->state->spec;
    if (!spec)
        return;
    std::map<float, RadiusGroup> byRadius;
    for (uint8_t m = 0; m < spec->formation_move_type_data.size(); ++m) {
        if (!spec->formation_move_type_data[m])
            continue;
        float r = spec->formation_move_type_data[m]->radius;
        RadiusGroup& g = byRadius[r];
        g.radius = r;
        g.moveTypes.push_back(m);
    }
    if (byRadius.empty())
        return;
    std::vector<RadiusGroup> groups;
    for (auto& [r, g] : byRadius)
        groups.push_back(std::move(g));
    const float maxRadius = groups.back().radius;

    std::vector<Voxel>& voxels = world->voxels;
    std::vector<uint8_t> collected;

    // Clearance: voxels within a movement type's radius of a blocked voxel
    // are blocked for it.
    for (size_t i = 0; i < voxels.size(); ++i) {
        if (!voxels[i].isBlocked())
            continue;
        const ky::Vec3<float> c = voxelCentre(voxels[i].pos);
        world->visitVoxels(SphereShape{c, maxRadius}, [&](Voxel& v) {
            if (v.isBlocked())
                return;
            collected.clear();
            ky::AABB box = voxelBox(v.pos);
            for (const RadiusGroup& g : groups) {
                if (!box.overlapsSphere(c, g.radius))
                    continue;
                for (uint8_t m : g.moveTypes)
                    if (openFor(v, m))
                        collected.push_back(m);
            }
            if (!collected.empty())
                addCostStamp(*world, v, collected, VoxelMoveFlags::Blocked, kBlockedCost);
        });
    }
    cleanDirtyVoxels(*world);

    // Edge cost: a walkable voxel within a movement type's radius of ground
    // that type cannot walk, or of the edge of its ground, costs more.
    for (size_t i = 0; i < voxels.size(); ++i) {
        Voxel& p = voxels[i];
        if (p.isBlocked())
            continue;
        const ky::Vec3<float> c = voxelCentre(p.pos);
        collected.clear();
        world->visitVoxels(SphereShape{c, maxRadius}, [&](Voxel& v) {
            ky::AABB box = voxelBox(v.pos);
            for (const RadiusGroup& g : groups) {
                if (!box.overlapsSphere(c, g.radius))
                    continue;
                for (uint8_t m : g.moveTypes) {
                    if (m >= kGroundMoveTypes || !openFor(p, m) ||
                        std::find(collected.begin(), collected.end(), m) != collected.end())
                        continue;
                    const uint8_t mask = moveTypeTerrainMask(m);
                    bool edge = (v.flags & mask) ? (v.isBlocked() || !v.moveEntries[m].open())
                                                 : (v.flags & kShoreMasks[m]) != 0;
                    if (edge)
                        collected.push_back(m);
                }
            }
        });
        if (!collected.empty())
            addCostStamp(*world, p, collected, 0, kWallCost);
    }
    cleanDirtyVoxels(*world);

    KY_LOG(Info) << "addPathCostForWallBorders [" << ky::ticksToMilliseconds(ky::tickCount() - start) << "] msec";
}

}  // namespace nav
