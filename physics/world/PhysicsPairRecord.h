// PhysicsPairRecord: two bodies of one candidate pair as the narrow phase
// tests them, handed to the world's pair callback.
#pragma once

#include <cmath>

#include "ky/Vec.h"

class DynamicObj;

struct PhysicsPairRecord {
    DynamicObj* a = nullptr;
    DynamicObj* b = nullptr;
    ky::Vec3<float> delta{};  // a's position minus b's
    float distSq = 0;         // squared length of delta
    float radiusSum = 0;
    float dist = 0;             // 0 until computeDistance
    ky::Vec3<float> normal{};  // delta / dist, filled with dist

    // Does nothing once dist is non-zero.
    void computeDistance()
    {
        if (dist != 0)
            return;
        dist = std::sqrt(distSq);
        normal = delta / dist;
    }
};
