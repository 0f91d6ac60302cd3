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
    slots.assign(capacityFor(expected), kNone);
    mask = slots.size() - 1;
    count = 0;
}

void VoxelTable::insert(uint32_t index, const Voxel* voxels) {
    if (slots.empty())
        reset();
    if ((count + 1) * 2 > slots.size())
        grow(voxels);
    size_t i = hashVoxelPos(voxels[index].pos) & mask;
    while (slots[i] != kNone)
        i = (i + 1) & mask;
    slots[i] = index;
    ++count;
}

void VoxelTable::grow(const Voxel* voxels) {
    std::vector<uint32_t> old = std::move(slots);
    slots.assign(old.size() * 2, kNone);
    mask = slots.size() - 1;
    for (uint32_t s : old) {
        if (s == kNone)
            continue;
        size_t i = hashVoxelPos(voxels[s].pos) & mask;
        while (slots[i] != kNone)
            i = (i + 1) & mask;
        slots[i] = s;
    }
}

}  // namespace nav
