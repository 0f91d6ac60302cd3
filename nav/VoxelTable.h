// nav::VoxelTable: the navigation world's lookup from voxel coordinates to
// the voxel's index in the world's voxel array.
//
// Open addressing with linear probing over slots that hold only a voxel
// index (4 bytes); the key of a slot is read back from the voxel array the
// caller passes, so the table costs 8 to 16 bytes per voxel instead of the
// 50 or so of a node-based map. Load stays at or below one half. The hash
// is the voxel-coordinate hash every voxel-keyed table uses.
//
// The caller keeps the voxel array and the table in step: every index in the
// table is a valid position of the array passed to find and insert.
// Threads: find may run on any number of threads while nothing inserts.
#pragma once

#include <cstdint>
#include <vector>

#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"

namespace nav {

class VoxelTable {
public:
    static constexpr uint32_t kNone = kNoVoxel;

    // The index stored for `pos`, or kNone.
    uint32_t find(const VoxelPos& pos, const Voxel* voxels) const {
        if (count == 0)
            return kNone;
        for (size_t i = hashVoxelPos(pos) & mask;; i = (i + 1) & mask) {
            uint32_t s = slots[i];
            if (s == kNone)
                return kNone;
            if (voxels[s].pos == pos)
                return s;
        }
    }
    // Enters `index` under voxels[index].pos, which must not be in the table.
    void insert(uint32_t index, const Voxel* voxels);
    // Empties the table, keeping `expected` entries' room.
    void reset(size_t expected = 0);

    size_t size() const { return count; }
    size_t bytes() const { return slots.capacity() * sizeof(uint32_t); }

private:
    void grow(const Voxel* voxels);

    std::vector<uint32_t> slots;  // kNone or a voxel index; size a power of two
    size_t mask = 0;
    size_t count = 0;
};

}  // namespace nav
