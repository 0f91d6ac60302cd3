// Structure placement tests: before a structure is placed, whether the
// ground under its box suits it and whether the box overlaps structures
// that already stand. The footprint is the box the tests use; the overlap
// test lists the standing structures (by the structure flag of their
// bodies) whose boxes meet the footprint; the terrain verdict looks at the
// voxels under it; the combined test answers one code.
//
// Threads: the thread that owns the planet (the sim's and the AI's placement
// checks). The overlap query counts as an enumeration of the physics
// world's object tree.
#pragma once

#include <cstdint>
#include <vector>

#include "vorl/geometry/OBB.h"

class DynamicObj;

namespace nav {

class NavWorld;

// Terrain verdicts and the combined code.
enum PlacementResult : uint8_t {
    kPlacementOk = 0,            // every voxel under the footprint suits the mask (always for air and orbital)
    kPlacementMissingLayer = 1,  // a voxel under it has no layer of the mask (unless allowed)
    kPlacementBlocked = 2,       // a voxel under it is Blocked or Lava
    kPlacementOverlap = 3,       // it overlaps standing structures, which are listed
};

// Boxes whose third half extent is 2 or less come back unchanged; a taller
// one moves its centre along its third axis by half that extent, which
// becomes half its old value plus 0.333 times the larger of the other two.
ky::OBB makePlacementFootprint(const ky::OBB& box);

// The terrain verdict of the voxels under the footprint for a WorldLayer
// mask; water layers accept seafloor too. The first offending voxel in the
// octree's order decides between 1 and 2.
uint8_t getFootprintLayers(NavWorld& world, const ky::OBB& footprint, int32_t layerMask, bool allowMissingLayer);

// 3 with the overlapped structures in `out` when the footprint of `box`
// overlaps any; otherwise the terrain verdict (and `out` empty). While the
// world has a debug drawer the footprint is kept in debugBoxes() under key 10.
uint8_t testStructurePlacement(NavWorld& world, std::vector<DynamicObj*>& out, int32_t layerMask, const ky::OBB& box,
                               bool allowMissingLayer);

}  // namespace nav
