// Models for the navigation-mesh tests, built as Vexa records: each part is
// one mesh of the model with its own vertex and index buffers.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace spectest {

// A run of primitives in the part's index buffer. It starts at an index, not at a triangle, so {3,
// 1} takes indices 3, 4 and 5. The tests treat the default type 2 as triangles and 1 as lines.
struct TestRange {
    uint32_t firstIndex, primitiveCount, primitiveType = 2;
};

// vertexCount and indexCount change only the counts that the buffers state; the bytes still come
// from the vectors. An indexCount of 12 over a quad's 6 indices gives a buffer that claims twice
// what it holds.
struct TestPart {
    std::vector<ky::Vec3<float>> positions;
    std::vector<uint32_t> indices;
    std::vector<TestRange> ranges;
    int32_t vertexFormat = vorl::Position3Normal3;
    int32_t indexFormat = vorl::IF_UInt16;
    int64_t vertexCount = -1;  // -1: the positions' count
    int64_t indexCount = -1;   // -1: the indices' count
};

struct TestModel {
    std::string name;
    std::vector<TestPart> parts;
};

// Positions go to offset 0 of each vertex; the rest of the stride is 0xEE.
inline void addModel(vorl::VexaResource& r, const TestModel& m)
{
    auto model = std::make_unique<vorl::VexaModel>();
    model->name = m.name;
    for (const TestPart& p : m.parts) {
        auto vb = std::make_unique<vorl::VexaVertexBuffer>();
        vb->format = p.vertexFormat;
        vb->count = uint32_t(p.vertexCount < 0 ? int64_t(p.positions.size()) : p.vertexCount);
        int32_t stride = vorl::vertexFormatStride(p.vertexFormat);
        // A format with no known stride still gets a buffer of packed positions, 12 bytes each, so
        // a reader has data to meet along with the odd format.
        if (stride == 0)
            stride = 12;
        vb->data.assign(p.positions.size() * size_t(stride), 0xEE);
        for (size_t i = 0; i < p.positions.size(); ++i)
            std::memcpy(vb->data.data() + i * size_t(stride), &p.positions[i], 12);
        auto ib = std::make_unique<vorl::VexaIndexBuffer>();
        ib->format = p.indexFormat;
        ib->count = uint32_t(p.indexCount < 0 ? int64_t(p.indices.size()) : p.indexCount);
        for (uint32_t i : p.indices) {
            if (p.indexFormat == vorl::IF_UInt32) {
                uint8_t b[4];
                std::memcpy(b, &i, 4);
                ib->data.insert(ib->data.end(), b, b + 4);
            } else {
                // Formats other than IF_UInt32, even unknown ones, are stored as 16 bits, so an
                // index of 0x10009 is cut to 9.
                uint16_t s = uint16_t(i);
                uint8_t b[2];
                std::memcpy(b, &s, 2);
                ib->data.insert(ib->data.end(), b, b + 2);
            }
        }
        auto mesh = std::make_unique<vorl::VexaMesh>();
        // Raw pointers to buffers that vb and ib still own. Moving the unique_ptrs into the
        // resource below changes the owner, not the address, so the links hold.
        mesh->vertexBuffer = vb.get();
        mesh->indexBuffer = ib.get();
        for (const TestRange& g : p.ranges)
            mesh->groups.push_back({"", nullptr, g.firstIndex, g.primitiveCount, g.primitiveType});
        vorl::VexaMeshBinding binding;
        // The size is read before the push, so the first part of m_nav is named m_nav_part0.
        binding.name = m.name + "_part" + std::to_string(model->bindings.size());
        binding.mesh = mesh.get();
        binding.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        model->bindings.push_back(binding);
        r.vertexBuffers.push_back(std::move(vb));
        r.indexBuffers.push_back(std::move(ib));
        r.meshes.push_back(std::move(mesh));
    }
    model->transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    r.models.push_back(std::move(model));
}

inline std::vector<uint8_t> vexaFile(const std::vector<TestModel>& models)
{
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    for (const TestModel& m : models)
        addModel(*r, m);
    return vorl::writeVexa(*r);
}

// A quad of two triangles at height z, corners at 0 and size.
inline TestPart quad(float size, float z)
{
    // The range's 2 primitives use up the 6 indices, and both triangles share the diagonal from
    // corner 0 to corner 2.
    return {{{0, 0, z}, {size, 0, z}, {size, size, z}, {0, size, z}}, {0, 1, 2, 0, 2, 3}, {{0, 2}}};
}

}  // namespace spectest
