// Hashing corner positions by value: the edge linking of land pieces and of
// surface chunks number equal positions alike through these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ky/Vec.h"

namespace position_keys {

// A position's value with -0 made +0, so that equal values have equal bits
// (and equal distances to every other point).
inline std::array<uint32_t, 3> positionKey(const ky::Vec3<float>& p)
{
    std::array<uint32_t, 3> key{};
    for (int k = 0; k < 3; ++k) {
        const float v = p[k] == 0.0f ? 0.0f : p[k];
        std::memcpy(&key[size_t(k)], &v, sizeof v);
    }
    return key;
}

inline uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

// An open-addressed table of slots for `count` keys at most.
inline size_t slotCountFor(size_t count)
{
    size_t slots = 16;
    while (slots < 2 * count)
        slots *= 2;
    return slots;
}

}  // namespace position_keys
