// vorl::RasMeshFactory and the meshes it makes: vertex buffers in one of the
// fixed vertex formats, index buffers and meshes, on the rasterizer's own
// buffers. Each vertex buffer keeps the bounds and bone count of the data last
// given to setData (culling and skinning read them) and its format's
// attribute list, which the rasterizer's vertex layouts bind by semantic.
// Vertex and index buffers count the writes made through them (setData, a
// map, a range update): a pass that keeps what it drew from unchanged
// buffers (a shadow map) compares the counts.
//
// Threads: any thread may create; a format's attribute list is built once,
// under the factory's lock; filling one buffer belongs to one thread at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ky/AABB.h"
#include "ky/Ref.h"
#include "render/ras/HalObjects.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/VertexFormat.h"

namespace vorl {

namespace ras {
class Rasterizer;
}

// The attribute descriptions of a format's row, in the fixed order position,
// weights, bones, normal, tangent, binormal, colour, float colours,
// texture coordinates; `location` holds each one's byte offset.
std::vector<ras::ShaderAttribute> buildVertexAttributes(const VertexFormatInfo& row);

class RasMeshVertexBuffer : public VertexBuffer {
public:
    RasMeshVertexBuffer(int32_t format, const std::vector<ras::ShaderAttribute>& attributes, int32_t vertexCount,
                        ky::Ref<VertexBuffer> buffer);
    // Recomputes the bounds and bone count, then passes the bytes on.
    void setData(const void* data, int64_t byteCount) override;
    void* map() override
    {
        ++writes;
        return buffer ? buffer->map() : nullptr;
    }
    void* mapRange(int64_t offset, int64_t length) override
    {
        ++writes;
        return buffer ? buffer->mapRange(offset, length) : nullptr;
    }
    // Counted too: what was written while mapped shows from here.
    void unmap() override
    {
        ++writes;
        if (buffer)
            buffer->unmap();
    }
    bool isMapped() override { return buffer && buffer->isMapped(); }
    void updateRange(int64_t offset, int64_t length, const void* data) override
    {
        ++writes;
        if (buffer)
            buffer->updateRange(offset, length, data);
    }
    uint64_t writeCount() const { return writes.load(std::memory_order_relaxed); }

    const VertexFormatInfo* formatRow() const { return row; }
    int32_t format() const { return formatIndex; }
    int32_t vertexCount() const { return vertices; }
    const std::vector<ras::ShaderAttribute>& attributes() const { return attributeList; }
    VertexBuffer* rasterizerBuffer() const { return buffer.get(); }
    const ky::AABB& bounds() const { return box; }
    const BoundingSphere& sphere() const { return ball; }
    int32_t boneCount() const { return bones; }

private:
    const VertexFormatInfo* row;
    std::vector<ras::ShaderAttribute> attributeList;
    int32_t vertices;
    ky::Ref<VertexBuffer> buffer;
    ky::AABB box = ky::AABB::empty();
    BoundingSphere ball;
    int32_t formatIndex;
    int32_t bones = 0;
    std::atomic<uint64_t> writes{0};
};

class RasMeshWrappedVertexBuffer : public WrappedVertexBuffer {
public:
    RasMeshWrappedVertexBuffer(int32_t format, const std::vector<ras::ShaderAttribute>& attributes);
    void setBuffer(VertexBuffer* buffer) override;
    const VertexFormatInfo* formatRow() const { return row; }
    int32_t format() const { return formatIndex; }
    const std::vector<ras::ShaderAttribute>& attributes() const { return attributeList; }
    VertexBuffer* rasterizerBuffer() const { return buffer.get(); }

private:
    const VertexFormatInfo* row;
    std::vector<ras::ShaderAttribute> attributeList;
    ky::Ref<VertexBuffer> buffer;
    int32_t formatIndex;
};

class RasMeshIndexBuffer : public IndexBuffer {
public:
    RasMeshIndexBuffer(int32_t format, int32_t indexCount, ky::Ref<IndexBuffer> buffer)
        : indexFormat(format), indices(indexCount), buffer(std::move(buffer))
    {
    }
    void setData(const void* data, int64_t byteCount) override
    {
        ++writes;
        if (buffer)
            buffer->setData(data, byteCount);
    }
    IndexBuffer* rasterizerBuffer() const { return buffer.get(); }
    int32_t format() const { return indexFormat; }
    int32_t indexCount() const { return indices; }
    uint64_t writeCount() const { return writes.load(std::memory_order_relaxed); }

private:
    int32_t indexFormat;
    int32_t indices;
    ky::Ref<IndexBuffer> buffer;
    std::atomic<uint64_t> writes{0};
};

class RasMesh : public Mesh {
public:
    RasMesh(ky::Ref<RasMeshVertexBuffer> vertices, ky::Ref<IndexBuffer> indices,
            std::vector<MeshMaterialGroup> groups)
        : vertices(std::move(vertices)), indices(std::move(indices)), groups(std::move(groups))
    {
    }
    ky::Ref<VertexBuffer> vertexBuffer() override { return vertices.get(); }
    ky::Ref<IndexBuffer> indexBuffer() override { return indices; }
    const std::vector<MeshMaterialGroup>* materialGroups() override { return &groups; }
    const ky::AABB* boundingBox() override { return vertices ? &vertices->bounds() : nullptr; }
    const BoundingSphere* boundingSphere() override { return vertices ? &vertices->sphere() : nullptr; }

private:
    ky::Ref<RasMeshVertexBuffer> vertices;
    ky::Ref<IndexBuffer> indices;
    std::vector<MeshMaterialGroup> groups;
};

class RasMeshFactory : public MeshFactory {
public:
    explicit RasMeshFactory(ras::Rasterizer& rasterizer) : rasterizer(&rasterizer) {}

    // A format outside 0 to 14 is fatal ("Invalid vertex format").
    ky::Ref<VertexBuffer> createVertexBuffer(int32_t format, int32_t vertexCount, int32_t usage,
                                             int32_t memoryCategory) override;
    ky::Ref<WrappedVertexBuffer> createWrappedVertexBuffer(int32_t format) override;
    ky::Ref<IndexBuffer> createIndexBuffer(int32_t format, int32_t indexCount, int32_t usage,
                                           int32_t memoryCategory) override;
    // Groups with an unknown primitive type or a range outside the index
    // buffer are dropped (logged); the rest keep frozen materials.
    ky::Ref<Mesh> createMesh(VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer, const MeshMaterialGroup* groups,
                             int32_t groupCount) override;

    // The format's attribute list, built on first use.
    const std::vector<ras::ShaderAttribute>& attributes(int32_t format);
    // How many lists were built (each once).
    int32_t builtLists() const { return built.load(); }

private:
    ras::Rasterizer* rasterizer;
    std::mutex lock;
    std::array<std::vector<ras::ShaderAttribute>, 15> lists;
    std::array<std::atomic<bool>, 15> ready{};
    std::atomic<int32_t> built{0};
};

}  // namespace vorl
