/*
 * Turns a geometry's vertex and triangle lists into one renderer mesh per run. buildMeshes drives
 * it: collectVertices must come first because it fills remap, addTriangle reads remap to file
 * indices under a material, and flush joins those lists into one index buffer for the factory. The
 * members are scratch space between these steps, while meshes gathers the results across runs.
 */
#include "vorl/geometry/ManifoldMeshData.h"

#include <cstring>
#include <map>

#include "ky/Probe.h"
#include "vorl/render/VertexFormat.h"

namespace vorl {
namespace {

// The byte order has no numeric meaning; the map only needs a consistent strict order in which
// identical bytes compare equal.
struct RawVertexLess {
    bool operator()(const VertexP3N3G3B3C4T4& a, const VertexP3N3G3B3C4T4& b) const {
        return std::memcmp(&a, &b, sizeof a) < 0;
    }
};

}  // namespace

ManifoldMeshData::ManifoldMeshData(MeshFactory* meshFactory) : meshFactory(meshFactory), groups(8) {
    groups.max_load_factor(1.0f);
}

void ManifoldMeshData::reset() {
    groups.clear();
    uniqueVertices.clear();
    remap.clear();
}

void ManifoldMeshData::collectVertices(const ManifoldGeometry& geometry) {
    reset();
    remap.reserve(geometry.vertices.size());
    uniqueVertices.reserve(geometry.vertices.size());
    std::map<VertexP3N3G3B3C4T4, uint32_t, RawVertexLess> seen;
    for (const VertexP3N3G3B3C4T4& v : geometry.vertices) {
        // The size is the index a new vertex is about to get, and try_emplace ignores it for a
        // vertex already seen. Vertices A, B, A leave A, B as unique and 0, 1, 0 in remap.
        auto [at, added] = seen.try_emplace(v, uint32_t(uniqueVertices.size()));
        if (added)
            uniqueVertices.push_back(v);
        remap.push_back(at->second);
    }
}

void ManifoldMeshData::addTriangle(const ManifoldTriangle& triangle) {
    if (!triangle.material)
        return;
    std::vector<uint32_t>& indices = groups[triangle.material];
    for (int32_t i : triangle.index)
        indices.push_back(remap[size_t(i)]);
}

void ManifoldMeshData::flush() {
    if (uniqueVertices.empty()) {
        reset();
        return;
    }
    const int32_t vertexCount = int32_t(uniqueVertices.size());
    ky::Ref<VertexBuffer> vertexBuffer = meshFactory->createVertexBuffer(
        Position3Normal3Tan3Bin3Color4TexCoord4, vertexCount, 0, int32_t(bufferValue));
    vertexBuffer->setData(uniqueVertices.data(), int64_t(uniqueVertices.size()) * int64_t(sizeof(VertexP3N3G3B3C4T4)));

    std::vector<MeshMaterialGroup> parts;
    std::vector<uint32_t> indices;
    for (const auto& [material, groupIndices] : groups) {
        MeshMaterialGroup part;
        part.material = material;
        // Taken before this group's indices are appended, so it marks their start. Groups of 6 and
        // 3 indices give parts starting at 0 and 6, with 2 and 1 triangles.
        part.firstIndex = int32_t(indices.size());
        part.primitiveCount = int32_t(groupIndices.size() / 3);
        part.primitiveType = PrimitiveTriangles;
        parts.push_back(part);
        indices.insert(indices.end(), groupIndices.begin(), groupIndices.end());
    }
    ky::Ref<IndexBuffer> indexBuffer;
    if (uniqueVertices.size() > 65535) {
        indexBuffer = meshFactory->createIndexBuffer(IF_UInt32, int32_t(indices.size()), 0, int32_t(bufferValue));
        indexBuffer->setData(indices.data(), int64_t(indices.size()) * 4);
    } else {
        // With at most 65535 vertices the highest index is 65534, so narrowing loses nothing.
        std::vector<uint16_t> narrow(indices.begin(), indices.end());
        indexBuffer = meshFactory->createIndexBuffer(IF_UInt16, int32_t(indices.size()), 0, int32_t(bufferValue));
        indexBuffer->setData(narrow.data(), int64_t(narrow.size()) * 2);
    }
    meshes.push_back(meshFactory->createMesh(vertexBuffer.get(), indexBuffer.get(), parts.data(), int32_t(parts.size())));
    reset();
}

void ManifoldGeometry::buildMeshes(ManifoldMeshData& out) const {
    static const uint32_t zone = probe::registerZoneName("vorl::ManifoldGeometry::buildMeshes");
    probe::ScopedZone scope(zone);
    out.collectVertices(*this);
    for (const ManifoldTriangle& t : triangles)
        out.addTriangle(t);
    out.flush();
}

}  // namespace vorl
