// nav::CostModification: one record of a voxel's modification list. Stamps
// and the path graph's permanent wall records never edit a voxel; they add
// records like this one to the voxel's list in the world's modification map
// and mark the voxel dirty, and the dirty-voxel pass folds every record of
// the list into the voxel's per-movement-type cost and flags.
#pragma once

#include <cstdint>
#include <vector>

namespace nav {

struct CostModification {
    // Kind bits; the same values as Blocked and Edge of a voxel's movement
    // entry, so that applying a record ORs its kind into the entry's flags.
    static constexpr uint8_t kBlock = 0x01;
    static constexpr uint8_t kEdge = 0x02;
    // The cost of a blocking record, and the largest cost a record that does
    // not block may carry: a voxel reads 254 only while it is blocked.
    static constexpr uint8_t kBlockCost = 254;
    static constexpr uint8_t kMaxCost = 253;

    int32_t ownerId = -1;            // the owning stamp set's id; -1 for permanent records without an owner
    std::vector<uint8_t> moveTypes;  // movement types it applies to; 8 and above are skipped when applied
    uint8_t kind = 0;                // kBlock, kEdge or both; 0 adds cost only
    uint8_t cost = 0;                // added to each listed movement type's cost
};

using CostModificationList = std::vector<CostModification>;

}  // namespace nav
