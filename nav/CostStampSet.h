// nav::CostStampSet and the world operations that lay down and take back
// cost modifications: stamping a sphere or an oriented box with a stamp
// spec, adding a permanent record, and removing one owner's records from a
// voxel. A stamp never edits a voxel: it adds records to the voxel's list in
// the world's modification map and marks the voxel dirty; the dirty-voxel
// pass folds the lists into the voxels' costs and flags at the next
// navigation tick.
//
// One set per stamping owner (a feature, a unit under construction, a
// structure, a parked agent) and world, held through one owning pointer;
// destroying the set removes its records. Stamp ids come from the world's
// counter and are never reused, so a late removal cannot take another
// owner's records.
//
// Threads: everything here runs on the thread that runs the planet's
// simulation step; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "ky/Vec.h"
#include "nav/path/VoxelPos.h"
#include "vorl/geometry/OBB.h"

namespace nav {

class NavWorld;
struct CostStampSpec;
struct Voxel;

class CostStampSet {
public:
    CostStampSet(NavWorld& world, const ky::Vec3<float>& centre, float radius, int32_t id);
    // Removes every record of this set from its world, one voxel at a time.
    ~CostStampSet();
    CostStampSet(const CostStampSet&) = delete;
    CostStampSet& operator=(const CostStampSet&) = delete;

    // Frees the slot's set (removing its records); an empty slot does nothing.
    static void destroy(std::unique_ptr<CostStampSet>& slot);
    // Stores `next` in the slot, then destroys the set the slot held: for a
    // moment the old and the new records coexist, and the final costs are
    // those of the new set alone.
    static void reset(std::unique_ptr<CostStampSet>& slot, std::unique_ptr<CostStampSet> next);

    NavWorld* world;  // not owned
    std::unordered_set<VoxelPos, VoxelPosHash> voxels;  // every voxel that received a record of this set
    ky::Vec3<float> centre;  // of the stamped volume
    float radius;            // the query sphere's radius, or the query box's half-extent length
    int32_t id;
};

// Stamps the voxels the volume reaches with the spec's records; null when no
// voxel received one (a spec without type data never does).
std::unique_ptr<CostStampSet> stampSphere(NavWorld& world, const ky::Vec3<float>& centre, float radius,
                                          const CostStampSpec& spec);
std::unique_ptr<CostStampSet> stampBox(NavWorld& world, const ky::OBB& box, const CostStampSpec& spec);

// Appends the set's record {set id, moveTypes, kind, cost} to the voxel's
// list and marks the voxel dirty.
void addStampModification(NavWorld& world, Voxel& voxel, const CostStampSet& set, std::vector<uint8_t> moveTypes,
                          uint8_t kind, uint8_t cost);
// A permanent record (owner -1): movement types join an existing permanent
// record of the same kind and cost (each once), else a new record is
// appended. Marks the voxel dirty either way. A cost above 253 on a record
// that does not block is held at 253 and logged.
void addCostStamp(NavWorld& world, Voxel& voxel, std::span<const uint8_t> moveTypes, uint8_t kind, uint8_t cost);
// Removes the owner's records from the voxel at `pos` and marks the voxel
// dirty. A voxel without a list, or without a record of the owner, only
// logs a warning. An emptied list stays in the map.
void removeCostStamp(NavWorld& world, const VoxelPos& pos, int32_t ownerId);

}  // namespace nav
