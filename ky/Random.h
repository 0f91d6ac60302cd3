// ky::Random: the seeded generator of the sim and planet generation.
//
// A 32-bit xorshift (shift triple 13, 17, 5) with a single-precision Gaussian
// draw by the polar method. Every draw is integer arithmetic or IEEE float
// operations in a fixed order, so a seed gives the same sequence on every
// compiler and standard library; never replace a draw with a std::
// distribution, whose output differs between library implementations.
//
// A plain value with no locking: copying it forks the sequence, and each user
// (thread, entity, builder phase) keeps its own.
#pragma once

#include <bit>
#include <cstdint>

#include "ky/Vec.h"

namespace ky {

class Random {
public:
    // Seeds 0 and 2^31 (whose scrambled state would be 0, where xorshift
    // stays at 0 forever) both start from state 1.
    explicit Random(uint32_t seed) : state(seed * 2463534242u) {
        if (state == 0)
            state = 1;
    }

    uint32_t next() {
        uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    // In [0, 1): the low 23 bits of next() as the mantissa of a float in
    // [1, 2), minus 1. Never returns 1. An index is next() % count, an angle
    // uniform() * 6.2831855f, a value in [a, b) a + uniform() * (b - a).
    float uniform() { return std::bit_cast<float>((next() & 0x007FFFFFu) | 0x3F800000u) - 1.0f; }

    // Standard normal (mean 0, variance 1). Draws come in pairs: a call with
    // no spare consumes random steps and keeps the second value for the next
    // call, which consumes none.
    float gaussian();

    // A point uniform over the disc of `radius` about the origin. Two steps,
    // a then b: the angle from a, the distance sqrt(fraction of b) * radius.
    Vec2<float> pointInDisc(float radius);

    uint32_t state;
    uint32_t hasSpare = 0;  // 0 or 1
    float spareV = 0;       // second polar coordinate of the pending pair
    float spareS = 0;       // its squared radius, in (0, 1)
};

}  // namespace ky
