// An outward lat-long sphere as one terrain collision mesh (layer 1) in a
// collision geometry of its own: ground for the tests and benchmarks of
// placement on a planet, without building one.
#pragma once

#include <cmath>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"

namespace spheretest {

inline ky::Ref<CollisionGeometry> sphereCollisionGeometry(float radius, int rings, int segments)
{
    using V3 = ky::Vec3<float>;
    ky::Ref<CollisionMesh> mesh(new CollisionMesh(0, 1, true, true, false));
    const double pi = 3.14159265358979323846;
    auto at = [&](int i, int j) {
        double th = pi * i / rings, ph = 2 * pi * j / segments;
        return V3{float(radius * std::sin(th) * std::cos(ph)), float(radius * std::sin(th) * std::sin(ph)),
                  float(radius * std::cos(th))};
    };
    // Each triangle faces outward.
    auto add = [&](const V3& a, const V3& b, const V3& c) {
        if (ky::dot(ky::cross(b - a, c - a), a + b + c) >= 0)
            mesh->addTriangle(a, b, c);
        else
            mesh->addTriangle(a, c, b);
    };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            if (i != 0)
                add(at(i, j), at(i, j + 1), at(i + 1, j));
            if (i != rings - 1)
                add(at(i, j + 1), at(i + 1, j + 1), at(i + 1, j));
        }
    mesh->buildTree();
    ky::Ref<CollisionGeometry> g(new CollisionGeometry);
    g->addMesh(mesh);
    return g;
}

}  // namespace spheretest
