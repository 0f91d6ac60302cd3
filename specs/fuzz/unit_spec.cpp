// A unit spec from raw bytes, as a mod brings it: read as JSON, then parsed
// with every sub-spec, event response and camera shake written inline (files
// it names do not exist here). Refusing the JSON or the spec is fine;
// crashing is not, and a parsed spec keeps its invariants.
#include "specs/UnitSpec.h"
#include "specs/fuzz/SpecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzSpec<UnitSpec>(data, size, "/qv/units/fuzz.json", [](UnitSpec& spec) {
        if (spec.display_group < 0 || spec.display_group > 999 || spec.display_index < 0 ||
            spec.display_index > 999 || spec.passive_health_regen > 0)
            __builtin_trap();
        // Entries whose tool failed to load keep the default entry.
        for (const UnitToolEntry& t : spec.tools)
            if (t.toolSpec && (t.projectiles_per_fire < 0 || size_t(t.projectiles_per_fire) > t.muzzle_bone.size() ||
                               t.record_index < -1 || t.record_index > 3))
                __builtin_trap();
        spec.isComplete();
    });
}
