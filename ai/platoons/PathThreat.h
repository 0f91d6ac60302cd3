// The threat a platoon's path costs by: at a point, the hostile threat less
// the allied threat of each influence type that endangers one of the group's
// movement types, summed in the order the caller lists them.
//
// Threads: the owning brain's tick.
#pragma once

#include <cstdint>
#include <set>
#include <span>

#include "ai/InfluenceType.h"
#include "ai/strategy/InfluenceMap.h"
#include "ky/Vec.h"
#include "nav/MoveType.h"

// An influence type and the movement types it endangers, one bit each.
struct MoveTypeThreat {
    InfluenceType type;
    uint32_t moveTypes;
};

constexpr uint32_t moveTypeBit(MoveType m) { return uint32_t(1) << uint32_t(m); }

inline float netThreatForMoveTypes(InfluenceMap& map, const std::set<uint8_t>& moveTypes,
                                   const ky::Vec3<float>& point, float radius,
                                   std::span<const MoveTypeThreat> threats)
{
    uint32_t group = 0;
    for (uint8_t m : moveTypes)
        if (m < 32)
            group |= uint32_t(1) << m;
    float a = 0;
    for (const MoveTypeThreat& t : threats)
        if (group & t.moveTypes)
            a += map.getThreatForPosition(point, radius, 0, t.type) - map.getThreatForPosition(point, radius, 2, t.type);
    return a;
}
