/*
 * Gathers primitives into pending vertex, index and group lists, which flush copies into buffers
 * from the factory to make one mesh. A primitive first has reserveIndices make room, then
 * setPrimitiveType choose its group, then addVertex find or append its corners, and last raises
 * the group's count. vertexLookup mirrors the vertex list, so the two are cleared together.
 */
#include "vorl/canvas/MeshBuilder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ky/Fatal.h"

namespace vorl::detail {

template <class V>
uint64_t VertexLookup<V>::hash(const V& v)
{
    // Rounded up to whole words and zero-filled, so a 12-byte position hashes as two words whose
    // last four bytes are zero.
    uint64_t words[(sizeof(V) + 7) / 8] = {};
    std::memcpy(words, &v, sizeof(V));
    uint64_t h = 0x243F6A8885A308D3ull;
    for (uint64_t w : words) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        // Multiplying carries differences upwards; the shift brings them back to the low bits,
        // which are the ones the slot mask keeps.
        h ^= h >> 29;
    }
    return h;
}

template <class V>
void VertexLookup<V>::grow(const std::vector<V>& vertices)
{
    // Starting at 64 and doubling keeps the size a power of two, as the mask needs. Positions
    // depend on the mask, so the vertices are all entered again from the list.
    slots.assign(std::max<size_t>(64, slots.size() * 2), 0);
    const size_t mask = slots.size() - 1;
    for (size_t i = 0; i < vertices.size(); ++i) {
        size_t s = hash(vertices[i]) & mask;
        while (slots[s] != 0)
            s = (s + 1) & mask;
        slots[s] = int32_t(i + 1);
    }
}

template <class V>
int32_t VertexLookup<V>::findOrAdd(const V& v, std::vector<V>& vertices)
{
    // Keeps at least half the slots empty, so the probing below always meets a free one. With 64
    // slots and 32 used, 2 * 33 exceeds 64 and the table grows to 128; a table without slots grows
    // here too.
    if (2 * (used + 1) > slots.size())
        grow(vertices);
    const size_t mask = slots.size() - 1;
    for (size_t s = hash(v) & mask;; s = (s + 1) & mask) {
        const int32_t slot = slots[s];
        if (slot == 0) {
            slots[s] = int32_t(vertices.size() + 1);
            ++used;
            vertices.push_back(v);
            return int32_t(vertices.size() - 1);
        }
        if (std::memcmp(&vertices[size_t(slot - 1)], &v, sizeof(V)) == 0)
            return slot - 1;
    }
}

template <class V>
void VertexLookup<V>::clear()
{
    if (used != 0)
        std::fill(slots.begin(), slots.end(), 0);
    used = 0;
}

template <class V, int32_t Format>
MeshMaterialGroup& MeshBuilderBase<V, Format>::currentGroup()
{
    // A primitive before any material is the caller's bug.
    KY_CHECK(!groups.empty());
    return groups.back();
}

template <class V, int32_t Format>
void MeshBuilderBase<V, Format>::setMaterial(Material material)
{
    material.freeze();
    if (groups.empty()) {
        groups.push_back({"", std::move(material), 0, 0, PrimitiveTriangles});
        return;
    }
    MeshMaterialGroup& group = groups.back();
    // A group without primitives is relabelled instead of being left behind empty.
    if (group.primitiveCount == 0 || group.material == material) {
        group.material = std::move(material);
    } else if (multiGroup) {
        groups.push_back({"", std::move(material), int32_t(indices.size()), 0, group.primitiveType});
    } else {
        flush();
        // The flush rebuilt the group list with the old material in it, so the reference taken
        // above is no longer valid and the last group is fetched again.
        groups.back().material = std::move(material);
    }
}

template <class V, int32_t Format>
void MeshBuilderBase<V, Format>::setPrimitiveType(int32_t kind)
{
    MeshMaterialGroup& group = currentGroup();
    if (group.primitiveType == kind)
        return;
    if (group.primitiveCount != 0) {
        if (multiGroup) {
            // The new group begins at the current end of the indices, where the next primitive
            // will write.
            groups.push_back({"", group.material, int32_t(indices.size()), 0, kind});
            return;
        }
        flush();
    }
    groups.back().primitiveType = kind;
}

