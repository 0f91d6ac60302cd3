// A tool spec (a weapon, build arm or the like) from raw bytes, as a mod
// brings it: read as JSON and parsed as an inline spec. Refusing the JSON or
// the spec is fine; crashing is not, and every number the sim reads from
// the spec is finite (a rate of 1e39 is clamped, not an infinity).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ky::ThreadSafeTaskQueue pool;
    static ky::Ref<vorl::Filesystem> disk(vorl::createNativeFilesystem(false));
    ky::Json json;
    try {
        json = ky::Json::parse(ky::StringRange(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    vorl::SpecLib lib(disk, nullptr, nullptr, nullptr, nullptr, pool, nullptr);
    ToolSpec* spec = specFromJson<ToolSpec>(lib, "/qv/tools/fuzz.json", json, nullptr);
    if (!spec)
        return 0;
    for (float v : {spec->max_firing_velocity, spec->min_firing_velocity, spec->firing_standard_deviation,
                    spec->rate_of_fire, spec->reload_rate, spec->max_range, spec->yaw_rate, spec->pitch_rate,
                    spec->yaw_range, spec->pitch_range, spec->firing_arc_yaw, spec->firing_arc_pitch,
                    spec->ammo_capacity, spec->ammo_demand, spec->ammo_per_shot, spec->idle_aim_delay,
                    spec->fire_delay})
        if (!std::isfinite(v))
            __builtin_trap();
    spec->isComplete();
    return 0;
}
