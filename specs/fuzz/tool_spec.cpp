// A tool spec (a weapon, build arm or the like) from raw bytes, as a mod
// brings it: read as JSON and parsed as an inline spec. Refusing the JSON or
// the spec is fine; crashing is not, and every number the sim reads from
// the spec is finite (a rate of 1e39 is clamped, not an infinity).
#include "specs/ToolSpec.h"
#include "specs/fuzz/SpecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzSpec<ToolSpec>(data, size, "/qv/tools/fuzz.json", [](ToolSpec& spec) {
        requireFinite({spec.max_firing_velocity, spec.min_firing_velocity, spec.firing_standard_deviation,
                        spec.rate_of_fire, spec.reload_rate, spec.max_range, spec.yaw_rate, spec.pitch_rate,
                        spec.yaw_range, spec.pitch_range, spec.firing_arc_yaw, spec.firing_arc_pitch,
                        spec.ammo_capacity, spec.ammo_demand, spec.ammo_per_shot, spec.idle_aim_delay,
                        spec.fire_delay});
        spec.isComplete();
    });
}