template <class V, int32_t Format>
int32_t MeshBuilderBase<V, Format>::addVertex(const V& v)
{
    return vertexLookup.findOrAdd(v, vertices);
}

// Room for `count` more indices, and for as many new vertices: vertices added
// by hand (addVertex) may outnumber the indices, and an index past 65535
// would not fit 16 bits.
template <class V, int32_t Format>
void MeshBuilderBase<V, Format>::reserveIndices(size_t count)
{
    // With 65535 indices pending, a triangle would reach 65538, so the mesh is ended first.
    if (indices.size() + count > kMaxIndices || vertices.size() + count > kMaxIndices) {
        flush();
        // With no primitive pending, flush keeps the hand-added vertices; no
        // primitive can use them, so they go.
        if (vertices.size() + count > kMaxIndices) {
            vertices.clear();
            vertexLookup.clear();
        }
    }
}

template <class V, int32_t Format>
void MeshBuilderBase<V, Format>::addTriangle(const V& a, const V& b, const V& c)
{
    reserveIndices(3);
    setPrimitiveType(PrimitiveTriangles);
    indices.push_back(uint16_t(addVertex(a)));
    indices.push_back(uint16_t(addVertex(b)));
    indices.push_back(uint16_t(addVertex(c)));
    groups.back().primitiveCount += 1;
}

template <class V, int32_t Format>
void MeshBuilderBase<V, Format>::addLine(const V& a, const V& b)
{
    // Room is made before the kind is set: a flush leaves a group of triangles, which would undo
    // an earlier switch to lines.
    reserveIndices(2);
    setPrimitiveType(PrimitiveLines);
    indices.push_back(uint16_t(addVertex(a)));
    indices.push_back(uint16_t(addVertex(b)));
    groups.back().primitiveCount += 1;
}

template <class V, int32_t Format>
void MeshBuilderBase<V, Format>::flush()
{
    // A further group opens only once the one before it has a primitive, so two or more groups
    // mean there is something to build.
    if (groups.empty() || (groups.size() == 1 && groups[0].primitiveCount == 0))
        return;
    // Copied out before the groups are cleared, to seed the next mesh's first group.
    Material kept = groups.back().material;
    if (meshFactory) {
        ky::Ref<VertexBuffer> vb =
            meshFactory->createVertexBuffer(Format, int32_t(vertices.size()), usage, category);
        ky::Ref<IndexBuffer> ib = meshFactory->createIndexBuffer(IF_UInt16, int32_t(indices.size()), usage, category);
        if (vb && ib) {
            vb->setData(vertices.data(), int64_t(vertices.size() * sizeof(V)));
            ib->setData(indices.data(), int64_t(indices.size() * sizeof(uint16_t)));
            if (ky::Ref<Mesh> mesh = meshFactory->createMesh(vb.get(), ib.get(), groups.data(), int32_t(groups.size())))
                meshes.push_back(std::move(mesh));
        }
    }
    vertices.clear();
    vertexLookup.clear();
    indices.clear();
    groups.clear();
    groups.push_back({"", std::move(kept), 0, 0, PrimitiveTriangles});
}

template <class V, int32_t Format>
void MeshBuilderBase<V, Format>::clear()
{
    vertices.clear();
    vertexLookup.clear();
    indices.clear();
    groups.clear();
    meshes.clear();
}

// The template bodies are visible only here, so a builder for another vertex type needs its own
// instantiation lines.
template class VertexLookup<MeshBuilderVertex>;
template class VertexLookup<ky::Vec3<float>>;
template class MeshBuilderBase<MeshBuilderVertex, Position3Color4bTexCoord2>;
template class MeshBuilderBase<ky::Vec3<float>, Position3>;

}  // namespace vorl::detail

namespace vorl {

void MeshBuilder::addQuad(const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d)
{
    // Counts the four corners, not the six indices: at 65532 pending indices this passes, the
    // first triangle fills up to 65535, and the second begins a new mesh.
    reserveIndices(4);
    addTriangle(a, b, c);
    addTriangle(c, d, a);
}

}  // namespace vorl
