// nav::FlowCell and nav::PathResult: the two records a search space keeps
// for its goal. A flow cell is one voxel's entry of the integrated cost
// field (cost to the goal, flow direction, links to the neighbours the
// integrator joined it with); a path result is one location's entry of the
// sector-level route (the border the route crosses into it and the cost of
// the chain of border waypoints back to the goal).
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "nav/path/Location.h"

namespace nav {

class Border;

struct FlowCell {
    // flags
    static constexpr uint8_t kInWave = 0x01;
    static constexpr uint8_t kInRepairWave = 0x02;
    static constexpr uint8_t kDirectionValid = 0x04;
    static constexpr uint8_t kNoDirection = 0x08;

    ky::Vec3<float> direction{0, 0, 0};  // unit length when kDirectionValid is set
    float cost = std::numeric_limits<float>::infinity();  // integrated cost to the goal
    uint8_t generation = 0;  // repair pass that last wrote the cost
    uint8_t flags = 0;       // the bits above; 0x10 << k: linked to face neighbour k (0..3)
    uint8_t links = 0;       // 1 << (k - 4): linked to face neighbour k (4, 5)

    // "Linked": the integrator joined the two cells; always set on both sides.
    bool linked(int k) const { return k < 4 ? (flags & (0x10 << k)) != 0 : (links & (1 << (k - 4))) != 0; }
    void link(int k)
    {
        if (k < 4)
            flags |= uint8_t(0x10 << k);
        else
            links |= uint8_t(1 << (k - 4));
    }
    bool inWave() const { return flags & kInWave; }
    bool inRepairWave() const { return flags & kInRepairWave; }
    bool directionValid() const { return flags & kDirectionValid; }
};

struct PathResult {
    static constexpr uint8_t kMarked = 0x01;  // the location's sector was marked for integration through it

    Location location{0xFFFFFFFFu, -1};
    ky::Ref<Border> border;         // crossed to enter the location from the goal side; null at the goal
    int32_t costInt = 0;            // cost truncated toward zero
    float cost = 0;                 // along the chain of waypoints, world units
    ky::Vec3<float> waypoint{0, 0, 0};  // the border's centre voxel, or the goal position at the goal
    uint8_t flags = 0;
};

// Unit directions of the 26 neighbour slots (offset / (length + FLT_MIN)).
extern const std::array<ky::Vec3<float>, 26> kNeighbourDirections;

// The 64-bit value locations are keyed by: small island high, sector low.
struct LocationKeyHash {
    size_t operator()(const Location& l) const { return size_t(islandSetKey(l)); }
};

}  // namespace nav
