// A feature spec (a rock, a tree, a wreck) from raw bytes, as a mod brings
// it: read as JSON and parsed as an inline spec; the model it names does not
// exist here (feature_model covers models). Refusing is fine; crashing is
// not, and every number the sim reads from it is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"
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
    FeatureSpec* spec = specFromJson<FeatureSpec>(lib, "/qv/features/fuzz.json", json, nullptr);
    if (!spec)
        return 0;
    for (float v : {spec->max_health, spec->metal_value, spec->metal_rate, spec->placement_size.x,
                    spec->placement_size.y, spec->placement_size.z})
        if (!std::isfinite(v))
            __builtin_trap();
    return 0;
}
