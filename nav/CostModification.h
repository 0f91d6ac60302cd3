// nav::CostModification: one record of a voxel's modification list. Stamps
// and the path graph's permanent wall records never edit a voxel; they add
// records like this one to the voxel's list in the world's modification map
// and mark the voxel dirty, and the dirty-voxel pass folds every record of
// the list into the voxel's per-movement-type cost and flags.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "nav/path/VoxelPos.h"

namespace nav {

struct CostModification {
    int32_t ownerId = -1;            // the owning stamp set's id; -1 for permanent records without an owner
    std::vector<uint8_t> moveTypes;  // movement types it applies to; 8 and above are skipped when applied
    // VoxelMoveFlags::Blocked, Edge or both, ORed into the entries' flags
    // when applied; 0 adds cost only.
    uint8_t kind = 0;
    uint8_t cost = 0;  // added to each listed movement type's cost; kBlockedCost on blocking records
};

using CostModificationList = std::vector<CostModification>;

// The world's records by voxel; an emptied list stays in the map.
using CostModificationMap = std::unordered_map<VoxelPos, CostModificationList, VoxelPosHash>;

}  // namespace nav
