// A unit spec from raw bytes, as a mod brings it: read as JSON, then parsed
// with every sub-spec, event response and camera shake written inline (files
// it names do not exist here). Refusing the JSON or the spec is fine;
// crashing is not, and a parsed spec keeps its invariants.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "specs/SpecCallbacks.h"
#include "specs/UnitSpec.h"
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
    // A library per input: the anonymous sub-specs it keeps die with it.
    vorl::SpecLib lib(disk, nullptr, nullptr, nullptr, nullptr, pool, nullptr);
    UnitSpec* spec = specFromJson<UnitSpec>(lib, "/qv/units/fuzz.json", json, nullptr);
    if (!spec)
        return 0;
    if (spec->display_group < 0 || spec->display_group > 999 || spec->display_index < 0 ||
        spec->display_index > 999 || spec->passive_health_regen > 0)
        __builtin_trap();
    // Entries whose tool failed to load keep the default entry.
    for (const UnitToolEntry& t : spec->tools)
        if (t.toolSpec && (t.projectiles_per_fire < 0 || size_t(t.projectiles_per_fire) > t.muzzle_bone.size() ||
                           t.record_index < -1 || t.record_index > 3))
            __builtin_trap();
    spec->isComplete();
    return 0;
}
