// Droplets: a debugging aid that shows how a search space's flow field
// carries movers to its goal. For the space the navigation debug drawer
// inspects, one droplet is seeded on every pathable voxel connected to the
// goal; each frame the drawer moves them a step along the field over the
// ground. Droplets that reach the goal disappear; those that lose the
// ground, find no flow direction or circle around are logged once and sent
// again from their seed, so the view keeps showing the failing places.
//
// The drawer owns the droplet field of the one space it inspects; nothing
// else reads droplets.
//
// Threads: the simulation thread, between navigation ticks.
#pragma once

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "ky/Vec.h"
#include "nav/path/Location.h"

namespace nav {

class SearchSpace;

struct Droplet {
    static constexpr uint8_t kHighlighted = 0x01;
    static constexpr uint8_t kFinished = 0x02;
    enum State : uint32_t { Moving = 0, NoFlow = 1, NoGround = 2, Looping = 4 };

    int32_t seedId = 0;
    int32_t sequenceId = 0;  // new on every respawn and failure; the drawer draws by it
    ky::Vec3<float> position{};
    ky::Vec3<float> direction{};  // last flow direction projected onto the ground
    ky::Vec3<float> flow{};       // last flow direction of the cell underneath
    ky::Vec3<float> up{};
    Location location{};
    int32_t layerMask = 0;
    int32_t surfaceId = 0;
    uint8_t flags = 0;
    uint32_t state = Moving;
    uint32_t steps = 0;
    ky::Vec3<float> loopPoint{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::infinity()};
};

class DropletField {
public:
    // Seeds the droplets of `space` when it is the drawer's inspected space
    // with droplets on, its goal voxel has a location and it follows no live
    // target; then completes the space, puts every droplet on the ground and
    // releases the space to its world (the drawer's reference keeps it).
    void seed(SearchSpace& space);
    // One step of `seconds`; true while droplets remain.
    bool step(SearchSpace& space, float seconds);
    void clear();
    bool anyUnfinished() const;

    std::vector<Droplet> droplets;  // in seeding order
    std::unordered_map<int32_t, Droplet> seeds;
    int32_t stepRecord = -1;  // the most steps a droplet took to reach the goal

private:
    int32_t nextId = 0;
};

}  // namespace nav
