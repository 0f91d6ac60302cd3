/*
 * Gathers the triangles of a model into one position list and one index list.
 * extractNavCollisionMesh first asks modelBudgetRefusal whether the whole model is small enough,
 * then runs extractPart on each binding that has vertices. extractPart works in two passes,
 * checking everything and then appending, so the shared output only ever holds complete parts.
 * Faults come in two kinds: PartRefused drops one part and the loop goes on, while a
 * std::runtime_error for an unknown format code ends the whole extraction.
 */
#include "specs/NavCollisionMesh.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "ky/Log.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/VexaRecords.h"

namespace {

// Not derived from std::exception, so the handler for it cannot swallow the std::runtime_error
// thrown for unknown format codes, and the reverse holds as well.
struct PartRefused {
    std::string reason;
};

uint32_t readIndex(const vorl::VexaIndexBuffer& ib, uint64_t i, uint64_t size)
{
    // Copied with memcpy because the bytes need not be aligned for a wider integer. The caller
    // must already have checked that index i lies inside the data.
    const uint8_t* p = ib.data.data() + i * size;
    if (size == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Appends one part's positions and offset indices, or throws PartRefused
// before it has appended anything.
void extractPart(const vorl::VexaMesh& mesh, NavCollisionMeshData& out)
{
    const vorl::VexaVertexBuffer& vb = *mesh.vertexBuffer;
    const vorl::VertexFormatInfo* format = vorl::vertexFormatInfo(vb.format);
    if (!format)
        throw std::runtime_error("unexpected vertex format");
    if (format->position < 0)
        throw PartRefused{"vertex format " + std::to_string(vb.format) + " has no positions"};
    uint64_t stride = uint64_t(format->stride);
    uint64_t count = vb.count;
    // Dividing the size avoids the overflow that multiplying count by stride could bring. With a
    // stride of 32, 100 bytes hold 3 whole vertices, so a count of 4 is refused.
    if (count > vb.data.size() / stride)
        throw PartRefused{std::to_string(count) + " vertices do not fit in " + std::to_string(vb.data.size()) +
                          " bytes"};
    uint64_t base = out.positions.size();
    // The base is the number of positions from earlier parts, and the sum is tested so that the
    // narrowing to uint32_t in the second pass cannot lose bits.
    if (base + count > std::numeric_limits<uint32_t>::max())
        throw PartRefused{"more vertices than 32-bit indices reach"};

    // Every range is checked before anything is appended, so a refused part
    // leaves nothing behind.
    uint64_t indexSize = 0;
    for (const vorl::VexaMeshGroup& g : mesh.groups) {
        if (g.primitiveType != 2)
            continue;
        if (!mesh.indexBuffer)
            throw PartRefused{"triangle range without an index buffer"};
        const vorl::VexaIndexBuffer& ib = *mesh.indexBuffer;
        if (ib.format != vorl::IF_UInt16 && ib.format != vorl::IF_UInt32)
            throw std::runtime_error("unexpected index format");
        indexSize = uint64_t(vorl::indexFormatSize(ib.format));
        // The smaller of the declared count and what the bytes hold: 7 bytes of 16-bit indices
        // give at most 3.
        uint64_t available = std::min<uint64_t>(ib.count, ib.data.size() / indexSize);
        uint64_t first = g.firstIndex;
        uint64_t n = uint64_t(g.primitiveCount) * 3;
        // Testing first on its own keeps the subtraction from wrapping. With 10 available and
        // first at 6, a range of 6 indices is refused because only 4 remain.
        if (first > available || n > available - first)
            throw PartRefused{"range of " + std::to_string(n) + " indices from " + std::to_string(first) +
                              " beyond the " + std::to_string(available) + " in the buffer"};
        // Indices are compared with this part's own vertex count, before the base is added;
        // otherwise a bad index could land on a vertex of another part.
        for (uint64_t i = first; i < first + n; ++i)
            if (readIndex(ib, i, indexSize) >= count)
                throw PartRefused{"index " + std::to_string(readIndex(ib, i, indexSize)) + " at " +
                                  std::to_string(i) + " beyond the " + std::to_string(count) + " vertices"};
    }

    out.positions.resize(base + count);
    for (uint64_t i = 0; i < count; ++i)
        std::memcpy(&out.positions[base + i], vb.data.data() + i * stride + uint64_t(format->position),
                    3 * sizeof(float));
    for (const vorl::VexaMeshGroup& g : mesh.groups) {
        if (g.primitiveType != 2)
            continue;
        uint64_t first = g.firstIndex;
        uint64_t n = uint64_t(g.primitiveCount) * 3;
        // A part's indices count from its own first vertex, so with 100 positions already stored,
        // index 3 becomes 103. The index size left over from the first pass fits every range,
        // since they all share the mesh's one index buffer.
        for (uint64_t i = first; i < first + n; ++i)
            out.indices.push_back(uint32_t(base + readIndex(*mesh.indexBuffer, i, indexSize)));
    }
}

}  // namespace

std::string modelBudgetRefusal(const vorl::VexaModel& model)
{
    // Only what the buffers hold counts: a count the data does not back is
    // its part's own fault, refused (or left out) by the part checks. Each
    // term is below 2^32 and the bindings fewer than 2^32: no overflow.
    uint64_t vertices = 0;
    uint64_t triangles = 0;
    for (const vorl::VexaMeshBinding& binding : model.bindings) {
        const vorl::VexaMesh* mesh = binding.mesh;
        if (!mesh || !mesh->vertexBuffer)
            continue;
        const vorl::VexaVertexBuffer& vb = *mesh->vertexBuffer;
        if (const vorl::VertexFormatInfo* format = vorl::vertexFormatInfo(vb.format); format && format->stride > 0)
            vertices += std::min<uint64_t>(vb.count, vb.data.size() / uint64_t(format->stride));
        const vorl::VexaIndexBuffer* ib = mesh->indexBuffer;
        // Such a mesh adds no triangles here but its vertices still count; the format itself is
        // dealt with in extractPart.
        if (!ib || (ib->format != vorl::IF_UInt16 && ib->format != vorl::IF_UInt32))
            continue;
        const uint64_t indexSize = uint64_t(vorl::indexFormatSize(ib->format));
        const uint64_t held = std::min<uint64_t>(ib->count, ib->data.size() / indexSize) / 3;
        uint64_t ranged = 0;
        // Overlapping ranges are counted each time, as extractPart copies them each time. With 100
        // triangles held, two ranges of 80 count as 160, and a range claiming a million counts as
        // 100.
        for (const vorl::VexaMeshGroup& g : mesh->groups)
            if (g.primitiveType == 2)
                ranged += std::min<uint64_t>(g.primitiveCount, held);
        triangles += std::max(ranged, held);
    }
    if (triangles <= kMaxModelTriangles && vertices <= kMaxModelVertices)
        return {};
    return std::to_string(triangles) + " triangles and " + std::to_string(vertices) + " vertices over " +
           std::to_string(model.bindings.size()) + " bindings exceed the budget of " +
           std::to_string(kMaxModelTriangles) + " triangles and " + std::to_string(kMaxModelVertices) +
           " vertices per model";
}

NavCollisionMeshData extractNavCollisionMesh(const vorl::VexaModel& model)
{
    NavCollisionMeshData out;
    if (std::string why = modelBudgetRefusal(model); !why.empty()) {
        KY_LOG_FLOOD(Error) << "extractNavCollisionMesh: refusing model " << model.name << ": " << why;
        return out;
    }
    for (size_t i = 0; i < model.bindings.size(); ++i) {
        const vorl::VexaMesh* mesh = model.bindings[i].mesh;
        // Skipped before the format is looked at, so an unknown vertex format on a mesh with no
        // vertices does not throw.
        if (!mesh || !mesh->vertexBuffer || mesh->vertexBuffer->count == 0)
            continue;
        try {
            extractPart(*mesh, out);
        } catch (const PartRefused& e) {
            // The part number is the binding's position in the model, so a faulty mesh bound twice
            // is logged under two numbers.
            KY_LOG_FLOOD(Error) << "extractNavCollisionMesh: refusing part " << i << " of model " << model.name << ": "
                                << e.reason;
        }
    }
    return out;
}
