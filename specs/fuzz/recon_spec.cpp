// A unit's recon block (what it sees, what sees it) from raw bytes, as a mod
// brings it. Nothing throws; crashing is not fine, and every radius the
// recon database reads is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ky/Json.h"
#include "specs/ReconSpec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ky::Json json;
    try {
        json = ky::Json::parse(ky::StringRange(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    ReconSpec spec;
    parseReconSpec(spec, json);
    if (!std::isfinite(spec.observable.sphere_radius))
        __builtin_trap();
    for (const ReconObserverItem& item : spec.observer)
        if (!std::isfinite(item.radius) || !std::isfinite(item.height))
            __builtin_trap();
    return 0;
}
