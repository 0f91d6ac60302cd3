// Fuzz entry point: a Vexa file as a brush's model. The parser checks the
// file's own ranges; the brush geometry reader must refuse a mesh part whose
// counts, indices or groups do not hold, offset the indices of every binding
// past the vertices before it, and run the manifold test on what it kept,
// never reading outside a buffer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ky/Ref.h"
#include "planet/specs/BrushSpec.h"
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
        return 0;  // refused by the parser
    }
    vorl::ManifoldGeometry geometry(1u);
    vorl::VexaMemo memo(nullptr, nullptr, nullptr, nullptr, "fuzz.vexa");
    loadBrushGeometry(geometry, *resource, memo, "fuzz.vexa");
    for (const vorl::ManifoldTriangle& t : geometry.triangles)
        for (int k = 0; k < 3; ++k)
            if (t.index[k] < 0 || uint64_t(t.index[k]) >= geometry.vertices.size() || t.neighbour[k] != -1)
                __builtin_trap();
    return 0;
}
