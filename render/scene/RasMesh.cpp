/*
 * Turns vertex format rows into attribute lists and wraps the rasterizer's vertex and index
 * buffers in objects that remember facts about their contents. A vertex buffer starts out
 * unmeasured; setData reads the bytes on the CPU and then hands them to the rasterizer's buffer,
 * if there is one. createMesh joins such buffers with material groups once the index range of each
 * group has been checked. Threads share the table of attribute lists, which is filled lazily and
 * then read without the lock.
 */
#include "render/scene/RasMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "render/ras/Rasterizer.h"

namespace vorl {

// A negative offset means the format lacks that attribute, which is then left out. A row with
// position at 0, normal at 12 and the rest negative gives two entries, with locations 0 and 12.
std::vector<ras::ShaderAttribute> buildVertexAttributes(const VertexFormatInfo& row)
{
    std::vector<ras::ShaderAttribute> out;
    auto add = [&](int32_t offset, const std::string& name, int32_t semantic, int32_t index, int32_t type,
                   int32_t count) {
        if (offset < 0)
            return;
        ras::ShaderAttribute a;
        a.name = name;
        a.semantic = semantic;
        a.semanticIndex = index;
        a.componentType = type;
        a.componentCount = count;
        a.location = offset;
        out.push_back(std::move(a));
    };
    add(row.position, "a_Position", ras::SemanticPosition, 0, ras::ComponentFloat, 3);
    add(row.weights, "a_Weights", ras::SemanticWeights, 0, ras::ComponentUInt8Norm, 4);
    add(row.bones, "a_Bones", ras::SemanticBones, 0, ras::ComponentUInt8, 4);
    add(row.normal, "a_Normal", ras::SemanticNormal, 0, ras::ComponentFloat, 3);
    add(row.tangent, "a_Tangent", ras::SemanticTangent, 0, ras::ComponentFloat, 3);
    add(row.binormal, "a_Binormal", ras::SemanticBinormal, 0, ras::ComponentFloat, 3);
    add(row.color, "a_Color", ras::SemanticColor, 0, ras::ComponentUInt8Norm, 1);
    for (int32_t i = 0; i < 2; ++i)
        add(row.floatColor[i], i == 0 ? "a_FColor" : "a_FColor1", ras::SemanticFloatColor, i, ras::ComponentFloat, 4);
    for (int32_t i = 0; i < 8; ++i)
        add(row.texCoord[i], i == 0 ? std::string("a_TexCoord") : "a_TexCoord" + std::to_string(i),
            ras::SemanticTexCoord, i, ras::ComponentFloat, 2);
    return out;
}

RasMeshVertexBuffer::RasMeshVertexBuffer(int32_t format, const std::vector<ras::ShaderAttribute>& attributes,
                                         int32_t vertexCount, ky::Ref<VertexBuffer> buffer)
    : row(vertexFormatInfo(format)), attributeList(attributes), vertices(vertexCount), buffer(std::move(buffer)),
      formatIndex(format)
{
}

// The results describe just the bytes of this call, so filling part of the buffer shrinks the
// bounds to that part. The measuring happens even without a rasterizer buffer.
void RasMeshVertexBuffer::setData(const void* data, int64_t byteCount)
{
    ++writes;
    box = ky::AABB::empty();
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Only whole vertices are measured: with a stride of 24, 100 bytes give 4 vertices, and the
    // last 4 bytes are ignored here though they still go to the buffer.
    int64_t n = row->stride > 0 && byteCount > 0 ? byteCount / row->stride : 0;
    if (row->position >= 0) {
        // Locals, not the members: the bytes may alias them, so the loops
        // would store and load the bounds at every vertex.
        const int64_t stride = row->stride;
        const uint8_t* at = bytes + row->position;
        float loX = box.min.x, loY = box.min.y, loZ = box.min.z;
        float hiX = box.max.x, hiY = box.max.y, hiZ = box.max.z;
        for (int64_t i = 0; i < n; ++i) {
            float x, y, z;
            std::memcpy(&x, at + i * stride, 4);
            std::memcpy(&y, at + i * stride + 4, 4);
            std::memcpy(&z, at + i * stride + 8, 4);
            loX = std::min(loX, x);
            loY = std::min(loY, y);
            loZ = std::min(loZ, z);
            hiX = std::max(hiX, x);
            hiY = std::max(hiY, y);
            hiZ = std::max(hiZ, z);
        }
        box.min = {loX, loY, loZ};
        box.max = {hiX, hiY, hiZ};
        float cx = (loX + hiX) / 2, cy = (loY + hiY) / 2, cz = (loZ + hiZ) / 2;
        if (n == 0)
            cx = cy = cz = 0;  // no vertex: keep the centre finite
        float largest = 0;
        for (int64_t i = 0; i < n; ++i) {
            float x, y, z;
            std::memcpy(&x, at + i * stride, 4);
            std::memcpy(&y, at + i * stride + 4, 4);
            std::memcpy(&z, at + i * stride + 8, 4);
            float dx = x - cx, dy = y - cy, dz = z - cz;
            largest = std::max(largest, dx * dx + dy * dy + dz * dz);
        }
        ball.centre = {cx, cy, cz};
        // The centre is the middle of the box and the radius twice the distance to the farthest
        // vertex. Vertices at x = 0 and x = 2 give centre 1, largest 1 and radius 2; no vertices
        // give radius 0.
        ball.radius = 2 * std::sqrt(largest);
    } else {
        // Without positions there is no extent: the radius of -1 tells this apart from the 0 of a
        // buffer without vertices, and the box stays empty.
        ball.centre = {};
        ball.radius = -1;
    }
    if (row->bones < 0) {
        bones = 1;
    } else {
        // The highest bone index plus one, taken over all four bytes whatever their weights: a
        // single vertex with 0, 3, 7, 0 gives 8. Starting at -1 makes an empty buffer give 0.
        int32_t top = -1;
        for (int64_t i = 0; i < n; ++i)
            for (int32_t k = 0; k < 4; ++k)
                top = std::max<int32_t>(top, bytes[i * row->stride + row->bones + k]);
        bones = top + 1;
    }
    if (buffer)
        buffer->setData(data, byteCount);
}

RasMeshWrappedVertexBuffer::RasMeshWrappedVertexBuffer(int32_t format,
                                                       const std::vector<ras::ShaderAttribute>& attributes)
    : row(vertexFormatInfo(format)), attributeList(attributes), formatIndex(format)
{
}

void RasMeshWrappedVertexBuffer::setBuffer(VertexBuffer* b)
{
    if (b != buffer.get())
        buffer = b;
}

// The acquire load pairs with the release store, so a thread that sees the flag also sees the
// finished list without taking the lock. A list is not written again after that, so the returned
// reference holds for the factory's life.
const std::vector<ras::ShaderAttribute>& RasMeshFactory::attributes(int32_t format)
{
    if (!vertexFormatInfo(format))
        ky::fatal("Invalid vertex format");
    size_t i = size_t(format);
    if (!ready[i].load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(lock);
        // Asked again under the lock, since another thread may have built the list while this one
        // waited, and rebuilding would change it under its readers.
        if (!ready[i].load(std::memory_order_relaxed)) {
            lists[i] = buildVertexAttributes(*vertexFormatInfo(format));
            built.fetch_add(1);
            ready[i].store(true, std::memory_order_release);
        }
    }
    return lists[i];
}

ky::Ref<VertexBuffer> RasMeshFactory::createVertexBuffer(int32_t format, int32_t vertexCount, int32_t usage,
                                                         int32_t memoryCategory)
{
    const std::vector<ras::ShaderAttribute>& list = attributes(format);
    // A zero or negative count gives 0 bytes and so no rasterizer buffer; the returned object
    // still counts writes and measures what setData is given.
    int64_t bytes = int64_t(std::max(vertexCount, 0)) * vertexFormatInfo(format)->stride;
    ky::Ref<VertexBuffer> buffer = bytes > 0 ? rasterizer->createVertexBuffer(bytes, usage, memoryCategory) : nullptr;
    return new RasMeshVertexBuffer(format, list, vertexCount, std::move(buffer));
}

ky::Ref<WrappedVertexBuffer> RasMeshFactory::createWrappedVertexBuffer(int32_t format)
{
    return new RasMeshWrappedVertexBuffer(format, attributes(format));
}

ky::Ref<IndexBuffer> RasMeshFactory::createIndexBuffer(int32_t format, int32_t indexCount, int32_t usage,
                                                       int32_t memoryCategory)
{
    int32_t size = indexFormatSize(format);
    // A bad vertex format is fatal, but a bad index format or a negative count is refused with
    // null. Zero indices are valid and give an object without a rasterizer buffer.
    if (size == 0 || indexCount < 0) {
        KY_LOG(Error) << "RasMeshFactory::createIndexBuffer: format " << format << " with " << indexCount
                      << " indices refused";
        return nullptr;
    }
    ky::Ref<IndexBuffer> buffer =
        indexCount > 0 ? rasterizer->createIndexBuffer(format, int64_t(indexCount) * size, usage, memoryCategory)
                       : nullptr;
    return new RasMeshIndexBuffer(format, indexCount, std::move(buffer));
}

ky::Ref<Mesh> RasMeshFactory::createMesh(VertexBuffer* vertexBuffer, IndexBuffer* indexBuffer,
                                         const MeshMaterialGroup* groups, int32_t groupCount)
{
    auto* vertices = dynamic_cast<RasMeshVertexBuffer*>(vertexBuffer);
    if (vertexBuffer && !vertices)
        KY_LOG(Error) << "RasMeshFactory::createMesh: a vertex buffer of another factory, not kept";
    auto* indices = dynamic_cast<RasMeshIndexBuffer*>(indexBuffer);
    int64_t indexCount = indices ? indices->indexCount() : 0;
    std::vector<MeshMaterialGroup> kept;
    for (int32_t g = 0; groups && g < groupCount; ++g) {
        const MeshMaterialGroup& group = groups[g];
        int64_t per = group.primitiveType == PrimitivePoints  ? 1
                      : group.primitiveType == PrimitiveLines ? 2
                      : group.primitiveType == PrimitiveTriangles ? 3
                                                                  : 0;
        // Computed in 64 bits so that large counts cannot wrap and pass the check. Four triangles
        // from index 6 end at 6 + 4 * 3 = 18, which fits a buffer of 18 indices but not one of 17.
        int64_t end = int64_t(group.firstIndex) + int64_t(group.primitiveCount) * per;
        if (per == 0 || group.firstIndex < 0 || group.primitiveCount < 0 || end > indexCount) {
            KY_LOG(Error) << "RasMeshFactory::createMesh: group \"" << group.name << "\" (type "
                          << group.primitiveType << ", indices " << group.firstIndex << " to " << end << " of "
                          << indexCount << ") dropped";
            continue;
        }
        kept.push_back(group);
    }
    for (MeshMaterialGroup& group : kept)
        group.material.freeze();
    return new RasMesh(vertices, indexBuffer, std::move(kept));
}

}  // namespace vorl
