// An ammo spec from raw bytes, as a mod brings it: read as JSON and parsed
// as an inline spec (files it names do not exist here). Refusing is fine;
// crashing is not, and every number the sim reads from it is finite.
#include "specs/AmmoSpec.h"
#include "specs/fuzz/SpecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzSpec<AmmoSpec>(data, size, "/qv/ammo/fuzz.json", [](AmmoSpec& spec) {
        requireFinite({spec.damage, spec.splash_damage, spec.splash_radius, spec.full_damage_splash_radius,
                        spec.lifetime, spec.initial_velocity, spec.max_velocity, spec.accel_rate, spec.turn_rate,
                        spec.ground_target_area_spread, spec.collision_bounds, spec.cruise_height,
                        spec.build_metal_cost, spec.atrophy_rate, spec.atrophy_cool_down,
                        spec.system_velocity_multiplier, spec.gravwell_velocity_multiplier, spec.burn_damage,
                        spec.burn_radius, spec.influence_radius, spec.local_forward.x, spec.local_forward.y,
                        spec.local_forward.z});
        for (const auto& [type, scale] : spec.armor_damage_map)
            if (!std::isfinite(scale))
                __builtin_trap();
    });
}
