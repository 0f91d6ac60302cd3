// ShieldSpec: a unit spec's "shield" sub-spec, the dome a unit raises.
#pragma once

namespace ky {
class Json;
}

struct ShieldSpec {
    static constexpr float kMaxRadius = 200.0f;  // world units

    float radius = 0;         // world units, at most kMaxRadius
    float energy_demand = 0;  // per second
    float max_health = 0;

    // Throws std::runtime_error for anything but an object. A radius above
    // kMaxRadius, or one that does not compare (NaN), becomes kMaxRadius.
    static void parse(ShieldSpec& spec, const ky::Json& json);
};
