// vorl::ManifoldMeshData: turns a vorl::ManifoldGeometry into renderer meshes,
// one mesh per flush with one part per material.
//
// Vertices are deduplicated by their raw 68 bytes (no tolerance: -0.0 and 0.0
// stay apart); triangles without a material are left out of the index lists,
// though their vertices still go into the vertex buffer. Index buffers are
// 16-bit while the unique vertex count allows it (at most 65535), else 32-bit.
// The order of the parts follows the material map; parts and index ranges
// always agree.
//
// Threads: one at a time (the planet builder's); the factory must allow
// creation from that thread.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ky/Ref.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/render/Mesh.h"
#include "vorl/resources/Material.h"

namespace vorl {

class ManifoldMeshData {
public:
    struct MaterialHash {
        size_t operator()(const Material& m) const { return size_t(m.get()->hash()); }
    };
    // The same data, or equal data when not both are interned (two distinct
    // interned materials never are equal).
    struct MaterialSame {
        bool operator()(const Material& a, const Material& b) const {
            if (a.get() == b.get())
                return true;
            if (a.isFrozen() && b.isFrozen())
                return false;
            return a.get()->equals(*b.get());
        }
    };

    explicit ManifoldMeshData(MeshFactory* meshFactory);

    // Empties groups, unique vertices and remap; the meshes made so far stay.
    void reset();
    // Resets, then fills unique vertices and remap from the geometry's vertices.
    void collectVertices(const ManifoldGeometry& geometry);
    // Appends the triangle's remapped indices to its material's group; a
    // triangle without a material is left out.
    void addTriangle(const ManifoldTriangle& triangle);
    // Makes one mesh of the unique vertices and the groups, appends it to
    // meshes and resets. Only resets when there are no vertices.
    void flush();

    MeshFactory* meshFactory;
    std::unordered_map<Material, std::vector<uint32_t>, MaterialHash, MaterialSame> groups;
    std::vector<VertexP3N3G3B3C4T4> uniqueVertices;
    std::vector<uint32_t> remap;  // geometry vertex -> unique vertex
    std::vector<ky::Ref<Mesh>> meshes;
    uint32_t bufferValue = 16;  // passed unchanged to every buffer creation
};

}  // namespace vorl
