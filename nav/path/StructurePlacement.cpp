/*
 * Judges a building site by shaping the structure's box into a footprint, asking the physics world
 * for standing structures that meet it, and then walking the voxels under it. A structure hit
 * answers at once, so overlap outranks both terrain verdicts. Without a physics world the terrain
 * alone decides.
 */
#include "nav/path/StructurePlacement.h"

#include <algorithm>

#include "nav/NavWorld.h"
#include "nav/VoxelOctree.h"
#include "nav/debug/NavDebugDraw.h"
#include "nav/path/StructureQueries.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"

namespace nav {

ky::OBB makePlacementFootprint(const ky::OBB& box)
{
    ky::OBB f = box;
    // Half extents of 4, 3 and 6 move the centre 3 along the third axis and give a third half
    // extent of 3 + 0.333 * 4 = 4.332, so the footprint runs from -1.332 to 7.332 about the old
    // centre.
    float h3 = box.halfExtents.z;
    if (h3 > 2.0f) {
        f.center = box.center + box.axes[2] * (h3 / 2);
        f.halfExtents.z = h3 / 2 + 0.333f * std::max(box.halfExtents.x, box.halfExtents.y);
    }
    return f;
}

uint8_t getFootprintLayers(NavWorld& world, const ky::OBB& footprint, int32_t layerMask, bool allowMissingLayer)
{
    if (layerMask == WL_Air || layerMask == WL_Orbital)
        return kPlacementOk;
    // Widened before the walk because both layer tests below read the mask.
    if (layerMask & (WL_DeepWater | WL_WaterSurface))
        layerMask |= WL_Seafloor;
    uint8_t verdict = kPlacementOk;
    const ObbShape shape{footprint};
    Voxel* base = world.voxels.data();
    // visitVoxels' walk, with the cheap test first: only voxels with
    // something outside the mask can offend, and only those need the box
    // test. The first offender in octree order still decides.
    world.voxelTree.visit(shape, [&](const vorl::CornerLeaf& leaf) {
        for (uint64_t k = 0; k < leaf.count; ++k) {
            const Voxel& v = base[leaf[k]];
            if (!v.matchesWorldLayers(~layerMask) || !shape.test(voxelBox(v.pos)))
                continue;
            if (v.isBlocked() || (v.flags & VoxelFlags::Lava)) {
                verdict = kPlacementBlocked;
                // False ends the walk, so a later voxel cannot replace this verdict.
                return false;
            }
            if (!allowMissingLayer && !v.matchesWorldLayers(layerMask)) {
                verdict = kPlacementMissingLayer;
                return false;
            }
        }
        return true;
    });
    return verdict;
}

uint8_t testStructurePlacement(NavWorld& world, std::vector<DynamicObj*>& out, int32_t layerMask, const ky::OBB& box,
                               bool allowMissingLayer)
{
    ky::OBB footprint = makePlacementFootprint(box);
    if (world.state && world.state->debugDraw)
        debugBoxes()[10] = footprint;  // the debug view shows the last footprint tested
    // Emptied here too, since the query that would empty it is skipped without a physics world.
    out.clear();
    if (world.state && world.state->physicsWorld && findOverlappingStructures(*world.state->physicsWorld, out, footprint))
        return kPlacementOverlap;
    return getFootprintLayers(world, footprint, layerMask, allowMissingLayer);
}

}  // namespace nav
