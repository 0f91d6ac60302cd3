// A feature spec (a rock, a tree, a wreck) from raw bytes, as a mod brings
// it: read as JSON and parsed as an inline spec; the model it names does not
// exist here (feature_model covers models). Refusing is fine; crashing is
// not, and every number the sim reads from it is finite.
#include "specs/FeatureSpec.h"
#include "specs/fuzz/SpecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzSpec<FeatureSpec>(data, size, "/qv/features/fuzz.json", [](FeatureSpec& spec) {
        requireFinite({spec.max_health, spec.metal_value, spec.metal_rate, spec.placement_size.x,
                        spec.placement_size.y, spec.placement_size.z});
    });
}
