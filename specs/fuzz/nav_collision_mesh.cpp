// A unit's model from raw bytes, as a mod brings it: parsed as a Vexa file,
// then every model's navigation triangles extracted and made into a
// collision mesh. Refusing is fine; crashing, reading past a buffer or
// handing out an index beyond the positions is not.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ky/Ref.h"
#include "physics/collision/CollisionMesh.h"
#include "specs/NavCollisionMesh.h"
#include "vorl/resources/VexaParser.h"
#include "vorl/resources/VexaResource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    try {
        vorl::parseVexa(*r, data, size, true);
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const auto& model : r->models) {
        NavCollisionMeshData mesh;
        try {
            mesh = extractNavCollisionMesh(*model);
        } catch (const std::runtime_error&) {
            continue;
        }
        for (uint32_t i : mesh.indices)
            if (i >= mesh.positions.size())
                __builtin_trap();
        CollisionMesh::create(mesh.positions, mesh.indices, 1);
    }
    return 0;
}
