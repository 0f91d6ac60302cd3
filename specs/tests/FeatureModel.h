// Feature models for tests, built as Vexa records and written with the Vexa
// writer: meshes of any vertex format and index width with their groups.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace spec_test {

struct TestGroup {
    int material;  // index into the model's materials
    uint32_t firstIndex, triangles;
};

struct TestMesh {
    int32_t vertexFormat = vorl::Position3Normal3Tan3Bin3Color4TexCoord4;
    // One row per vertex: position, then the rest of the format's floats (a
    // colour word counts as one float slot, filled with 0xffffffff).
    std::vector<std::vector<float>> vertices;
    int32_t indexFormat = vorl::IF_UInt16;
    std::vector<uint32_t> indices;
    std::vector<TestGroup> groups;
    std::array<float, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Three corners at x = 0, 1 and 0, y 0, 0, 1, shifted by `dx`, with normal
// (0, 0, 1), tangent (1, 0, 0) and binormal (0, 1, 0) where the format has them.
inline std::vector<std::vector<float>> triangleVertices(int32_t format, float dx)
{
    std::vector<std::vector<float>> rows;
    const float corners[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    float colour;
    uint32_t white = 0xffffffffu;
    std::memcpy(&colour, &white, 4);
    for (auto& c : corners) {
        std::vector<float> v = {c[0] + dx, c[1], 0};
        if (format == vorl::Position3Normal3Tan3Bin3Color4TexCoord4)
            v.insert(v.end(), {0, 0, 1, 1, 0, 0, 0, 1, 0, colour, 0.25f, 0.5f, 0.75f, 1.0f});
        else if (format == vorl::Position3Normal3Tan3Bin3TexCoord4)
            v.insert(v.end(), {0, 0, 1, 1, 0, 0, 0, 1, 0, 0.25f, 0.5f, 0.75f, 1.0f});
        else if (format == vorl::Position3Normal3Color4TexCoord4)
            v.insert(v.end(), {0, 0, 1, colour, 0.25f, 0.5f, 0.75f, 1.0f});
        else
            v.resize(vorl::vertexFormatStride(format) / 4, 0.0f);
        rows.push_back(v);
    }
    return rows;
}

// One model "feature" binding every mesh; materials are named "m0", "m1", ...
inline ky::Ref<vorl::VexaResource> makeFeatureModel(const std::vector<TestMesh>& meshes, int materials = 1)
{
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource());
    for (int i = 0; i < materials; ++i) {
        r->materials.push_back(std::make_unique<vorl::VexaMaterial>());
        r->materials.back()->shaderName = "m" + std::to_string(i);
    }
    auto model = std::make_unique<vorl::VexaModel>();
    model->name = "feature";
    model->transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const TestMesh& m : meshes) {
        auto vb = std::make_unique<vorl::VexaVertexBuffer>();
        vb->format = m.vertexFormat;
        vb->count = uint32_t(m.vertices.size());
        for (const auto& row : m.vertices) {
            size_t at = vb->data.size();
            vb->data.resize(at + row.size() * 4);
            std::memcpy(vb->data.data() + at, row.data(), row.size() * 4);
        }
        auto ib = std::make_unique<vorl::VexaIndexBuffer>();
        ib->format = m.indexFormat;
        ib->count = uint32_t(m.indices.size());
        for (uint32_t index : m.indices) {
            size_t at = ib->data.size();
            if (m.indexFormat == vorl::IF_UInt32) {
                ib->data.resize(at + 4);
                std::memcpy(ib->data.data() + at, &index, 4);
            } else {
                uint16_t i16 = uint16_t(index);
                ib->data.resize(at + 2);
                std::memcpy(ib->data.data() + at, &i16, 2);
            }
        }
        auto mesh = std::make_unique<vorl::VexaMesh>();
        mesh->vertexBuffer = vb.get();
        mesh->indexBuffer = ib.get();
        for (const TestGroup& g : m.groups)
            mesh->groups.push_back({"g", r->materials[g.material].get(), g.firstIndex, g.triangles, 2});
        vorl::VexaMeshBinding binding;
        binding.name = "part" + std::to_string(model->bindings.size());
        binding.mesh = mesh.get();
        binding.transform = m.transform;
        model->bindings.push_back(binding);
        r->vertexBuffers.push_back(std::move(vb));
        r->indexBuffers.push_back(std::move(ib));
        r->meshes.push_back(std::move(mesh));
    }
    r->models.push_back(std::move(model));
    return r;
}

inline std::vector<uint8_t> featureModelFile(const std::vector<TestMesh>& meshes, int materials = 1)
{
    return vorl::writeVexa(*makeFeatureModel(meshes, materials));
}

}  // namespace spec_test
