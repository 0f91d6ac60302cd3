// Fuzz entry point: a Vexa file as a feature's model. The parser checks the
// file's own ranges; what a model's meshes claim (counts, index values and
// widths, group ranges) is checked by the feature geometry reader, which must
// refuse a bad part with a log line and never read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "specs/FeatureSpec.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/resources/VexaMemo.h"
#include "vorl/resources/VexaParser.h"
#include "vorl/resources/VexaResource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ky::Ref<vorl::VexaResource> resource(new vorl::VexaResource());
    try {
        vorl::parseVexa(*resource, data, size, true);
    } catch (const std::runtime_error&) {
        return 0;  // refused by the parser; what it appended is discarded
    }
    vorl::ManifoldGeometry geometry(1u);
    vorl::VexaMemo memo(nullptr, nullptr, nullptr, nullptr, "fuzz.vexa");
    for (const auto& model : resource->models)
        addVexaModelToGeometry(geometry, *model, memo, ky::Mat4(), "fuzz.vexa");
    for (const vorl::ManifoldTriangle& t : geometry.triangles)
        for (int32_t i : t.index)
            if (i < 0 || uint64_t(i) >= geometry.vertices.size())
                __builtin_trap();
    return 0;
}
