/*
 * Works out once per radius which grid offsets a visit must try, split into those read from one
 * neighbour link and those needing two links or a lookup.
 */
#include "nav/path/VoxelsNear.h"

#include <cmath>
#include <cstdlib>

namespace nav {

namespace {

int slotOf(int32_t x, int32_t y, int32_t z)
{
    for (int slot = 0; slot < 26; ++slot)
        if (kNeighbourOffsets[slot] == VoxelPos{int16_t(x), int16_t(y), int16_t(z)})
            return slot;
    return -1;
}

}  // namespace

VoxelsNear::VoxelsNear(float r) : radius(r)
{
    // The negated tests below also turn away a NaN radius; fits then stays false and usable()
    // sends callers to the octree.
    const float s = voxelSize();
    if (!(radius >= 0) || !(s > 0) || radius / s > float(kMaxReach))
        return;
    // Per axis, an offset d leaves a gap of (|d| - 1/2) s between the centre
    // and the box; the margins keep every offset the exact test may take.
    const float limit = radius * radius * 1.0001f + 1e-3f;
    auto gap = [s](int32_t d) { return std::max(0.0f, (float(std::abs(d)) - 0.5f) * s * 0.9999f); };
    const auto step = [](int32_t d) { return std::clamp(d, -1, 1); };
    // One step to spare: radius 12 with size 4 gives reach 4, whose gap of about 14 the test below
    // drops.
    const int32_t reach = int32_t(std::floor(radius / s + 0.5f)) + 1;
    for (int32_t x = -reach; x <= reach; ++x)
        for (int32_t y = -reach; y <= reach; ++y)
            for (int32_t z = -reach; z <= reach; ++z) {
                if ((x == 0 && y == 0 && z == 0) || gap(x) * gap(x) + gap(y) * gap(y) + gap(z) * gap(z) > limit)
                    continue;
                if (const int slot = slotOf(x, y, z); slot >= 0) {
                    linked.push_back(uint8_t(slot));
                    continue;
                }
                // (2, 1, 0) splits into neighbours (1, 1, 0) and (1, 0, 0); (3, 0, 0) leaves (2,
                // 0, 0), no neighbour, so second is -1.
                const int first = slotOf(step(x), step(y), step(z));
                const int second = slotOf(x - step(x), y - step(y), z - step(z));
                looked.push_back({VoxelPos{int16_t(x), int16_t(y), int16_t(z)}, int8_t(first), int8_t(second)});
            }
    fits = true;
}

}  // namespace nav
