// vorl::MeshFactory and what it makes: vertex buffers in one of the fixed
// vertex formats (vorl/render/VertexFormat.h), index buffers, and meshes that
// join one of each with a list of material groups.
//
// A vorl::MeshMaterialGroup is one contiguous run of indices drawn with one
// material; its count is a number of primitives, not of indices: the draw
// covers count, 2 × count or 3 × count indices for points, lines and
// triangles.
//
// Threads: any thread may create; filling one buffer belongs to one thread at
// a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/AABB.h"
#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/resources/Material.h"

namespace vorl {

enum PrimitiveKind : int32_t { PrimitivePoints = 0, PrimitiveLines = 1, PrimitiveTriangles = 2 };

class VertexBuffer : public ky::Counted {
public:
    // Replaces the contents from the start.
    virtual void setData(const void* data, int64_t byteCount) = 0;
    // A write pointer to the whole buffer, or null where the buffer cannot be
    // mapped (callers must then not write).
    virtual void* map() = 0;
    virtual void* mapRange(int64_t offset, int64_t length) = 0;
    virtual void unmap() = 0;
    virtual bool isMapped() = 0;
    virtual void updateRange(int64_t offset, int64_t length, const void* data) = 0;

protected:
    ~VertexBuffer() override = default;
};

// A vertex buffer whose storage is a rasterizer buffer made elsewhere (a
// texture buffer's, say).
class WrappedVertexBuffer : public ky::Counted {
public:
    virtual void setBuffer(VertexBuffer* buffer) = 0;

protected:
    ~WrappedVertexBuffer() override = default;
};

class IndexBuffer : public ky::Counted {
public:
    virtual void setData(const void* data, int64_t byteCount) = 0;

protected:
    ~IndexBuffer() override = default;
};

struct MeshMaterialGroup {
    std::string name;
    Material material;
    int32_t firstIndex = 0;
    int32_t primitiveCount = 0;  // primitives, not indices
    int32_t primitiveType = PrimitiveTriangles;
};

struct BoundingSphere {
    ky::Vec3<float> centre;
    float radius = -1;  // -1: no positions seen
};

class Mesh : public ky::Counted {
public:
    virtual ky::Ref<VertexBuffer> vertexBuffer() = 0;
    virtual ky::Ref<IndexBuffer> indexBuffer() = 0;
    virtual const std::vector<MeshMaterialGroup>* materialGroups() = 0;
    virtual const ky::AABB* boundingBox() = 0;
    virtual const BoundingSphere* boundingSphere() = 0;

protected:
    ~Mesh() override = default;
};

class MeshFactory {
public:
    virtual ~MeshFactory() = default;
    // `format` is a vorl::VertexFormat; the buffer holds count × stride bytes.
    // Usage (0 static, 1 dynamic, 2 stream) and memory category pass through
    // to the rasterizer.
    virtual ky::Ref<VertexBuffer> createVertexBuffer(int32_t format, int32_t vertexCount, int32_t usage,
                                                     int32_t memoryCategory) = 0;
    virtual ky::Ref<WrappedVertexBuffer> createWrappedVertexBuffer(int32_t format) = 0;
    // `format` is a vorl::IndexFormat.
    virtual ky::Ref<IndexBuffer> createIndexBuffer(int32_t format, int32_t indexCount, int32_t usage,
                                                   int32_t memoryCategory) = 0;
    // Keeps both buffers and a copy of the groups; `groups` may be null when
    // `groupCount` is 0.
    virtual ky::Ref<Mesh> createMesh(VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer,
                                     const MeshMaterialGroup* groups, int32_t groupCount) = 0;
};

}  // namespace vorl
