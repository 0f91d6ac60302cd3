// vorl::MeshBuilder and vorl::PositionMeshBuilder: collect triangles and line
// segments vertex by vertex, share vertices whose bytes are equal, and turn
// what they collected into renderer meshes through a vorl::MeshFactory. They
// serve geometry made at run time: canvases, overlay boxes, light volumes,
// navigation debug drawing.
//
// Indices are 16-bit: a mesh never holds more than 65536 indices, and a
// primitive that would pass that first flushes what is pending into a mesh of
// its own, so a builder takes any amount of geometry. In multi-group mode a
// change of material or primitive kind opens a new group in the same mesh; in
// one-group mode it ends the mesh. After a flush the next mesh starts with
// the last material.
//
//   vorl::MeshBuilder b(factory, /*multiGroup=*/false, /*usage=*/0, /*category=*/0);
//   b.setMaterial(material);  // before the first primitive
//   b.addLine(v0, v1);
//   b.flush();
//   for (const ky::Ref<vorl::Mesh>& m : b.getMeshes()) ...
//
// Without a mesh factory (a renderer that has none yet), or when the factory
// gives no buffer, flush drops the pending geometry and makes no mesh.
//
// Threads: one at a time; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ky/Color.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/Material.h"

namespace vorl {

// Vertex format Position3Color4bTexCoord2: position at byte 0, colour bytes
// (red, green, blue, alpha) at 12, texture coordinate at 16.
struct MeshBuilderVertex {
    ky::Vec3<float> position;
    ky::Color4b color;
    ky::Vec2<float> texCoord;
};
static_assert(sizeof(MeshBuilderVertex) == 24);
static_assert(offsetof(MeshBuilderVertex, color) == 12 && offsetof(MeshBuilderVertex, texCoord) == 16);

namespace detail {

// The index of each pending vertex by its bytes: open addressing over the
// vertex list, so a lookup costs one hash and, mostly, one byte compare, and
// nothing is allocated per vertex (an ordered map of the bytes costs about
// ten times as much on a navigation-debug load). Equal bytes are the rule:
// 0.0 and -0.0, or colours one byte apart, are two vertices. The hash mixes
// the bytes only, never addresses, so runs are reproducible.
template <class V>
class VertexLookup {
public:
    // The index `v` has in `vertices`, appending it when it is new.
    int32_t findOrAdd(const V& v, std::vector<V>& vertices);
    // Forgets every vertex; keeps the table's room for the next mesh.
    void clear();

private:
    void grow(const std::vector<V>& vertices);
    static uint64_t hash(const V& v);

    std::vector<int32_t> slots;  // vertex index + 1; 0 is empty. A power of two, at most half full.
    size_t used = 0;
};

template <class V, int32_t Format>
class MeshBuilderBase {
public:
    using Vertex = V;
    static constexpr size_t kMaxIndices = 65536;

    // `usage` and `category` pass unchanged to the factory's buffer creation.
    // The factory is borrowed and may be null.
    MeshBuilderBase(MeshFactory* meshFactory, bool multiGroup, int32_t usage, int32_t category)
        : meshFactory(meshFactory), multiGroup(multiGroup), usage(usage), category(category)
    {
    }
    MeshBuilderBase(const MeshBuilderBase&) = delete;
    MeshBuilderBase& operator=(const MeshBuilderBase&) = delete;

    // Freezes the material and makes it the current group's. Must come
    // before the first primitive after construction or clear.
    void setMaterial(Material material);
    // A vorl::PrimitiveKind.
    void setPrimitiveType(int32_t kind);
    // The vertex's index in the pending mesh. The next primitive flushes
    // first when the pending vertices leave no room for its own.
    int32_t addVertex(const V& v);
    void addTriangle(const V& a, const V& b, const V& c);
    void addLine(const V& a, const V& b);
    // The pending geometry becomes one mesh; nothing when no group has a
    // primitive yet.
    void flush();
    // Drops the pending geometry, the groups and the built meshes.
    void clear();

    const std::vector<ky::Ref<Mesh>>& getMeshes() const { return meshes; }
    // The pending mesh.
    const std::vector<V>& pendingVertices() const { return vertices; }
    const std::vector<uint16_t>& pendingIndices() const { return indices; }
    const std::vector<MeshMaterialGroup>& pendingGroups() const { return groups; }

protected:
    void reserveIndices(size_t count);
    MeshMaterialGroup& currentGroup();

    MeshFactory* meshFactory;  // borrowed, may be null
    bool multiGroup;
    std::vector<V> vertices;
    VertexLookup<V> vertexLookup;
    std::vector<uint16_t> indices;
    std::vector<MeshMaterialGroup> groups;  // the last is the current one
    std::vector<ky::Ref<Mesh>> meshes;      // built so far, in order
    int32_t usage;
    int32_t category;
};

extern template class MeshBuilderBase<MeshBuilderVertex, Position3Color4bTexCoord2>;
extern template class MeshBuilderBase<ky::Vec3<float>, Position3>;

}  // namespace detail

class MeshBuilder : public detail::MeshBuilderBase<MeshBuilderVertex, Position3Color4bTexCoord2> {
public:
    using MeshBuilderBase::MeshBuilderBase;
    // The triangles (a, b, c) and (c, d, a); each applies its own index test,
    // so the two may land in two meshes.
    void addQuad(const Vertex& a, const Vertex& b, const Vertex& c, const Vertex& d);
};

// Vertex format Position3: positions only.
class PositionMeshBuilder : public detail::MeshBuilderBase<ky::Vec3<float>, Position3> {
public:
    using MeshBuilderBase::MeshBuilderBase;
};

}  // namespace vorl
