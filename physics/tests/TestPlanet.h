// Collision meshes built in code for the physics tests: a lat-long sphere
// facing outward, a flat square facing +z, and a box-shaped structure
// template.
#pragma once

#include <cmath>
#include <vector>

#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"

namespace testplanet {

inline void addOutward(CollisionMesh& mesh, const ky::Vec3<float>& a, const ky::Vec3<float>& b,
                       const ky::Vec3<float>& c, const ky::Vec3<float>& outward)
{
    if (ky::dot(ky::cross(b - a, c - a), outward) >= 0)
        mesh.addTriangle(a, b, c);
    else
        mesh.addTriangle(a, c, b);
}

// A sphere of `radius` about the origin, outward-facing, tree built.
inline ky::Ref<CollisionMesh> sphere(float radius, int rings = 24, int segments = 48, int32_t id = 0,
                                     int32_t layers = 1, bool flagA = true, bool flagC = true)
{
    ky::Ref<CollisionMesh> mesh(new CollisionMesh(id, layers, flagA, flagC, false));
    const double pi = 3.14159265358979323846;
    auto at = [&](int i, int j) {
        double th = pi * i / rings, ph = 2 * pi * j / segments;
        return ky::Vec3<float>{float(radius * std::sin(th) * std::cos(ph)), float(radius * std::sin(th) * std::sin(ph)),
                               float(radius * std::cos(th))};
    };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            ky::Vec3<float> p00 = at(i, j), p01 = at(i, j + 1), p10 = at(i + 1, j), p11 = at(i + 1, j + 1);
            ky::Vec3<float> mid = (p00 + p11) * 0.5f;
            if (i != 0)
                addOutward(*mesh, p00, p10, p01, mid);
            if (i != rings - 1)
                addOutward(*mesh, p01, p10, p11, mid);
        }
    mesh->buildTree();
    return mesh;
}

// The square [-h, h]² at height z, facing +z, as two triangles.
inline ky::Ref<CollisionMesh> square(float h, float z = 0, int32_t id = 0, int32_t layers = 1, bool flagA = true,
                                     bool flagC = true)
{
    ky::Ref<CollisionMesh> mesh(new CollisionMesh(id, layers, flagA, flagC, false));
    mesh->addTriangle({-h, -h, z}, {h, -h, z}, {h, h, z});
    mesh->addTriangle({-h, -h, z}, {h, h, z}, {-h, h, z});
    mesh->buildTree();
    return mesh;
}

// A structure template: the top face of a box of half size h and height
// `height`, standing on the origin with its top facing +z.
inline ky::Ref<CollisionMesh> roofTemplate(float h, float height)
{
    std::vector<ky::Vec3<float>> v{{-h, -h, height}, {h, -h, height}, {h, h, height}, {-h, h, height}};
    std::vector<uint32_t> idx{0, 1, 2, 0, 2, 3};
    return CollisionMesh::create(v, idx, 4);
}

}  // namespace testplanet
