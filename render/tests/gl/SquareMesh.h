// A square mesh for drawing tests of the stock scene effects: one material
// group of two triangles, centred at `centre`, facing `normal` (its front
// face), `half` to each side, its first side along `up` × `normal`. With
// normals and white vertex colours (Position3Normal3Color4TexCoord2), or of
// positions alone (Position3).
#pragma once

#include <cstdint>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/Material.h"

namespace vorl::gltest {

inline ky::Ref<vorl::Mesh> squareMesh(vorl::MeshFactory& factory, const vorl::Material& material,
                                      const ky::Vec3<float>& centre, const ky::Vec3<float>& normal, float half,
                                      const ky::Vec3<float>& up, bool positionsAlone = false)
{
    const ky::Vec3<float> n = ky::normalize(normal);
    const ky::Vec3<float> t1 = ky::normalize(ky::cross(up, n)) * half;
    const ky::Vec3<float> t2 = ky::cross(n, t1);
    const ky::Vec3<float> corners[4] = {centre - t1 - t2, centre + t1 - t2, centre + t1 + t2, centre - t1 + t2};
    struct Vertex {
        float position[3];
        float normal[3];
        uint8_t colour[4];
        float uv[2];
    };
    static_assert(sizeof(Vertex) == 36);
    Vertex full[4];
    float positions[12];
    for (int i = 0; i < 4; ++i) {
        full[i] = {{corners[i].x, corners[i].y, corners[i].z}, {n.x, n.y, n.z}, {255, 255, 255, 255}, {0, 0}};
        positions[3 * i] = corners[i].x;
        positions[3 * i + 1] = corners[i].y;
        positions[3 * i + 2] = corners[i].z;
    }
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    ky::Ref<vorl::VertexBuffer> vertices =
        factory.createVertexBuffer(positionsAlone ? vorl::Position3 : vorl::Position3Normal3Color4TexCoord2, 4, 0, 0);
    if (positionsAlone)
        vertices->setData(positions, sizeof positions);
    else
        vertices->setData(full, sizeof full);
    ky::Ref<vorl::IndexBuffer> triangles = factory.createIndexBuffer(vorl::IF_UInt16, 6, 0, 0);
    triangles->setData(indices, sizeof indices);
    vorl::MeshMaterialGroup group;
    group.name = "Body";
    group.material = material;
    group.primitiveCount = 2;
    return factory.createMesh(vertices.get(), triangles.get(), &group, 1);
}

}  // namespace vorl::gltest
