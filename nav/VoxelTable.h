// nav::VoxelTable: the navigation world's lookup from voxel coordinates to
// the voxel's index in the world's voxel array.
//
// Open addressing with linear probing over 4-byte slots: the voxel index in
// the low 24 bits and 8 bits of the key's hash above it. The key itself is
// read back from the voxel array the caller passes, and only when the hash
// bits agree, so a probe rarely touches a voxel record; the table costs 8 to
// 16 bytes per voxel instead of the 50 or so of a node-based map. Load stays
// at or below one half. A table holds at most kCapacity voxels.
//
// The table's own hash mixes the coordinates of the voxel's block of 4 x 4
// x 4 packed into one word (two multiplies and three shifts), a tenth of the
// byte-wise hash other voxel-keyed tables use, and places the block's voxels
// side by side in 64 slots (a few cache lines) that start where that mix
// says: a voxel's neighbours, and the voxels after it in the world's
// (octree) order, mostly lie in the lines its own lookup loaded. Only this
// table sees the hash, and a lookup's answer does not depend on where a
// voxel's slot lies.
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
    static constexpr uint32_t kIndexBits = 24;
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr uint32_t kCapacity = kIndexMask;  // indices 0 .. 2^24 - 2; the all-ones slot is empty

    // The index stored for `pos`, or kNone.
    uint32_t find(const VoxelPos& pos, const Voxel* voxels) const {
        if (count == 0)
            return kNone;
        const uint64_t h = hashOf(pos);
        const uint32_t tag = tagOf(h);
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            uint32_t s = slots[i];
            if (s == kEmpty)
                return kNone;
            if ((s & ~kIndexMask) == tag && voxels[s & kIndexMask].pos == pos)
                return s & kIndexMask;
        }
    }
    // Enters `index` (below kCapacity) under voxels[index].pos, which must
    // not be in the table.
    void insert(uint32_t index, const Voxel* voxels);
    // Empties the table, keeping `expected` entries' room.
    void reset(size_t expected = 0);

    size_t size() const { return count; }
    size_t bytes() const { return slots.capacity() * sizeof(uint32_t); }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    // The slot a probe starts at in the low bits: the block's mixed
    // coordinates (a bijection, every bit of each block coordinate mixed in)
    // times 64, plus the voxel's place in its block. The top byte is the
    // tag: the voxel's place and two bits of the block's mix, so that the
    // voxels of one block, and most of two blocks whose slots meet, tell
    // each other apart without reading a voxel.
    static uint64_t hashOf(const VoxelPos& pos) {
        const uint16_t x = uint16_t(pos.x), y = uint16_t(pos.y), z = uint16_t(pos.z);
        uint64_t k = uint64_t(x >> 2) | uint64_t(y >> 2) << 16 | uint64_t(z >> 2) << 32;
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ull;
        k ^= k >> 33;
        const uint64_t place = uint64_t(x & 3) << 4 | uint64_t(y & 3) << 2 | uint64_t(z & 3);
        const uint64_t tag = (k >> 62) << 6 | place;
        return tag << 56 | ((k << 6 | place) & 0x00FFFFFFFFFFFFFFull);
    }
    static uint32_t tagOf(uint64_t hash) { return uint32_t(hash >> 56) << kIndexBits; }
    void place(uint32_t slot, uint64_t hash);
    void grow(const Voxel* voxels);

    std::vector<uint32_t> slots;  // kEmpty or tag | index; size a power of two
    size_t mask = 0;
    size_t count = 0;
};

}  // namespace nav
