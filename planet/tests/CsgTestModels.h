// Brush models for the CSG tests, built in code: a box with a material on
// chosen faces, and closed solids of revolution (crater, mesa), plus the
// surface areas the tests compare results by.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ky/Vec.h"
#include "planet/specs/BrushSpec.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/resources/Material.h"

namespace csg_test {

using V3 = ky::Vec3<float>;

inline vorl::Material material(const char* name) {
    vorl::Material m = vorl::MaterialData::create(name);
    m.freeze();
    return m;
}

inline vorl::VertexP3N3G3B3C4T4 vertexAt(const V3& p, const V3& n) {
    vorl::VertexP3N3G3B3C4T4 v;
    v.position = p;
    v.normal = n;
    v.colour[3] = 255;
    return v;
}

inline void addTriangle(vorl::ManifoldGeometry& g, const V3& a, const V3& b, const V3& c, const vorl::Material& m) {
    const V3 n = ky::normalize(ky::cross(b - a, c - a));
    const int32_t base = int32_t(g.vertices.size());
    for (const V3* p : {&a, &b, &c})
        g.vertices.push_back(vertexAt(*p, n));
    vorl::ManifoldTriangle t;
    t.index[0] = base;
    t.index[1] = base + 1;
    t.index[2] = base + 2;
    t.material = m;
    g.triangles.push_back(t);
}

// Face bits for box(): which faces carry the material.
enum BoxFace : uint32_t { kBottom = 1, kTop = 2, kSides = 4, kAllFaces = 7 };

// A closed box of outward triangles, two per face; faces outside `faces`
// carry no material (as a terrain chunk's closing walls carry none).
inline void box(vorl::ManifoldGeometry& g, const V3& lo, const V3& hi, const vorl::Material& m,
                uint32_t faces = kAllFaces) {
    auto c = [&](int k) { return V3{k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z}; };
    struct Face {
        int q[4];
        uint32_t bit;
    };
    const Face quads[6] = {{{0, 2, 3, 1}, kBottom}, {{4, 5, 7, 6}, kTop}, {{0, 1, 5, 4}, kSides},
                           {{2, 6, 7, 3}, kSides},  {{0, 4, 6, 2}, kSides}, {{1, 3, 7, 5}, kSides}};
    for (const Face& f : quads) {
        const vorl::Material fm = (faces & f.bit) ? m : vorl::Material();
        addTriangle(g, c(f.q[0]), c(f.q[1]), c(f.q[2]), fm);
        addTriangle(g, c(f.q[0]), c(f.q[2]), c(f.q[3]), fm);
    }
    g.computeBounds();
    g.buildTriangleTree();
}

// A closed solid of revolution about z: `profile` runs from the top pole
// (r = 0) down the outside to the bottom pole (r = 0), as (r, z) pairs.
inline void revolve(vorl::ManifoldGeometry& g, const std::vector<std::pair<float, float>>& profile, int segments,
                    const vorl::Material& m) {
    auto at = [&](size_t k, int s) {
        const float phi = 6.2831855f * float(s % segments) / float(segments);
        return V3{profile[k].first * std::cos(phi), profile[k].first * std::sin(phi), profile[k].second};
    };
    for (size_t k = 0; k + 1 < profile.size(); ++k)
        for (int s = 0; s < segments; ++s) {
            const V3 a = at(k, s), b = at(k, s + 1), c = at(k + 1, s), d = at(k + 1, s + 1);
            // Walking down the profile and round counter-clockwise: a, c, d, b face outward.
            if (profile[k].first > 0)
                addTriangle(g, a, c, b, m);
            if (profile[k + 1].first > 0)
                addTriangle(g, b, c, d, m);
        }
    g.computeBounds();
    g.buildTriangleTree();
}

// A crater: a raised rim round a bowl that dips below the model's ground
// plane, closed underneath. Not convex.
inline void crater(vorl::ManifoldGeometry& g, float radius, const vorl::Material& m) {
    const float r = radius;
    revolve(g, {{0, -0.3f * r}, {0.5f * r, -0.1f * r}, {0.75f * r, 0.25f * r}, {0.9f * r, 0.2f * r}, {r, 0},
                {r, -0.6f * r}, {0, -0.6f * r}},
            16, m);
}

// A mesa: a flat top on a stepped flank, closed underneath. Not convex.
inline void mesa(vorl::ManifoldGeometry& g, float radius, const vorl::Material& m) {
    const float r = radius;
    revolve(g, {{0, 0.6f * r}, {0.45f * r, 0.6f * r}, {0.55f * r, 0.3f * r}, {0.8f * r, 0.3f * r}, {r, 0},
                {r, -0.4f * r}, {0, -0.4f * r}},
            12, m);
}

inline double area(const V3& a, const V3& b, const V3& c) {
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

inline double area(const vorl::ManifoldGeometry& g) {
    double sum = 0;
    for (const vorl::ManifoldTriangle& t : g.triangles)
        sum += area(g.vertices[size_t(t.index[0])].position, g.vertices[size_t(t.index[1])].position,
                    g.vertices[size_t(t.index[2])].position);
    return sum;
}

// A spec the test owns, as the builder owns the specs of its terrain chunks.
inline std::unique_ptr<BrushSpec> specOf(void (*build)(vorl::ManifoldGeometry&, float, const vorl::Material&),
                                         float size, const vorl::Material& m) {
    auto spec = std::make_unique<BrushSpec>();
    build(spec->geometry, size, m);
    return spec;
}

inline std::unique_ptr<BrushSpec> boxSpec(const V3& lo, const V3& hi, const vorl::Material& m,
                                          uint32_t faces = kAllFaces) {
    auto spec = std::make_unique<BrushSpec>();
    box(spec->geometry, lo, hi, m, faces);
    return spec;
}

}  // namespace csg_test
