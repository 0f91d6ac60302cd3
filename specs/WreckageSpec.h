// WreckageSpec: a unit spec's "wreckage" sub-spec: what the wreck a unit
// leaves collides with, and whether it clears the ground's cost stamp.
#pragma once

#include <cstdint>

namespace ky {
class Json;
}

struct WreckageSpec {
    int32_t collision_types = 0;  // PhysicsType bits
    bool remove_ground_cost_stamp = false;

    // Throws std::runtime_error for anything but an object.
    static void parse(WreckageSpec& spec, const ky::Json& json);
};
