// The navigation spec from raw bytes, as a mod brings "/qv/specs/nav.json":
// read as JSON, then parsed over the defaults. Refusing the JSON is fine;
// crashing is not, and the parsed record keeps its invariants: the voxel
// size stays 4, every kept square is its field's square.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ky/Json.h"
#include "nav/NavSpec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ky::Json json;
    try {
        json = ky::Json::parse(ky::StringRange(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    nav::NavSpec spec;
    nav::NavSpec::parse(spec, json);
    auto squared = [](float v, float sq) { return sq == v * v || (v != v && sq != sq); };
    if (spec.voxel_size != 4.0f || nav::voxelSize() != 4.0f || nav::voxelSizeInv() != 0.25f ||
        !squared(spec.goal_near_radius, spec.goal_near_radius_sq) ||
        !squared(spec.goal_collision_radius, spec.goal_collision_radius_sq) ||
        !squared(spec.formation_slot_dist_min, spec.formation_slot_dist_min_sq) ||
        !squared(spec.flock_velocity_radius, spec.flock_velocity_radius_sq) ||
        !squared(spec.flock_cohesion_radius, spec.flock_cohesion_radius_sq) ||
        !squared(spec.flock_separation_radius, spec.flock_separation_radius_sq) ||
        nav::meshSlopeThreshold() != spec.pathable_mesh_vertical_dot_product)
        __builtin_trap();
    return 0;
}
