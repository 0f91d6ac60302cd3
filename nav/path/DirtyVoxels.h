// The dirty-voxel pass: cost modifications reach the voxels. Adding or
// removing a record only marks its voxel dirty; once per navigation tick
// (and twice during the path graph's build) the pass recomputes every dirty
// voxel from its record list, tells the search spaces which sectors became
// blocked and which voxels changed cost, and rebuilds the islands and
// borders of every sector in which some voxel switched between blocked and
// not blocked for some movement type.
//
// Threads: runs inside the planet's navigation step; the dirty set takes no
// lock. The voxels' own recomputation and the sector rebuild may use the
// world's parallel-for driver.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "nav/CostModification.h"

namespace nav {

class NavWorld;
struct Voxel;

// Recomputes the voxel's present entries from the records (none: no list):
// cost 1 and no flags, then every record in order, for every listed
// movement type below 8 whose entry is present: the record's kind bits join
// the flags; the cost becomes 254 once the entry is blocked, else grows by
// the record's cost up to 200. Absent entries stay as they are. True when
// some entry's Blocked bit changed; costs and the edge bit never count.
bool applyModifications(Voxel& voxel, const CostModificationList* records);

// What one pass found, for the search spaces: the sectors holding a dirty
// voxel that is blocked for something, and per sector the dirty voxels that
// are blocked for nothing (in voxel-array order).
struct DirtyVoxelChanges {
    std::set<uint32_t> blockedSectors;
    std::map<uint32_t, std::vector<Voxel*>> openVoxels;
    std::set<uint32_t> changedSectors;  // a voxel switched a Blocked bit: rebuilt
};

// The pass. Does nothing at all, not even notify, when no voxel is dirty;
// otherwise empties the dirty set. Returns what it found.
DirtyVoxelChanges cleanDirtyVoxels(NavWorld& world);

}  // namespace nav
