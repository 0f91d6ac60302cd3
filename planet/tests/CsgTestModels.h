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
#include "planet/csg/Csg.h"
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

// A result brush's triangles as one geometry.
inline std::unique_ptr<vorl::ManifoldGeometry> merged(const Csg::ResultBrush& r) {
    auto g = std::make_unique<vorl::ManifoldGeometry>(0);
    r.assemble(*g);
    return g;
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

// Parity of the crossings of a fixed skewed ray from p with the brush's
// triangles, in double precision: 1 inside, 0 outside, -1 too near an edge
// to call.
inline int insideByParity(const vorl::ManifoldGeometry& g, const V3& p) {
    const double d[3] = {0.5773, 0.5779, 0.5767};
    int crossings = 0;
    for (const vorl::ManifoldTriangle& t : g.triangles) {
        double v[3][3];
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a)
                v[c][a] = g.vertices[size_t(t.index[c])].position[a];
        double e1[3], e2[3], s[3];
        for (int a = 0; a < 3; ++a) {
            e1[a] = v[1][a] - v[0][a];
            e2[a] = v[2][a] - v[0][a];
            s[a] = double(p[a]) - v[0][a];
        }
        const double h[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
        const double det = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
        if (std::fabs(det) < 1e-12)
            continue;
        const double u = (s[0] * h[0] + s[1] * h[1] + s[2] * h[2]) / det;
        const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
        const double w = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
        const double tt = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
        if (u < -1e-6 || w < -1e-6 || u + w > 1 + 1e-6 || tt <= 0)
            continue;
        if (u < 1e-6 || w < 1e-6 || u + w > 1 - 1e-6 || tt < 1e-6)
            return -1;
        ++crossings;
    }
    return crossings & 1;
}

// Membership of the combined solid: brushes in CSG order, a solid one adding
// what it holds, a subtract one taking it away. -1 when undecidable.
inline int insideCombined(const Csg& csg, const V3& p) {
    int in = 0;
    for (const auto& b : csg.brushes) {
        if (!b->geometry.bounds.contains(p))
            continue;
        const int inside = insideByParity(b->geometry, p);
        if (inside < 0)
            return -1;
        if (inside)
            in = b->op == BO_Subtract ? 0 : 1;
    }
    return in;
}

struct SurfaceCheck {
    int checked = 0;  // result triangles whose sides could be told
    int wrong = 0;    // of those, not solid just behind and open just in front
};

// Every result triangle of the computed result on the surface of the combined
// solid, probed 0.01 to either side of its centre. Base triangles inside an
// add brush stay by design (adds never cut the terrain) and are passed over,
// as are slivers too thin for the probes. Every `stride`-th triangle of each
// brush is probed (the probes test every triangle of every brush around them).
inline SurfaceCheck checkOnCombinedSurface(const Csg& csg, size_t stride = 1) {
    SurfaceCheck out;
    for (size_t j = 0; j < csg.brushes.size(); ++j) {
        const Brush& brush = *csg.brushes[j];
        const vorl::ManifoldGeometry& g = brush.resultGeometry;
        for (size_t ti = 0; ti < g.triangles.size(); ti += stride) {
            const vorl::ManifoldTriangle& t = g.triangles[ti];
            const V3 a = g.vertices[size_t(t.index[0])].position, b = g.vertices[size_t(t.index[1])].position,
                     c = g.vertices[size_t(t.index[2])].position;
            if (area(a, b, c) < 0.05)
                continue;
            const V3 centre = (a + b + c) * 0.33333334f;
            if (brush.op == BO_Base) {
                bool inAdd = false;
                for (const auto& q : csg.brushes)
                    inAdd = inAdd || (q->op == BO_Add && q->geometry.bounds.contains(centre) &&
                                      insideByParity(q->geometry, centre) != 0);
                if (inAdd)
                    continue;
            }
            const V3 n = ky::normalize(ky::cross(b - a, c - a));
            const int front = insideCombined(csg, centre + n * 0.01f);
            const int back = insideCombined(csg, centre - n * 0.01f);
            if (front < 0 || back < 0)
                continue;
            ++out.checked;
            out.wrong += !(front == 0 && back == 1);
        }
    }
    return out;
}

}  // namespace csg_test
