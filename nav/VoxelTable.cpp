/*
 * Sizes, fills and doubles the probe table, keeping at least half the slots empty so that every
 * probe ends.
 */
#include "nav/VoxelTable.h"

namespace nav {

namespace {

size_t capacityFor(size_t entries) {
    size_t cap = 16;  // room for 8 entries
    while (cap / 2 < entries)
        cap *= 2;
    return cap;
}

}  // namespace

void VoxelTable::reset(size_t expected) {
    slots.assign(capacityFor(expected), kEmpty);
    mask = slots.size() - 1;
    count = 0;
}

void VoxelTable::insert(uint32_t index, const Voxel* voxels) {
    if (slots.empty())
        reset();
    // With 16 slots the ninth entry gives 9 x 2 = 18 > 16, so the table doubles first.
    if ((count + 1) * 2 > slots.size())
        grow(voxels);
    const uint64_t h = hashOf(voxels[index].pos);
    place(tagOf(h) | index, h);
    ++count;
}

void VoxelTable::place(uint32_t slot, uint64_t hash) {
    size_t i = hash & mask;
    while (slots[i] != kEmpty)
        i = (i + 1) & mask;
    slots[i] = slot;
}

void VoxelTable::grow(const Voxel* voxels) {
    std::vector<uint32_t> old = std::move(slots);
    slots.assign(old.size() * 2, kEmpty);
    mask = slots.size() - 1;
    // A slot keeps only eight hash bits, so the full hash is recomputed from the voxel's position.
    for (uint32_t s : old)
        if (s != kEmpty)
            place(s, hashOf(voxels[s & kIndexMask].pos));
}

}  // namespace nav
