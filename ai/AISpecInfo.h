// AISpecInfo: the AI's evaluation of one unit spec: how much the unit
// counts in each influence category and over what radius. The brain caches
// one per spec (AIBrain::getSpecInfo); influence maps weigh units by it.
#pragma once

#include <array>

#include "ai/InfluenceType.h"

struct AISpecInfo {
    std::array<float, kInfluenceTypeCount> values{};  // indexed by InfluenceType
    float influenceRadius = 1.0f;                      // world units, >= 1

    float value(InfluenceType type) const { return values[static_cast<uint32_t>(type)]; }
    float& value(InfluenceType type) { return values[static_cast<uint32_t>(type)]; }
};
